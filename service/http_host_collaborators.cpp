#include "service/http_host_collaborators.h"

#include <malloc.h>

#include <stdexcept>

namespace orv::service {

std::vector<ResidentComponent> NotBuiltDiagnosticsSources::DiagComponents() const {
  return {{"catalog TOC index", "not built"}, {"full-text search", "not built"}, {"local-file index", "not built"}};
}

void NotBuiltDiagnosticsSources::Trim() { malloc_trim(0); }

std::optional<ViewerPicture> NoViewerPictures::Picture(const std::string&, const std::string&) const {
  throw std::runtime_error("RoveDizIzur: the document is not open");
}

}  // namespace orv::service

#pragma once
// What the loopback HTTP host's content routes read from components it does not own: the index
// coordinators' state and the trimmer (diagnostics page), and the pictures of documents open in the
// fast viewer. Stand-ins answer until those components exist.
#include <optional>
#include <string>
#include <vector>

#include "service/http_protocol.h"
#include "service/memory_diagnostics.h"

namespace orv::service {

class HttpDiagnosticsSources {
 public:
  virtual ~HttpDiagnosticsSources() = default;
  // ("catalog TOC index", …), ("full-text search", …), ("local-file index", …), in this order.
  virtual std::vector<ResidentComponent> DiagComponents() const = 0;
  virtual bool FullTextBusy() const = 0;
  virtual bool CatalogIndexing() const = 0;
  virtual TrimFigures TrimmerFigures() const = 0;
  // One trim pass, bypassing the idle and busy tests.
  virtual void Trim() = 0;
};

// Reports every coordinator as "not built"; its trim gives freed heap memory back to the system.
class NotBuiltDiagnosticsSources : public HttpDiagnosticsSources {
 public:
  std::vector<ResidentComponent> DiagComponents() const override;
  bool FullTextBusy() const override { return false; }
  bool CatalogIndexing() const override { return false; }
  TrimFigures TrimmerFigures() const override { return {}; }
  void Trim() override;
};

struct ViewerPicture {
  std::string ContentType;
  HttpBytes Bytes;
};

class ViewerPictureSource {
 public:
  virtual ~ViewerPictureSource() = default;
  // nullopt when the open document has no such picture; throws when no open document has the id.
  virtual std::optional<ViewerPicture> Picture(const std::string& document_id, const std::string& picture_id) const = 0;
};

// No viewer yet: no document is ever open.
class NoViewerPictures : public ViewerPictureSource {
 public:
  std::optional<ViewerPicture> Picture(const std::string& document_id, const std::string& picture_id) const override;
};

}  // namespace orv::service

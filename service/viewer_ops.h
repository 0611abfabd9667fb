#pragma once
// The document viewer's operations on open documents ("roveDizIzurBlocks", "roveDizIzurSearch", … and
// "roveDizIzurCancelOpen"; "roveDizIzurOpen" is an HTTP-side operation, service/http_ops.h) and the pictures the
// loopback HTTP host serves from them.
#include <memory>

#include "core/viewer/rove_diz_izur_open_documents.h"
#include "service/http_host_collaborators.h"
#include "service/operation_table.h"

namespace orv::service {

void RegisterViewerOps(OperationTable& ops, std::shared_ptr<viewer::RoveDizIzurOpenDocuments> documents);

// The encoded summary of a document opened by "roveDizIzurOpen".
Bytes OpenViewerDocument(viewer::RoveDizIzurOpenDocuments& documents, const std::string& full_path,
                         const std::optional<std::string>& open_id, std::stop_token cancel);

// Pictures of open documents for the picture route; throws when no open document has the id.
class RoveDizIzurPictures : public ViewerPictureSource {
 public:
  explicit RoveDizIzurPictures(std::shared_ptr<viewer::RoveDizIzurOpenDocuments> documents)
      : documents_(std::move(documents)) {}
  std::optional<ViewerPicture> Picture(const std::string& document_id, const std::string& picture_id) const override;

 private:
  std::shared_ptr<viewer::RoveDizIzurOpenDocuments> documents_;
};

}  // namespace orv::service

/*
 * Exposes a shared store of open documents to clients as named operations, and hands the pictures
 * of those documents to an HTTP picture source. Each operation takes its arguments, turns an
 * absent id or text into an empty string, and passes the call on to the store, which holds the
 * state. Opening is not registered here: OpenViewerDocument does it for a caller that already has
 * a full path, and the id in the resulting summary is what the other operations are given.
 */
#include "service/viewer_ops.h"

#include <algorithm>

#include "core/viewer/rove_diz_izur_exceptions.h"
#include "schema/host_records.h"
#include "schema/viewer_records.h"
#include "service/frame_protocol.h"
#include "viewer/core/word_document_limits.h"

namespace orv::service {

using schema::MsgPack;
using schema::RpcResponse;

// The viewer's answers leave room for the envelope around them in a frame.
static_assert(viewer::WordDocumentLimits::kMaxAnswerBytes + (1u << 20) < FrameAssembler::kMaxFrameLength);

// Each handler captures its own copy of the shared_ptr, so the store lives at least as long as the
// handlers do. The handlers leave their stop token unused, so cancelling a request does not reach
// the store through them.
void RegisterViewerOps(OperationTable& ops, std::shared_ptr<viewer::RoveDizIzurOpenDocuments> documents) {
  using namespace schema;
  ops.Unary<RoveDizIzurCancelOpenArgs>("roveDizIzurCancelOpen", [documents](const RoveDizIzurCancelOpenArgs& a, std::stop_token) {
    // The id matches the open_id given to OpenViewerDocument. The answer carries no outcome, so a
    // client cannot tell from it whether an open was really stopped.
    documents->CancelOpen(a.OpenId.value_or(""));
    return PongResult{true};
  });
  ops.Unary<RoveDizIzurDocumentArgs>("roveDizIzurClose", [documents](const RoveDizIzurDocumentArgs& a, std::stop_token) {
    documents->Close(a.DocumentId.value_or(""));
    return PongResult{true};
  });
  ops.Unary<RoveDizIzurBlocksArgs>("roveDizIzurBlocks", [documents](const RoveDizIzurBlocksArgs& a, std::stop_token) {
    return documents->Blocks(a.DocumentId.value_or(""), a.First, a.Count);
  });
  ops.Unary<RoveDizIzurBlocksArgs>("roveDizIzurNotes", [documents](const RoveDizIzurBlocksArgs& a, std::stop_token) {
    return documents->Notes(a.DocumentId.value_or(""), a.First, a.Count);
  });
  // The lists answer a page each, with More when entries follow it.
  ops.Paged<RoveDizIzurRangeArgs>("roveDizIzurHeadings", [documents](const RoveDizIzurRangeArgs& a, bool& more, std::stop_token) {
    return documents->Headings(a.DocumentId.value_or(""), a.First, &more);
  });
  ops.Paged<RoveDizIzurRangeArgs>("roveDizIzurSections", [documents](const RoveDizIzurRangeArgs& a, bool& more, std::stop_token) {
    return documents->Sections(a.DocumentId.value_or(""), a.First, &more);
  });
  ops.Paged<RoveDizIzurRangeArgs>("roveDizIzurNoteBlocks", [documents](const RoveDizIzurRangeArgs& a, bool& more, std::stop_token) {
    return documents->NoteBlocks(a.DocumentId.value_or(""), a.First, &more);
  });
  ops.Paged<RoveDizIzurRangeArgs>("roveDizIzurWeights", [documents](const RoveDizIzurRangeArgs& a, bool& more, std::stop_token) {
    return documents->Weights(a.DocumentId.value_or(""), a.First, &more);
  });
  ops.Unary<RoveDizIzurBookmarkArgs>("roveDizIzurBookmark", [documents](const RoveDizIzurBookmarkArgs& a, std::stop_token) {
    return documents->Bookmark(a.DocumentId.value_or(""), a.Name.value_or(""));
  });
  ops.Unary<RoveDizIzurSearchArgs>("roveDizIzurSearch", [documents](const RoveDizIzurSearchArgs& a, std::stop_token) {
    return documents->Search(a.DocumentId.value_or(""), a.Query.value_or(""), a.MatchCase, a.FromBlock, a.MaxBlocks);
  });
  ops.Unary<RoveDizIzurScanArgs>("roveDizIzurScan", [documents](const RoveDizIzurScanArgs& a, std::stop_token) {
    return documents->Scan(a.DocumentId.value_or(""), a.Blocks);
  });
  // This handler decodes its arguments and builds its response itself, which lets it answer Ok
  // with no result at all.
  ops.Add("roveDizIzurPicture", [documents](const RpcRequest& req, std::stop_token) {
    const auto a = MsgPack::De<RoveDizIzurPictureArgs>(req.Args);
    std::optional<RoveDizIzurPicture> picture;
    try {
      // A picture larger than a frame carries goes by the HTTP picture route only.
      picture = documents->Picture(a.DocumentId.value_or(""), a.PictureId.value_or(""),
                                   viewer::WordDocumentLimits::kMaxAnswerBytes);
    } catch (const viewer::RoveDizIzurSourceChangedException&) {
      // A document that is gone or changed has no pictures to show.
    }
    // An unknown picture and a document that is gone both end here with an empty optional, so the
    // client sees success without a result. Other exceptions leave the handler.
    if (!picture) return RpcResponse::Ok(std::nullopt);
    return RpcResponse::Ok(MsgPack::Ser(*picture));
  });
}

Bytes OpenViewerDocument(viewer::RoveDizIzurOpenDocuments& documents, const std::string& full_path,
                         const std::optional<std::string>& open_id, std::stop_token cancel) {
  return MsgPack::Ser(documents.Open(full_path, open_id.value_or(""), std::move(cancel)));
}

// Unlike the operation above, this lets RoveDizIzurSourceChangedException through, so nullopt
// means only that the store found no such picture.
std::optional<ViewerPicture> RoveDizIzurPictures::Picture(const std::string& document_id,
                                                          const std::string& picture_id) const {
  auto picture = documents_->Picture(document_id, picture_id);
  if (!picture) return std::nullopt;
  std::string type = picture->ContentType.value_or("");
  // The type comes out of the document and goes into a response header: a line break would end the header.
  const bool plain = !type.empty() && std::none_of(type.begin(), type.end(), [](char c) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would count
    // as control characters.
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
  });
  // The whole type is replaced, not trimmed: "text/html\rSet-Cookie:a=b" contains 0x0D and becomes
  // application/octet-stream.
  if (!plain) type = "application/octet-stream";
  return ViewerPicture{std::move(type), std::move(picture->Bytes).value_or(HttpBytes())};
}

}  // namespace orv::service

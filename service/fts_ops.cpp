/*
 * Binds the full-text service to the operation table. Handlers replace absent optional arguments
 * with empty values, then call the service, or its coordinator directly for the two streams.
 * Stream items pass through an emitter that serializes them, wraps them in a success envelope and
 * gives them to the transport. The handlers capture the shared_ptr by value, so the service lives
 * as long as they do.
 */
#include "service/fts_ops.h"

#include "base/cancel.h"
#include "schema/fts_records.h"
#include "schema/host_records.h"

namespace orv::service {

namespace {

// Each item goes out as one success envelope. Whatever the transport throws means the reader went away; the
// coordinator ends a stream quietly on StreamClosed, where any other error would be logged and answered.
template <class Item>
std::function<void(const Item&)> EnvelopeEmitter(const EmitFn& emit) {
  // Holds emit by reference, so the returned function must not be called once the stream handler
  // that received emit has returned.
  return [&emit](const Item& item) {
    // Built outside the try, so an encoding failure keeps its own type and is not mistaken for a
    // reader that went away.
    const Bytes envelope = schema::RpcResponse::Ok(schema::MsgPack::Ser(item));
    try {
      emit(envelope);
    } catch (const std::exception& e) {
      throw base::StreamClosed(e.what());
    } catch (...) {
      throw base::StreamClosed("the stream's reader went away");
    }
  };
}

}  // namespace

void RegisterFullTextOps(OperationTable& ops, std::shared_ptr<FullTextSearchService> full_text) {
  ops.Unary<schema::FtsSearchArgs>("ftsSearch", [full_text](const schema::FtsSearchArgs& a, auto) {
    return full_text->Search(a.Query.value_or(""), a.Cap, a.MaxWordDistance, a.RequireOrdered, a.ContextWords);
  });
  ops.Unary<schema::FtsSnippetTextsArgs>("ftsSnippetTexts", [full_text](const schema::FtsSnippetTextsArgs& a, auto) {
    return full_text->SnippetTexts(a.LineIds.value_or(std::vector<std::int32_t>{}),
                                   a.ShortLineIds.value_or(std::vector<std::int32_t>{}));
  });
  ops.NoArgs("ftsIndexingStatus", [full_text] { return full_text->Status(); });
  ops.NoArgs("ftsResetIndex", [full_text] {
    full_text->ResetIndex();
    return schema::ResetResult{true};
  });

  ops.AddStream("ftsSearchStream",
                [full_text](const schema::RpcRequest& req, const EmitFn& emit, std::stop_token cancel) {
                  // Decoded before anything is emitted, so malformed arguments throw before the
                  // first chunk goes out.
                  const auto a = schema::MsgPack::De<schema::FtsSearchStreamArgs>(req.Args);
                  full_text->Coordinator().StreamSearch(a.Query.value_or(""), a.MaxWordDistance, a.RequireOrdered,
                                                        a.ContextWords, EnvelopeEmitter<schema::FtsStreamChunk>(emit),
                                                        cancel, a.ResumeAfterLineId);
                });
  ops.AddStream("ftsIndexProgressStream",
                [full_text](const schema::RpcRequest&, const EmitFn& emit, std::stop_token cancel) {
                  full_text->Coordinator().StreamIndexingProgress(EnvelopeEmitter<schema::FtsIndexStatus>(emit),
                                                                  cancel);
                });
}

}  // namespace orv::service

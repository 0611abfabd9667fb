/*
 * Connects the operation table to one download service, which the handlers share and keep alive
 * through their captured shared pointers. Status, start and the stream all report that service's
 * progress, so a client can begin an install with one call and follow it on the stream. Questions
 * about the installed library go to OwnSeforimLibrary's static functions; deletion uses both.
 */
#include "service/library_download_ops.h"

#include "base/cancel.h"
#include "core/downloads/own_seforim_library.h"
#include "schema/download_records.h"
#include "schema/hebrew_books_records.h"

namespace orv::service {

namespace {

schema::HbDeleteLocalResult Answer(bool ok) {
  schema::HbDeleteLocalResult result;
  result.Ok = ok;
  return result;
}

}  // namespace

void RegisterLibraryDownloadOps(OperationTable& ops, std::shared_ptr<SeforimLibraryDownloadService> downloads) {
  ops.NoArgs("seforimLibraryDownloadStatus", [downloads] { return downloads->Progress(); });
  ops.NoArgs("startSeforimLibraryDownload", [downloads] {
    downloads->Start();
    return downloads->Progress();
  });
  ops.NoArgs("cancelSeforimLibraryDownload", [downloads] { return Answer(downloads->Cancel()); });
  ops.NoArgs("ownSeforimLibraryInfo", [] { return downloads::OwnSeforimLibrary::Describe(); });
  ops.Add("deleteOwnSeforimLibrary", [downloads](const schema::RpcRequest&, std::stop_token cancel) {
    // A running download writes into the folder: it stops first.
    const bool stopped = downloads->CancelAndWaitAsync(cancel);
    // The && skips TryDelete when the download did not stop, so the library is left alone and the
    // answer is false.
    return schema::RpcResponse::Ok(schema::MsgPack::Ser(Answer(stopped && downloads::OwnSeforimLibrary::TryDelete())));
  });
  ops.NoArgs("declineOwnSeforimLibraryDeletion", [] {
    downloads::OwnSeforimLibrary::Decline();
    return Answer(true);
  });
  ops.AddStream("seforimLibraryDownloadStream",
                [downloads](const schema::RpcRequest&, const EmitFn& emit, std::stop_token cancel) {
                  // The callback holds emit by reference, so it may run only while this handler is
                  // still active.
                  downloads->StreamProgressAsync(
                      [&emit](const schema::SeforimLibraryDownloadProgress& progress) {
                        emit(schema::RpcResponse::Ok(schema::MsgPack::Ser(progress)));
                      },
                      cancel);
                });
}

}  // namespace orv::service

/*
 * Connects the HebrewBooks operations of the table to the service that does the work. On the way
 * in, a missing book id becomes an empty string; on the way out, the outcome becomes flags and
 * texts in the reply. A scan that is on disk, found or just downloaded, is granted to the HTTP
 * host and answered with its path and handle. The handlers share ownership of the service and the
 * grants, so they stay usable after the registration has returned.
 */
#include "service/hebrew_books_ops.h"

#include <filesystem>

#include "core/downloads/hebrewbooks/hebrew_books_local_folder.h"
#include "schema/hebrew_books_records.h"

namespace orv::service {
namespace {

using downloads::HebrewBooksLocalFolder;
using schema::HbCheckLocalArgs;
using schema::HbCheckLocalResult;
using schema::HbDeleteLocalArgs;
using schema::HbDeleteLocalResult;
using schema::HbDownloadArgs;
using schema::HbDownloadResult;
using schema::HbProgressArgs;
using schema::HbProgressResult;
using schema::HbSearchArgs;
using schema::HebrewBooksEditionsArgs;
using schema::HebrewBooksEditionsResult;

// A scan on disk: granted, so that the front end loads it from the HTTP host by its handle.
HbDownloadResult Present(LocalFileGrants& grants, const std::string& path) {
  HbDownloadResult result;
  // Made absolute and normal before the grant, so the path in the reply is exactly the one that
  // was granted.
  result.Path = std::filesystem::absolute(path).lexically_normal().string();
  result.Handle = grants.Grant(result.Path);
  return result;
}

}  // namespace

void RegisterHebrewBooksOps(OperationTable& ops, std::shared_ptr<HebrewBooksService> books,
                            std::shared_ptr<LocalFileGrants> grants) {
  ops.Unary<HbDownloadArgs>("triggerHbDownload", [books, grants](const HbDownloadArgs& a, std::stop_token cancel) {
    const std::string folder = HebrewBooksLocalFolder::Resolve(a.LocalFolder);
    const std::string book = a.BookId.value_or("");
    const HbAcquireResult r = books->AcquireAsync(book, folder, /*download_allowed=*/a.IsOnline, cancel);
    // Comes before the look at IsOnline, since a book on disk is answered offline too.
    if (r.Path) return Present(*grants, *r.Path);
    HbDownloadResult result;
    // Offline, every failure becomes NoInternet, whatever the service gave as its reason.
    if (!a.IsOnline) {
      result.NoInternet = true;
    } else if (r.NotFound) {
      result.NotFound = true;
      result.Detail = r.Detail;
    } else if (r.Error == "cancelled") {
      // Recognised by the text of Error, as is "network error" below, so these words must stay the
      // same as the service's. No error is set, because the user asked for this.
      result.Cancelled = true;
    } else if (r.Error == "network error") {
      result.NoInternet = true;
      result.Detail = r.Detail;
    } else {
      result.Error = r.Error.value_or("download failed");
      result.Detail = r.Detail;
    }
    return result;
  });
  ops.Unary<HbDownloadArgs>("restoreHbPdf", [books, grants](const HbDownloadArgs& a, std::stop_token cancel) {
    const HbAcquireResult r = books->AcquireAsync(a.BookId.value_or(""), HebrewBooksLocalFolder::Resolve(a.LocalFolder),
                                                  /*download_allowed=*/false, cancel);
    // Without a download the book can come only from disk; any failure, whatever its cause,
    // becomes Redownload.
    if (r.Path) return Present(*grants, *r.Path);
    HbDownloadResult result;
    result.Redownload = true;
    return result;
  });
  ops.Unary<HbProgressArgs>("hbDownloadProgress", [books](const HbProgressArgs& a, auto) {
    HbProgressResult result;
    // No progress means that no download is running, and the reply keeps its defaults.
    if (const auto progress = books->GetProgress(a.BookId.value_or(""))) {
      result.Active = true;
      result.Received = progress->first;
      result.Total = progress->second;
    }
    return result;
  });
  ops.Unary<HbProgressArgs>("cancelHbDownload", [books](const HbProgressArgs& a, auto) {
    // Borrows the delete operation's result type for its Ok flag alone.
    HbDeleteLocalResult result;
    result.Ok = books->Cancel(a.BookId.value_or(""));
    return result;
  });
  ops.Unary<HbSearchArgs>("hbSearch", [books](const HbSearchArgs& a, auto) {
    // The folder goes on as it came, without Resolve, unlike in the operations that read or delete
    // files.
    return books->Search(a.Query.value_or(""), a.LocalFolder, a.Limit);
  });
  ops.Unary<HebrewBooksEditionsArgs>("getHebrewBooksEditions", [books](const HebrewBooksEditionsArgs& a, auto) {
    return HebrewBooksEditionsResult{books->EditionsOf(a.BookId)};
  });
  ops.Unary<HbCheckLocalArgs>("checkHbLocalFiles", [books](const HbCheckLocalArgs& a, auto) {
    return HbCheckLocalResult{books->CheckLocalFiles(a.BookIds.value_or(std::vector<std::string>{}),
                                                     HebrewBooksLocalFolder::Resolve(a.LocalFolder))};
  });
  ops.Unary<HbDeleteLocalArgs>("deleteHbLocalFile", [books](const HbDeleteLocalArgs& a, auto) {
    return books->DeleteLocalFile(a.BookId.value_or(""), HebrewBooksLocalFolder::Resolve(a.LocalFolder),
                                  a.ToRecycleBin);
  });
}

}  // namespace orv::service

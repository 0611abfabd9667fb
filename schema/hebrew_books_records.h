#pragma once
// Records of the HebrewBooks operations and of the HebrewBooks downloader. HbDeleteLocalResult is also the plain
// yes-or-no answer of several other operations ("cancelSeforimLibraryDownload", "deleteOwnSeforimLibrary",
// "declineOwnSeforimLibraryDeletion", "cancelHbDownload", "cancelConversion"), carried in Ok.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "schema/record.h"

namespace orv::schema {

// Answer of "deleteHbLocalFile": the scan was deleted (Ok), was not in the folder (NotFound), or the recycle
// bin refused it (NoRecycleBin); Error: "invalid book id", "לא הוגדרה תיקיית שמירה" or "delete failed".
struct HbDeleteLocalResult {
  bool Ok = false;
  bool NotFound = false;
  bool NoRecycleBin = false;
  std::optional<std::string> Error;
  ORV_RECORD(HbDeleteLocalResult, Ok, NotFound, NoRecycleBin, Error)
};

// Why getting a book's PDF failed; written as its 32-bit value, read back as any value. The names appear in
// diagnostic texts.
enum class HebrewBookAcquireFailure : std::int32_t {
  None = 0,
  InvalidBookId = 1,                   // blank, or not all ASCII digits
  NotFoundUpstream = 2,                // a source answered 404, or its body was not a PDF
  NotCachedAndDownloadDisallowed = 3,  // neither in the folder nor the cache, and no download allowed
  Cancelled = 4,                       // cancelled through the downloader's Cancel
  Network = 5,                         // an HTTP request error or a time-out
  HttpStatus = 6,                      // another unsuccessful HTTP status
  Unexpected = 7,                      // a disk error or any other error
};

// The member name ("NotFoundUpstream"), or the number for a value outside the list.
std::string ToString(HebrewBookAcquireFailure failure);

// The outcome of getting one book's PDF (local copy, cache or download).
struct HebrewBookAcquireResult {
  std::optional<std::string> Path;  // the PDF on success
  HebrewBookAcquireFailure Failure = HebrewBookAcquireFailure::None;
  std::optional<std::string> Detail;         // the diagnostic text of a failure
  std::optional<std::int32_t> HttpStatusCode;  // the status behind HttpStatus, or 404 behind NotFoundUpstream
  ORV_RECORD(HebrewBookAcquireResult, Path, Failure, Detail, HttpStatusCode)

  static HebrewBookAcquireResult Success(std::string path) { return {std::move(path), {}, {}, {}}; }
  static HebrewBookAcquireResult Failed(HebrewBookAcquireFailure failure, std::optional<std::string> detail) {
    return {std::nullopt, failure, std::move(detail), std::nullopt};
  }
};

// One running PDF download: bytes of the body so far, and the Content-Length (0 when none was sent).
struct HebrewBookDownloadProgress {
  std::int64_t Received = 0;
  std::int64_t Total = 0;
  ORV_RECORD(HebrewBookDownloadProgress, Received, Total)
};

// Argument of "triggerHbDownload" and "restoreHbPdf". AllowDownload travels but no operation reads it.
struct HbDownloadArgs {
  std::optional<std::string> BookId;
  std::optional<std::string> LocalFolder;  // blank: the saved download folder
  bool AllowDownload = true;
  bool IsOnline = true;  // false: only what is on disk
  ORV_RECORD(HbDownloadArgs, BookId, LocalFolder, AllowDownload, IsOnline)
};

// Answer of "triggerHbDownload" and "restoreHbPdf": the scan's grant handle and path, or what kept it away.
struct HbDownloadResult {
  std::string Handle;
  std::string Path;
  bool NotFound = false;
  bool NoInternet = false;
  bool Redownload = false;
  bool Cancelled = false;
  std::optional<std::string> Error;
  std::optional<std::string> Detail;
  ORV_RECORD(HbDownloadResult, Handle, Path, NotFound, NoInternet, Redownload, Cancelled, Error, Detail)
};

// Argument of "hbDownloadProgress" and "cancelHbDownload".
struct HbProgressArgs {
  std::optional<std::string> BookId;
  ORV_RECORD(HbProgressArgs, BookId)
};

// Answer of "hbDownloadProgress"; Received and Total are 0 when no download of the book runs.
struct HbProgressResult {
  bool Active = false;
  std::int64_t Received = 0;
  std::int64_t Total = 0;
  ORV_RECORD(HbProgressResult, Active, Received, Total)
};

// Argument of "checkHbLocalFiles".
struct HbCheckLocalArgs {
  std::optional<std::vector<std::string>> BookIds;
  std::optional<std::string> LocalFolder;
  ORV_RECORD(HbCheckLocalArgs, BookIds, LocalFolder)
};

// Answer of "checkHbLocalFiles": the asked ids whose scan is in the folder, in the asked order.
struct HbCheckLocalResult {
  std::vector<std::string> ExistingIds;
  ORV_RECORD(HbCheckLocalResult, ExistingIds)
};

// Argument of "deleteHbLocalFile".
struct HbDeleteLocalArgs {
  std::optional<std::string> BookId;
  std::optional<std::string> LocalFolder;
  bool ToRecycleBin = false;
  ORV_RECORD(HbDeleteLocalArgs, BookId, LocalFolder, ToRecycleBin)
};

// One book of the HebrewBooks catalogue ("hebrewBooks" of "HebrewBooksCatalog.db"); the catalogue walk also
// builds it from a book page. Categories are the page's tags joined by ";". HasLocalFile: the search named a
// folder and it holds the book's scan.
struct HebrewBook {
  std::int32_t Id = 0;
  std::optional<std::string> Title = "";
  std::optional<std::string> Author = "";
  std::optional<std::string> PrintingPlace = "";
  std::optional<std::string> PrintingYear = "";
  std::optional<std::int32_t> Pages;
  std::optional<std::string> Categories = "";
  bool HasLocalFile = false;
  ORV_RECORD(HebrewBook, Id, Title, Author, PrintingPlace, PrintingYear, Pages, Categories, HasLocalFile)
};

// One HebrewBooks edition matched to a library book by "otzar-HB_catalog.db" beside the library.
struct HebrewBooksEdition {
  std::int32_t Id = 0;
  std::optional<std::string> Title = "";
  std::optional<std::string> Author = "";
  std::optional<std::string> PrintingPlace = "";
  std::optional<std::string> PrintingYear = "";
  std::optional<std::int32_t> Pages;
  bool IsBest = false;
  bool IsCertain = false;  // the match's confidence is exactly "certain"
  ORV_RECORD(HebrewBooksEdition, Id, Title, Author, PrintingPlace, PrintingYear, Pages, IsBest, IsCertain)
};

// Why a catalogue pass did not run or stopped early; written as its 32-bit value, read back as any value.
enum class HebrewBooksCatalogUpdateSkip : std::int32_t {
  None = 0,
  NotDueYet = 1,           // not due, or another pass runs
  CatalogMissing = 2,      // no catalogue file
  CatalogNotWritable = 3,  // its folder cannot be written
  NoConnection = 4,        // the fifth failed page fetch since the walk began or last found a book
};

// The member name ("NoConnection"), or the number for a value outside the list.
std::string ToString(HebrewBooksCatalogUpdateSkip skip);

// The outcome of one catalogue pass.
struct HebrewBooksCatalogUpdateResult {
  bool Ran = false;  // a walk was started
  HebrewBooksCatalogUpdateSkip SkipReason = HebrewBooksCatalogUpdateSkip::None;
  std::int32_t BooksAdded = 0;
  std::int32_t LastIdChecked = 0;  // the last id whose page was requested
  std::optional<std::vector<std::int32_t>> FetchFailures = std::vector<std::int32_t>{};
  std::optional<std::string> Error;  // the message of an error that ended the walk
  ORV_RECORD(HebrewBooksCatalogUpdateResult, Ran, SkipReason, BooksAdded, LastIdChecked, FetchFailures, Error)
};

// Argument of "hbSearch": every word of Query must occur in title, author or categories; a blank LocalFolder
// leaves every HasLocalFile false; Limit 0 or below means 200.
struct HbSearchArgs {
  std::optional<std::string> Query;
  std::optional<std::string> LocalFolder;
  std::int32_t Limit = 0;
  ORV_RECORD(HbSearchArgs, Query, LocalFolder, Limit)
};

// Answer of "hbSearch": the books by title; empty without a catalogue.
struct HbSearchResult {
  std::vector<HebrewBook> Books;
  ORV_RECORD(HbSearchResult, Books)
};

// Argument of "getHebrewBooksEditions": a library book id.
struct HebrewBooksEditionsArgs {
  std::int32_t BookId = 0;
  ORV_RECORD(HebrewBooksEditionsArgs, BookId)
};

// Answer of "getHebrewBooksEditions": best matches first, then certain ones, then by title.
struct HebrewBooksEditionsResult {
  std::vector<HebrewBooksEdition> Editions;
  ORV_RECORD(HebrewBooksEditionsResult, Editions)
};

}  // namespace orv::schema

/*
 * Wraps the reads of one queries object in a common guard. A typed read passes Run an operation
 * name, a lambda over the queries object and a fallback; Run checks availability, calls the lambda
 * on the caller's thread and turns a missing database into the fallback, while other errors are
 * thrown on, logged unless they are cancellations. CheckRead and Warmup do their own availability
 * check and error handling, since they work with a status code and a background thread. The last
 * check failure and the warm-up thread have separate mutexes, so a status check does not wait for
 * a warm-up.
 */
#include "service/seforim_db_service.h"

#include <cxxabi.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <ios>
#include <typeinfo>

#include "base/cancel.h"
#include "core/library/seforim_db_path_resolver.h"
#include "core/library/seforim_db_schema.h"
#include "core/library/sqlite_statement.h"

namespace orv::service {
namespace {

using namespace orv::schema;

// The error's type name without its namespaces ("SqliteError").
std::string ShortTypeName(const std::exception& e) {
  // For a polymorphic type, typeid on a reference gives the object's real type, so a SqliteError
  // caught as std::exception is still named SqliteError.
  const char* mangled = typeid(e).name();
  int status = 0;
  // __cxa_demangle returns a malloc'ed buffer, or null with a non-zero status; the name is copied
  // out before the buffer is freed, and free accepts the null.
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string name = status == 0 && demangled ? demangled : mangled;
  std::free(demangled);
  // In "orv::library::SqliteError" the last "::" is at 12, so the name is cut at 14 and leaves
  // "SqliteError"; a global type has none and stays whole.
  const auto colon = name.rfind("::");
  return colon == std::string::npos ? name : name.substr(colon + 2);
}

// Judges this one error and not what is nested in it. A SqliteError is decided by its primary code
// alone, so the extended code SQLITE_LOCKED_SHAREDCACHE counts as SQLITE_LOCKED, and other SQLite
// codes give false without reaching the type checks below.
bool IsTransientOne(const std::exception& e) {
  if (const auto* s = dynamic_cast<const library::SqliteError*>(&e)) {
    return s->PrimaryCode() == SQLITE_BUSY || s->PrimaryCode() == SQLITE_LOCKED;
  }
  return dynamic_cast<const library::SeforimDbUnreadableException*>(&e) ||
         dynamic_cast<const std::ios_base::failure*>(&e) ||
         dynamic_cast<const std::filesystem::filesystem_error*>(&e);
}

}  // namespace

std::optional<std::string> SeforimDbLocator::Resolve() { return library::SeforimDbPathResolver::Resolve().Path; }
bool SeforimDbLocator::IsCustom() { return library::SeforimDbPathResolver::HasUserChoice(); }
void SeforimDbLocator::ClearRegistryPath() { library::SeforimDbPathResolver::ClearSavedPath(); }

SeforimDbService::SeforimDbService() : SeforimDbService(std::make_unique<library::SeforimDbQueries>()) {}

SeforimDbService::SeforimDbService(std::unique_ptr<library::SeforimDbQueries> queries)
    : queries_(std::move(queries)) {}

// Joins before the members go away: warming_ is declared after the thread and so destroyed before
// it, and the thread's last step writes that flag. The thread never takes warmup_mu_, so joining
// under the lock cannot deadlock.
SeforimDbService::~SeforimDbService() {
  std::lock_guard lock(warmup_mu_);
  if (warmup_thread_.joinable()) warmup_thread_.join();
}

// Goes down the chain of nested errors until one is transient or the chain ends: a runtime_error
// around a filesystem_error fails the first test, then its inner error gives true.
bool SeforimDbService::IsTransientReadError(const std::exception& error) {
  if (IsTransientOne(error)) return true;
  try {
    std::rethrow_if_nested(error);
  } catch (const std::exception& inner) {
    return IsTransientReadError(inner);
  } catch (...) {
  }
  return false;
}

// T is named at the call, since it cannot be deduced from a lambda passed as std::function. op
// appears only in the failure log line. The reference captures in the callers' lambdas hold
// because the query is finished, or has thrown, when Run returns.
template <class T>
T SeforimDbService::Run(const char* op, const std::function<T()>& query, T fallback) {
  auto unavailable = [&] {
    const auto& path = queries_->Path();
    log_.Warn("seforim DB not available (path={Path})", fmt::arg("Path", path ? *path : std::string("<unset>")));
    return fallback;
  };
  if (!queries_->IsAvailable()) return unavailable();
  try {
    return query();
  } catch (const library::SeforimDbUnavailableException&) {
    return unavailable();  // the file went away between the check and the read
  } catch (const base::OperationCancelled&) {
    throw;  // the request was cancelled: not a failure of the library
  } catch (const std::exception& e) {
    log_.LogError(base::LogLevel::Error, e, "{Op} failed", fmt::arg("Op", op));
    throw;
  }
}

// Probes with one real read. An unavailable database gives 2 at once and leaves
// last_check_failure_ alone, so it is not logged here and does not make an earlier failure log
// again.
std::int32_t SeforimDbService::CheckRead() {
  if (!queries_->IsAvailable()) return 2;
  try {
    // The row is not looked at: a library without book 1 still reads, and only an exception counts
    // as failure.
    queries_->GetBookById(1);
    std::lock_guard lock(check_mu_);
    // Forgetting the failure lets the same one be logged again after a success.
    last_check_failure_.reset();
    return 0;
  } catch (const std::exception& e) {
    const bool transient = IsTransientReadError(e);
    // The text is the key for spotting a change, so it holds state, type and message: a
    // SqliteError with the message "x" that is not busy gives "unreadable: SqliteError: x". A move
    // from busy to unreadable therefore counts as a change.
    const std::string text =
        std::string(transient ? "busy: " : "unreadable: ") + ShortTypeName(e) + ": " + e.what();
    bool changed = false;
    {
      std::lock_guard lock(check_mu_);
      if (last_check_failure_ != text) {
        last_check_failure_ = text;
        changed = true;
      }
    }
    // The lock is released by now; only the caller that stored the new text logs it, also when
    // checks run in parallel.
    if (changed) {
      if (transient) {
        log_.LogError(base::LogLevel::Information, e, "seforim DB read check: busy (transient)");
      } else {
        log_.LogError(base::LogLevel::Warning, e, "seforim DB read check: unreadable");
      }
    }
    return transient ? 1 : 2;
  }
}

void SeforimDbService::Warmup() {
  if (!queries_->IsAvailable()) return;
  // Held over the flag, the join and the assignment, so two callers cannot replace the thread at
  // once and the destructor cannot join a thread that is being replaced.
  std::lock_guard lock(warmup_mu_);
  if (warming_.exchange(true)) return;  // one warm-up at a time; the running one does the same work
  // Reached only when the flag was false; a thread left from an earlier warm-up has then passed
  // its last statement, so this join is brief.
  if (warmup_thread_.joinable()) warmup_thread_.join();
  warmup_thread_ = std::jthread([this] {
    try {
      queries_->Warmup();
      log_.Info("seforim DB warm-up complete (client-triggered)");
    } catch (...) {
      // A failed warm-up is not reported; the next read reports its own failure.
    }
    // Comes after success and failure alike, so a failed warm-up can be started again.
    warming_ = false;
  });
}

// Goes past Run: no availability check is made here, and an error reaches the caller unlogged.
void SeforimDbService::ClearCatalogCache() { queries_->ClearCatalogCache(); }

// The {} fallback is an empty list, so the answer alone does not tell a missing database from an
// empty library; CheckRead gives 2 for the first.
std::vector<CategoryRow> SeforimDbService::GetAllCategories() {
  return Run<std::vector<CategoryRow>>("getAllCategories", [this] { return queries_->GetAllCategories(); }, {});
}
std::vector<BookRow> SeforimDbService::GetAllBooks() {
  return Run<std::vector<BookRow>>("getAllBooks", [this] { return queries_->GetAllBooks(); }, {});
}
std::optional<BookInfo> SeforimDbService::GetBookById(std::int32_t id) {
  return Run<std::optional<BookInfo>>("getBookById", [&] { return queries_->GetBookById(id); }, std::nullopt);
}
std::optional<BookMetadataRow> SeforimDbService::GetBookMetadata(std::int32_t book_id) {
  return Run<std::optional<BookMetadataRow>>(
      "getBookMetadata", [&] { return queries_->GetBookMetadata(book_id); }, std::nullopt);
}
std::vector<BookVersionRow> SeforimDbService::GetBookVersions(std::int32_t book_id) {
  return Run<std::vector<BookVersionRow>>(
      "getBookVersions", [&] { return queries_->GetBookVersions(book_id); }, {});
}
std::vector<BookSourceNameRow> SeforimDbService::GetBookSourceName(std::int32_t book_id) {
  return Run<std::vector<BookSourceNameRow>>(
      "getBookSourceName", [&] { return queries_->GetBookSourceName(book_id); }, {});
}
std::vector<BookIdRow> SeforimDbService::GetBookIdsByTitlePattern(const std::optional<std::string>& pattern) {
  return Run<std::vector<BookIdRow>>(
      "getBookIdsByTitlePattern", [&] { return queries_->GetBookIdsByTitlePattern(pattern); }, {});
}
std::vector<BookIdRow> SeforimDbService::GetBookIdByExactTitle(const std::optional<std::string>& title) {
  return Run<std::vector<BookIdRow>>(
      "getBookIdByExactTitle", [&] { return queries_->GetBookIdByExactTitle(title); }, {});
}
std::vector<SchemaMetaValueRow> SeforimDbService::GetLibraryDbVersion() {
  return Run<std::vector<SchemaMetaValueRow>>(
      "getLibraryDbVersion", [this] { return queries_->GetLibraryDbVersion(); }, {});
}
std::vector<ConnectionTypeRow> SeforimDbService::GetAllConnectionTypes() {
  return Run<std::vector<ConnectionTypeRow>>(
      "getAllConnectionTypes", [this] { return queries_->GetAllConnectionTypes(); }, {});
}
std::vector<DefaultCommentatorRow> SeforimDbService::GetDefaultCommentators(std::int32_t book_id) {
  return Run<std::vector<DefaultCommentatorRow>>(
      "getDefaultCommentators", [&] { return queries_->GetDefaultCommentators(book_id); }, {});
}
std::vector<LineRow> SeforimDbService::GetLinesPaged(std::int32_t book_id, std::int32_t limit, std::int32_t offset,
                                                     std::int32_t version_id) {
  return Run<std::vector<LineRow>>(
      "getLinesPaged", [&] { return queries_->GetLinesPaged(book_id, limit, offset, version_id); }, {});
}
// The range check stands outside Run, so its error is not logged as "getLineIds failed". From 0 to
// INT32_MAX it throws ArgumentOutOfRangeError even without a database, while 0 to 10 then gives an
// empty list.
std::vector<std::int32_t> SeforimDbService::GetLineIds(std::int32_t book_id, std::int32_t from_index,
                                                       std::int32_t to_index) {
  // A range too large for one answer is the client's fault, with a library or without one.
  library::SeforimDbQueries::CheckLineIdsRange(from_index, to_index);
  return Run<std::vector<std::int32_t>>(
      "getLineIds", [&] { return queries_->GetLineIds(book_id, from_index, to_index); }, {});
}
// The fallback is nullopt and not an empty list, which keeps "no answer" apart from a list of no
// lines.
std::optional<std::vector<std::int32_t>> SeforimDbService::GetLineCharCounts(std::int32_t book_id) {
  return Run<std::optional<std::vector<std::int32_t>>>(
      "getLineCharCounts", [&] { return queries_->GetLineCharCounts(book_id); }, std::nullopt);
}
std::vector<LineContentRow> SeforimDbService::GetLineContents(const std::vector<std::int32_t>& line_ids) {
  return Run<std::vector<LineContentRow>>(
      "getLineContents", [&] { return queries_->GetLineContents(line_ids); }, {});
}
std::vector<RawLineRow> SeforimDbService::GetLineByBookAndLineIndex(std::int32_t book_id, std::int32_t line_index) {
  return Run<std::vector<RawLineRow>>(
      "getLineByBookAndLineIndex", [&] { return queries_->GetLineByBookAndLineIndex(book_id, line_index); }, {});
}
std::vector<LineRefRow> SeforimDbService::GetLineRefAndContent(std::int32_t book_id, std::int32_t line_index) {
  return Run<std::vector<LineRefRow>>(
      "getLineRefAndContent", [&] { return queries_->GetLineRefAndContent(book_id, line_index); }, {});
}
std::vector<LineIndexRow> SeforimDbService::GetLineIndexFromLineId(std::int32_t line_id) {
  return Run<std::vector<LineIndexRow>>(
      "getLineIndexFromLineId", [&] { return queries_->GetLineIndexFromLineId(line_id); }, {});
}
std::vector<LineBookRow> SeforimDbService::GetBookIdsForLines(const std::vector<std::int32_t>& line_ids) {
  return Run<std::vector<LineBookRow>>(
      "getBookIdsForLines", [&] { return queries_->GetBookIdsForLines(line_ids); }, {});
}

// Shares its row type with GetAllAltTocEntries, but this one is keyed by book and the other by
// structure; both ids are plain integers, so a mix-up compiles.
std::vector<TocEntryRow> SeforimDbService::GetAllTocEntries(std::int32_t book_id) {
  return Run<std::vector<TocEntryRow>>("getAllTocEntries", [&] { return queries_->GetAllTocEntries(book_id); }, {});
}
std::vector<TocEntryRow> SeforimDbService::GetAllAltTocEntries(std::int32_t structure_id) {
  return Run<std::vector<TocEntryRow>>(
      "getAllAltTocEntries", [&] { return queries_->GetAllAltTocEntries(structure_id); }, {});
}
std::vector<AltTocStructureRow> SeforimDbService::GetAltTocStructures(std::int32_t book_id) {
  return Run<std::vector<AltTocStructureRow>>(
      "getAltTocStructures", [&] { return queries_->GetAltTocStructures(book_id); }, {});
}
std::vector<TocPrefixRow> SeforimDbService::GetTocEntryByTextPrefix(std::int32_t book_id,
                                                                    const std::optional<std::string>& pattern) {
  return Run<std::vector<TocPrefixRow>>(
      "getTocEntryByTextPrefix", [&] { return queries_->GetTocEntryByTextPrefix(book_id, pattern); }, {});
}
std::vector<TocTitleRow> SeforimDbService::GetTocTitlesForBooks(const std::vector<std::int32_t>& book_ids,
                                                                const std::optional<std::string>& filter_word) {
  return Run<std::vector<TocTitleRow>>(
      "getTocTitlesForBooks", [&] { return queries_->GetTocTitlesForBooks(book_ids, filter_word); }, {});
}
TocPathsForLinesResult SeforimDbService::GetTocPathsForLines(const std::vector<std::int32_t>& line_ids) {
  return Run<TocPathsForLinesResult>(
      "getTocPathsForLines", [&] { return queries_->GetTocPathsForLines(line_ids); }, {});
}
// triples is one flat list of numbers; its length and grouping are not checked here.
std::vector<EnclosingTocPathRow> SeforimDbService::GetEnclosingTocPathForLineRanges(
    const std::vector<std::int32_t>& triples) {
  return Run<std::vector<EnclosingTocPathRow>>(
      "getEnclosingTocPathForLineRanges", [&] { return queries_->GetEnclosingTocPathForLineRanges(triples); }, {});
}
std::vector<CommentaryLinkRow> SeforimDbService::GetCommentaryLinksForSourceLineRange(
    const std::vector<std::int32_t>& line_ids) {
  return Run<std::vector<CommentaryLinkRow>>(
      "getCommentaryLinksForSourceLineRange", [&] { return queries_->GetCommentaryLinksForSourceLineRange(line_ids); },
      {});
}
CommentaryLinkGroups SeforimDbService::GetCommentaryLinkGroupsForSourceLineRange(
    const std::vector<std::int32_t>& line_ids, std::int32_t book_id) {
  return Run<CommentaryLinkGroups>(
      "getCommentaryLinkGroupsForSourceLineRange",
      [&] { return queries_->GetCommentaryLinkGroupsForSourceLineRange(line_ids, book_id); }, {});
}
// A bare {} would leave Supported at the record's default, so the fallback is built by name; once
// a database is there, the whole result comes from the query.
WordLinkAnchorsResult SeforimDbService::GetWordLinkAnchorsForLines(const std::vector<std::int32_t>& line_ids) {
  WordLinkAnchorsResult fallback;
  fallback.Supported = true;
  return Run<WordLinkAnchorsResult>(
      "getWordLinkAnchorsForLines", [&] { return queries_->GetWordLinkAnchorsForLines(line_ids); }, fallback);
}
WordLinkTargetsResult SeforimDbService::GetWordLinkAnchorTargetsForBook(std::int32_t book_id) {
  WordLinkTargetsResult fallback;
  fallback.Supported = true;
  return Run<WordLinkTargetsResult>(
      "getWordLinkAnchorTargetsForBook", [&] { return queries_->GetWordLinkAnchorTargetsForBook(book_id); }, fallback);
}
std::vector<ReverseLineRow> SeforimDbService::GetReverseLineData(const std::vector<std::int32_t>& line_ids,
                                                                 const std::vector<std::int32_t>& type_ids) {
  return Run<std::vector<ReverseLineRow>>(
      "getReverseLineData", [&] { return queries_->GetReverseLineData(line_ids, type_ids); }, {});
}
std::vector<ReverseBookRow> SeforimDbService::GetReverseBooks(std::int32_t book_id,
                                                              const std::vector<std::int32_t>& type_ids) {
  return Run<std::vector<ReverseBookRow>>(
      "getReverseBooks", [&] { return queries_->GetReverseBooks(book_id, type_ids); }, {});
}
std::vector<StaticFilterRow> SeforimDbService::GetStaticFilterBooks(std::int32_t source_book_id,
                                                                    const std::vector<std::int32_t>& type_ids) {
  return Run<std::vector<StaticFilterRow>>(
      "getStaticFilterBooks", [&] { return queries_->GetStaticFilterBooks(source_book_id, type_ids); }, {});
}
// Three plain integers in a row: main book, commentary book, line index. The order must stay the
// same down to the query, as the compiler cannot tell them apart.
std::vector<SectionNavRow> SeforimDbService::GetSectionWithCommentary(std::int32_t main_book_id,
                                                                      std::int32_t commentary_book_id,
                                                                      std::int32_t line_index, bool forward) {
  return Run<std::vector<SectionNavRow>>(
      "getSectionWithCommentary",
      [&] { return queries_->GetSectionWithCommentary(main_book_id, commentary_book_id, line_index, forward); }, {});
}
std::vector<TocSectionRow> SeforimDbService::GetTocSectionWithCommentary(std::int32_t main_book_id,
                                                                         std::int32_t commentary_book_id,
                                                                         const std::vector<std::int32_t>& range_pairs,
                                                                         bool forward) {
  return Run<std::vector<TocSectionRow>>(
      "getTocSectionWithCommentary",
      [&] { return queries_->GetTocSectionWithCommentary(main_book_id, commentary_book_id, range_pairs, forward); },
      {});
}
std::vector<LinkTargetRow> SeforimDbService::GetLinkTargetForSourceLineAndBook(std::int32_t source_line_id,
                                                                               std::int32_t target_book_id) {
  return Run<std::vector<LinkTargetRow>>(
      "getLinkTargetForSourceLineAndBook",
      [&] { return queries_->GetLinkTargetForSourceLineAndBook(source_line_id, target_book_id); }, {});
}

// The whole search is one Run call, so without a database the index is not asked at all, and a
// failure is logged once under "linesSubstringSearch". A search stopped with OperationCancelled is
// thrown on without an error line.
std::vector<library::SeforimDbLineTextScan::RangeHit> SeforimDbService::SubstringSearch(
    library::FtsLinesSearchSource* coordinator, const std::string& query, const std::vector<FtsLineRange>& ranges,
    std::int32_t version_id, std::stop_token cancel) {
  return Run<std::vector<library::SeforimDbLineTextScan::RangeHit>>(
      "linesSubstringSearch",
      [&] {
        return library::SeforimDbLineSubstringSearch::Search(coordinator, *queries_, query, ranges, version_id, cancel);
      },
      {});
}

}  // namespace orv::service

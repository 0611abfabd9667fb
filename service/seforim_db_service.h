#pragma once
// The facade over every read of the seforim database. A read runs only while the database is
// available; otherwise it answers its empty fallback and logs "seforim DB not available (path=...)".
// A read that fails while the database is available logs "{Op} failed" and passes the error on, so
// the client gets a failure envelope rather than an empty answer that looks like success.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "core/library/line_substring_search.h"
#include "core/library/seforim_db_queries.h"
#include "schema/library_records.h"
#include "schema/toc_link_records.h"

namespace orv::service {

// Forwards to the database path choice.
struct SeforimDbLocator {
  static std::optional<std::string> Resolve();
  static bool IsCustom();
  static void ClearRegistryPath();
};

class SeforimDbService {
 public:
  // Resolves the database path once, through the queries object.
  SeforimDbService();
  explicit SeforimDbService(std::unique_ptr<library::SeforimDbQueries> queries);
  ~SeforimDbService();
  SeforimDbService(const SeforimDbService&) = delete;
  SeforimDbService& operator=(const SeforimDbService&) = delete;

  // 0 the database reads, 1 busy (transient), 2 unreadable or not available. Logs only changes.
  std::int32_t CheckRead();
  // Starts a background warm-up when the database is available and returns at once.
  void Warmup();
  void ClearCatalogCache();
  library::SeforimDbQueries& Queries() { return *queries_; }

  std::vector<schema::CategoryRow> GetAllCategories();
  std::vector<schema::BookRow> GetAllBooks();
  std::optional<schema::BookInfo> GetBookById(std::int32_t id);
  std::optional<schema::BookMetadataRow> GetBookMetadata(std::int32_t book_id);
  std::vector<schema::BookVersionRow> GetBookVersions(std::int32_t book_id);
  std::vector<schema::BookSourceNameRow> GetBookSourceName(std::int32_t book_id);
  std::vector<schema::BookIdRow> GetBookIdsByTitlePattern(const std::optional<std::string>& pattern);
  std::vector<schema::BookIdRow> GetBookIdByExactTitle(const std::optional<std::string>& title);
  std::vector<schema::SchemaMetaValueRow> GetLibraryDbVersion();
  std::vector<schema::ConnectionTypeRow> GetAllConnectionTypes();
  std::vector<schema::DefaultCommentatorRow> GetDefaultCommentators(std::int32_t book_id);
  std::vector<schema::LineRow> GetLinesPaged(std::int32_t book_id, std::int32_t limit, std::int32_t offset,
                                             std::int32_t version_id);
  std::vector<std::int32_t> GetLineIds(std::int32_t book_id, std::int32_t from_index, std::int32_t to_index);
  std::optional<std::vector<std::int32_t>> GetLineCharCounts(std::int32_t book_id);
  std::vector<schema::LineContentRow> GetLineContents(const std::vector<std::int32_t>& line_ids);
  std::vector<schema::RawLineRow> GetLineByBookAndLineIndex(std::int32_t book_id, std::int32_t line_index);
  std::vector<schema::LineRefRow> GetLineRefAndContent(std::int32_t book_id, std::int32_t line_index);
  std::vector<schema::LineIndexRow> GetLineIndexFromLineId(std::int32_t line_id);
  std::vector<schema::LineBookRow> GetBookIdsForLines(const std::vector<std::int32_t>& line_ids);
  std::vector<schema::TocEntryRow> GetAllTocEntries(std::int32_t book_id);
  std::vector<schema::TocEntryRow> GetAllAltTocEntries(std::int32_t structure_id);
  std::vector<schema::AltTocStructureRow> GetAltTocStructures(std::int32_t book_id);
  std::vector<schema::TocPrefixRow> GetTocEntryByTextPrefix(std::int32_t book_id,
                                                            const std::optional<std::string>& pattern);
  std::vector<schema::TocTitleRow> GetTocTitlesForBooks(const std::vector<std::int32_t>& book_ids,
                                                        const std::optional<std::string>& filter_word);
  schema::TocPathsForLinesResult GetTocPathsForLines(const std::vector<std::int32_t>& line_ids);
  std::vector<schema::EnclosingTocPathRow> GetEnclosingTocPathForLineRanges(const std::vector<std::int32_t>& triples);
  std::vector<schema::CommentaryLinkRow> GetCommentaryLinksForSourceLineRange(const std::vector<std::int32_t>& line_ids);
  schema::CommentaryLinkGroups GetCommentaryLinkGroupsForSourceLineRange(const std::vector<std::int32_t>& line_ids,
                                                                         std::int32_t book_id);
  // Without a database: Supported true and no rows.
  schema::WordLinkAnchorsResult GetWordLinkAnchorsForLines(const std::vector<std::int32_t>& line_ids);
  schema::WordLinkTargetsResult GetWordLinkAnchorTargetsForBook(std::int32_t book_id);
  std::vector<schema::ReverseLineRow> GetReverseLineData(const std::vector<std::int32_t>& line_ids,
                                                         const std::vector<std::int32_t>& type_ids);
  std::vector<schema::ReverseBookRow> GetReverseBooks(std::int32_t book_id, const std::vector<std::int32_t>& type_ids);
  std::vector<schema::StaticFilterRow> GetStaticFilterBooks(std::int32_t source_book_id,
                                                            const std::vector<std::int32_t>& type_ids);
  std::vector<schema::SectionNavRow> GetSectionWithCommentary(std::int32_t main_book_id,
                                                              std::int32_t commentary_book_id,
                                                              std::int32_t line_index, bool forward);
  std::vector<schema::TocSectionRow> GetTocSectionWithCommentary(std::int32_t main_book_id,
                                                                 std::int32_t commentary_book_id,
                                                                 const std::vector<std::int32_t>& range_pairs,
                                                                 bool forward);
  std::vector<schema::LinkTargetRow> GetLinkTargetForSourceLineAndBook(std::int32_t source_line_id,
                                                                       std::int32_t target_book_id);
  // "linesSubstringSearch": the ranges' lines that hold the query, with their counts (candidates from
  // the full-text index when it answers; coordinator may be null).
  std::vector<library::SeforimDbLineTextScan::RangeHit> SubstringSearch(library::FtsLinesSearchSource* coordinator,
                                                                        const std::string& query,
                                                                        const std::vector<schema::FtsLineRange>& ranges,
                                                                        std::int32_t version_id,
                                                                        std::stop_token cancel = {});

  // True for SQLite busy/locked errors and I/O errors, also when nested inside another error.
  static bool IsTransientReadError(const std::exception& error);

 private:
  template <class T>
  T Run(const char* op, const std::function<T()>& query, T fallback);

  base::Logger log_{"SeforimDb"};
  std::unique_ptr<library::SeforimDbQueries> queries_;
  std::mutex check_mu_;  // guards last_check_failure_
  std::optional<std::string> last_check_failure_;
  std::mutex warmup_mu_;  // guards warmup_thread_
  std::jthread warmup_thread_;
  std::atomic<bool> warming_{false};
};

}  // namespace orv::service

#pragma once
// Every read of the seforim database that the library operations need: categories and books (cached
// until ClearCatalogCache), one book's information and metadata, versions, titles, the library
// version, connection types, default commentators, lines, tables of contents and links. Each call
// opens its own pooled read-only connection; safe for concurrent use.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "schema/library_records.h"
#include "schema/toc_link_records.h"

typedef struct sqlite3 sqlite3;

namespace orv::library {

class SqliteConnection;

class SeforimDbQueries {
 public:
  static constexpr std::int32_t kUnplacedTreeOrder = 2147483647;
  // Lists bound into one statement are split into chunks of this many values.
  static constexpr std::size_t kListChunk = 900;

  using LineCallback = std::function<void(std::int32_t line_id, std::int32_t line_index, const std::string& text)>;

  // Resolves the database path once (SeforimDbPathResolver).
  SeforimDbQueries();
  explicit SeforimDbQueries(std::optional<std::string> path);

  const std::optional<std::string>& Path() const { return path_; }
  // The path is not blank and a file is at it; tested on every call.
  bool IsAvailable() const;
  // Fills the catalog cache, the schema cache and the content dictionaries; nothing without a database.
  void Warmup();
  void ClearCatalogCache();

  std::vector<schema::CategoryRow> GetAllCategories();
  std::vector<schema::BookRow> GetAllBooks();

  std::optional<schema::BookInfo> GetBookById(std::int32_t book_id);
  std::optional<schema::BookMetadataRow> GetBookMetadata(std::int32_t book_id);
  std::vector<schema::BookSourceNameRow> GetBookSourceName(std::int32_t book_id);
  std::vector<schema::BookVersionRow> GetBookVersions(std::int32_t book_id);
  std::vector<schema::SchemaMetaValueRow> GetLibraryDbVersion();
  std::vector<schema::ConnectionTypeRow> GetAllConnectionTypes();
  std::vector<schema::DefaultCommentatorRow> GetDefaultCommentators(std::int32_t book_id);
  // pattern and title are bound unchanged; nothing (a nil from the wire) cannot be bound and fails.
  std::vector<schema::BookIdRow> GetBookIdsByTitlePattern(const std::optional<std::string>& pattern);
  std::vector<schema::BookIdRow> GetBookIdByExactTitle(const std::optional<std::string>& title);

  std::vector<schema::LineRow> GetLinesPaged(std::int32_t book_id, std::int32_t limit, std::int32_t offset,
                                             std::int32_t version_id);
  void ForEachLineInIndexRange(std::int32_t book_id, std::int32_t first_index, std::int32_t last_index,
                               std::int32_t version_id, const LineCallback& callback);
  void ForEachLineByIndexes(std::int32_t book_id, const std::vector<std::int32_t>& line_indexes,
                            std::int32_t version_id, const LineCallback& callback);
  // One connection, one content codec (and its zstd context) and one prepared range statement kept for
  // many line reads; used by one thread at a time, so that a scan's workers each keep their own.
  class LineReader {
   public:
    explicit LineReader(const SeforimDbQueries& queries);
    ~LineReader();
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    void ForEachInIndexRange(std::int32_t book_id, std::int32_t first_index, std::int32_t last_index,
                             std::int32_t version_id, const LineCallback& callback);
    void ForEachByIndexes(std::int32_t book_id, const std::vector<std::int32_t>& line_indexes,
                          std::int32_t version_id, const LineCallback& callback);
    // The lowest and highest line index of the book; nothing when it has no lines.
    std::optional<std::pair<std::int64_t, std::int64_t>> LineIndexBounds(std::int32_t book_id);

   private:
    struct State;
    std::unique_ptr<State> s_;
  };

  // Entry i is the id of the line at from_index + i (0 where the book has none), for every i below
  // to_index - from_index; an empty answer when to_index is not above from_index.
  std::vector<std::int32_t> GetLineIds(std::int32_t book_id, std::int32_t from_index, std::int32_t to_index);
  // The most entries one GetLineIds answer may hold, so that it fits one response frame.
  static constexpr std::int64_t kMaxLineIds = 16'777'216;
  // Throws base::ArgumentOutOfRangeError for a range of more than kMaxLineIds entries.
  static void CheckLineIdsRange(std::int32_t from_index, std::int32_t to_index);
  std::optional<std::vector<std::int32_t>> GetLineCharCounts(std::int32_t book_id);
  std::vector<schema::LineContentRow> GetLineContents(const std::vector<std::int32_t>& line_ids);
  std::vector<schema::RawLineRow> GetLineByBookAndLineIndex(std::int32_t book_id, std::int32_t line_index);
  std::vector<schema::LineRefRow> GetLineRefAndContent(std::int32_t book_id, std::int32_t line_index);
  std::vector<schema::LineIndexRow> GetLineIndexFromLineId(std::int32_t line_id);
  std::vector<schema::LineBookRow> GetBookIdsForLines(const std::vector<std::int32_t>& line_ids);

  // Tables of contents (seforim_db_toc_queries.cpp). Client lists are chunked; where an answer
  // spans chunks the chunks' answers are merged into the one a single statement would give.
  std::vector<schema::TocEntryRow> GetAllTocEntries(std::int32_t book_id);
  std::vector<schema::TocEntryRow> GetAllAltTocEntries(std::int32_t structure_id);
  std::vector<schema::AltTocStructureRow> GetAltTocStructures(std::int32_t book_id);
  // pattern is a LIKE pattern bound unchanged; nothing cannot be bound and fails.
  std::vector<schema::TocPrefixRow> GetTocEntryByTextPrefix(std::int32_t book_id,
                                                            const std::optional<std::string>& pattern);
  std::vector<schema::TocTitleRow> GetTocTitlesForBooks(const std::vector<std::int32_t>& book_ids,
                                                        const std::optional<std::string>& filter_word);
  schema::TocPathsForLinesResult GetTocPathsForLines(const std::vector<std::int32_t>& line_ids);
  // triples: (group key, first line id, last line id) one after another; a partial triple is ignored.
  std::vector<schema::EnclosingTocPathRow> GetEnclosingTocPathForLineRanges(const std::vector<std::int32_t>& triples);
  // The word filters only when not empty and every UTF-16 unit is in U+0020–U+007E or U+0590–U+05FF.
  static bool IsLikeSafe(const std::u16string& word);
  // A backslash before every "%", "_" and "\".
  static std::string EscapeLikeWord(const std::string& word);

  // Links and commentary navigation (seforim_db_link_queries.cpp).
  std::vector<schema::CommentaryLinkRow> GetCommentaryLinksForSourceLineRange(const std::vector<std::int32_t>& line_ids);
  schema::CommentaryLinkGroups GetCommentaryLinkGroupsForSourceLineRange(const std::vector<std::int32_t>& line_ids,
                                                                         std::int32_t book_id);
  schema::WordLinkAnchorsResult GetWordLinkAnchorsForLines(const std::vector<std::int32_t>& line_ids);
  schema::WordLinkTargetsResult GetWordLinkAnchorTargetsForBook(std::int32_t book_id);
  std::vector<schema::ReverseLineRow> GetReverseLineData(const std::vector<std::int32_t>& line_ids,
                                                         const std::vector<std::int32_t>& type_ids);
  std::vector<schema::ReverseBookRow> GetReverseBooks(std::int32_t book_id, const std::vector<std::int32_t>& type_ids);
  std::vector<schema::StaticFilterRow> GetStaticFilterBooks(std::int32_t book_id,
                                                            const std::vector<std::int32_t>& type_ids);
  std::vector<schema::SectionNavRow> GetSectionWithCommentary(std::int32_t main_book_id,
                                                              std::int32_t commentary_book_id,
                                                              std::int32_t line_index, bool forward);
  // range_pairs: (first index, end index excluded) one after another; an odd last value is ignored.
  std::vector<schema::TocSectionRow> GetTocSectionWithCommentary(std::int32_t main_book_id,
                                                                 std::int32_t commentary_book_id,
                                                                 const std::vector<std::int32_t>& range_pairs,
                                                                 bool forward);
  std::vector<schema::LinkTargetRow> GetLinkTargetForSourceLineAndBook(std::int32_t source_line_id,
                                                                       std::int32_t target_book_id);

 private:
  SqliteConnection Open() const;
  bool Probe(std::atomic<int>& slot, const std::function<bool()>& probe);

  std::optional<std::string> path_;
  std::mutex cache_mu_;  // guards the two cached lists only; never held during a read
  std::shared_ptr<const std::vector<schema::CategoryRow>> categories_;
  std::shared_ptr<const std::vector<schema::BookRow>> books_;
  // Probe results: -1 not probed yet, else 0 or 1. Racing callers may both probe.
  std::atomic<int> has_char_count_{-1};
  std::atomic<int> has_versions_{-1};
  std::atomic<int> has_target_line_index_{-1};
  std::atomic<int> has_link_anchor_{-1};
};

}  // namespace orv::library

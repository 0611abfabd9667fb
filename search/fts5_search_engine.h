#pragma once
// The query side of one full-text index folder, opened for one search or one substring-candidate query and dropped
// afterwards. It holds a connection to the line index and one term dictionary per dictionary segment (the merged
// "terms.db" when it exists, else the batch dictionaries of a running build). A query becomes a plan: every word
// group expanded into index terms, one FTS5 MATCH over them, and the quoted phrases as checks on each fetched line.
// The plan runs lazily: matching lines come back in position (library) order, fetched from the corpus in batches.
// One thread at a time; the only file it may write is a missing or stale "terms.fmi".
#include <sqlite3.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "search/fm_index.h"
#include "search/fts_corpus.h"
#include "search/line_map.h"
#include "search/pair_map.h"
#include "search/parsed_query.h"
#include "search/prepared_query_groups.h"
#include "search/search_result.h"
#include "search/segment_handle.h"
#include "search/snippet_descriptor.h"
#include "search/snippet_window_locator.h"

namespace orv::search {

class Fts5SearchEngine {
 public:
  static constexpr int kOpenRetries = 10;
  static constexpr int kOpenRetryMilliseconds = 50;
  static constexpr size_t kRowIdBatch = 5000;
  static constexpr size_t kFmWildcardCap = 2000;
  static constexpr size_t kFuzzyCap = 2000;
  static constexpr int kKetivCap = 40;
  static constexpr size_t kOneQueryRangeThreshold = 16;
  static constexpr int kPhraseContext = 8;
  static constexpr int32_t kDefaultBatchSize = 256;

  // Receives "parse", "expand", "lookup" and "fetch".
  using StageCallback = std::function<void(std::string_view stage)>;
  // Lines per fetch batch for batch index 0, 1, ...; a size below 2 counts as 1.
  using BatchSizeCallback = std::function<int32_t(int32_t batch_index)>;
  using Segments = std::span<SegmentHandle* const>;

  struct TermDictionary {
    std::unique_ptr<SegmentHandle> Segment;
    std::unique_ptr<FmIndex::Reader> Fm;  // null when the segment has no FM sidecar
  };

  struct QueryPlan {
    std::string MatchExpression;
    std::shared_ptr<const std::vector<std::vector<std::u16string>>> GroupTerms;  // the non-empty groups
    int32_t GroupCount = 0;                                                      // parsed groups, empty ones too
    std::optional<std::unordered_set<int32_t>> LineFilter;
    std::vector<std::shared_ptr<const PreparedQueryGroups>> PhraseGroups;  // empty: no phrase check
    std::unique_ptr<SnippetWindowLocator> PhraseLocator;                   // present exactly with PhraseGroups
    std::vector<std::vector<std::unordered_set<std::string>>> PhraseWords;  // per phrase, each group's terms (UTF-8)
    bool AllGroupsInPhrases = false;  // every group with terms stands in some phrase
    // Per phrase, for each of the 128 word hashes, the words of the phrase whose terms may have it (bit j: word j);
    // empty when the index has no word hashes.
    struct PhraseMask {
      std::array<uint64_t, 128> Words{};
      size_t Length = 0;  // words in the phrase; more than 64 are not filtered
    };
    std::vector<PhraseMask> PhraseHashes;
  };

  struct TermRow {
    std::u16string Term;
    int64_t Count = 0;
    int32_t RowId = 0;
  };

  struct SubstringCandidate {
    int64_t Position = 0;
    int32_t RangeIndex = 0;  // the caller's range the position was attributed to
    int32_t LineId = 0;
    bool operator==(const SubstringCandidate&) const = default;
  };

  // (first position, last position), both included.
  using PositionRange = std::pair<int64_t, int64_t>;

  struct SearchOptions {
    int32_t Limit = 0;  // at least 1: stop after this many candidate lines; else no limit
    std::optional<std::vector<int32_t>> LineFilter;
    std::stop_token Cancellation;
    StageCallback OnStage;
    BatchSizeCallback BatchSize;  // none: 256 for every batch
    bool WithPlacement = false;
    int64_t ResumeAfterPosition = 0;  // above 0: only lines after this position
  };

  // Opens the engine over the folder; failures propagate after everything opened so far is released. Dictionary
  // files that a concurrent build replaces while they open are retried.
  Fts5SearchEngine(std::filesystem::path index_path, FtsCorpusFactory open_corpus);
  ~Fts5SearchEngine();
  Fts5SearchEngine(const Fts5SearchEngine&) = delete;
  Fts5SearchEngine& operator=(const Fts5SearchEngine&) = delete;

  // Null when the query can have no result.
  std::unique_ptr<QueryPlan> Plan(std::string_view query, const std::optional<std::vector<int32_t>>& line_filter,
                                  std::stop_token token, const StageCallback& on_stage);

  std::vector<std::u16string> ExpandGroup(const QueryGroup& group, std::stop_token token, bool& unsatisfiable);
  std::vector<std::u16string> ExpandWildcard(std::u16string_view pattern, bool& expanded);
  static bool IsFmWildcard(std::u16string_view pattern, std::u16string& core, bool& anchored_end);
  std::vector<std::u16string> ExpandWildcardWithFm(std::u16string_view core, bool anchored_end);
  std::vector<std::u16string> ExpandStarGrammar(std::u16string_view core, bool prefix_side, bool& expanded);
  static bool TrySplitStarCore(std::u16string_view pattern, std::u16string& leading, std::u16string& core,
                               std::u16string& trailing);
  std::vector<std::u16string> ExpandFuzzy(std::u16string_view term, int32_t distance);
  static std::u16string AlternativeKey(const SubPattern& pattern);
  std::vector<TermRow> TermsByRowId(TermDictionary& dictionary, std::span<const int32_t> row_ids);
  void ReadTerms(TermDictionary& dictionary, std::span<const int32_t> batch, std::vector<TermRow>& out);
  static std::string BuildMatchExpression(const std::vector<std::vector<std::u16string>>& groups);
  // Whether the line holds every quoted phrase word for word; the locator is the calling thread's own.
  static bool CarriesPhrases(const QueryPlan& plan, SnippetWindowLocator& locator, std::string_view html);
  // Whether a line of Hebrew letters, spaces and ",:;!?-" alone holds every phrase, decided on its bytes; nothing
  // for any other line (CarriesPhrases then tokenizes it).
  static std::optional<bool> PhrasesOnPlainLine(const QueryPlan& plan, std::string_view html);
  // False only when a line whose stored word hashes are these cannot hold every phrase (see WordHashes).
  static bool HashesAllowPhrases(const QueryPlan& plan, const unsigned char* bytes, size_t size);
  // The line at a position of the position map, unless its word hashes rule out a phrase or the plan's line filter
  // leaves it out.
  static std::optional<int32_t> CandidateAt(const QueryPlan& plan, const LineMap& map, int64_t position);

  // The lines that may contain the substring within the ranges, in range order (fewer than 16 ranges) or in
  // position order; none when the index cannot answer (a dictionary without FM sidecar, no word, too many terms).
  std::optional<std::vector<SubstringCandidate>> FindSubstringCandidates(std::string_view substring,
                                                                         const std::vector<PositionRange>& ranges,
                                                                         int32_t max_terms, std::stop_token token);

  // Lazy: nothing runs until the first hit is asked for. The engine must outlive the sequence.
  std::unique_ptr<FtsSequence<SearchResult>> Search(std::string query, SearchOptions options);
  // Line ids matching the plan in position order (with phrase_filter, without the lines whose word hashes rule
  // out a phrase); the plan must outlive the sequence.
  std::unique_ptr<FtsSequence<int32_t>> StreamIds(const QueryPlan& plan, std::stop_token token,
                                                  int64_t resume_after_position, bool phrase_filter = true);
  // The hits of one batch in batch order: lines the corpus no longer has or that miss a phrase are left out.
  std::vector<SearchResult> Fetch(IFtsCorpus& corpus, const std::vector<int32_t>& batch, QueryPlan& plan,
                                  const std::shared_ptr<const PreparedQueryGroups>& prepared, bool with_placement,
                                  std::stop_token token);
  // Fetch in two steps, so that a batch's texts can be read in pieces: the texts of some lines by line id, read
  // with their placement when asked for and the corpus has it, then the hits of the batch once all are read.
  struct FetchedLine {
    std::string Html;
    std::string Label;
    FtsDocumentPlacement Placement;
  };
  using FetchedLines = std::unordered_map<int32_t, FetchedLine>;
  static bool ReadsPlacement(IFtsCorpus& corpus, bool with_placement);
  static void ReadLines(IFtsCorpus& corpus, std::vector<int32_t> ids, bool with_placement, FetchedLines& out);
  std::vector<SearchResult> MakeHits(const std::vector<int32_t>& batch, FetchedLines& texts, bool placed,
                                     QueryPlan& plan, const std::shared_ptr<const PreparedQueryGroups>& prepared,
                                     std::stop_token token);

  static SnippetDescriptor LocateSnippetWindow(const SearchResult* hit, bool order_check, int context_size,
                                               int32_t max_gap = SnippetWindowLocator::kNoMaxGap);

  Segments SegmentList() const { return segments_; }
  size_t DictionaryCount() const { return dictionaries_.size(); }
  sqlite3* Lines() const { return lines_; }
  // The position map of a complete index ("lines.map"), or null: line_position answers then.
  const LineMap* PositionMap() const { return position_map_.get(); }
  // The word pairs of a complete index built with them ("pairs.map"), or null.
  const PairMap* Pairs() const { return pair_map_.get(); }
  // A statement on the line index (Lines() or a scan connection), prepared or kept from an earlier search;
  // ReturnStatementOn keeps it, reset and unbound, for the next one.
  sqlite3_stmt* TakeStatement(const std::string& sql) { return TakeStatementOn(lines_, sql); }
  void ReturnStatement(sqlite3_stmt* stmt) { ReturnStatementOn(lines_, stmt); }
  sqlite3_stmt* TakeStatementOn(sqlite3* db, const std::string& sql);
  void ReturnStatementOn(sqlite3* db, sqlite3_stmt* stmt);
  // Another connection to the line index, for a scan on another thread; kept between searches.
  sqlite3* TakeScanConnection();
  void ReturnScanConnection(sqlite3* db);
  bool HasWordHashes() const { return has_word_hashes_; }
  const FtsCorpusFactory& OpenCorpus() const { return open_corpus_; }

  void Dispose();

 private:
  void OpenDictionaries();
  void OpenPairMap();
  void OpenDictionary(const std::filesystem::path& dat, const std::filesystem::path& db,
                      const std::filesystem::path& fmi);
  void CloseDictionaries();

  std::filesystem::path index_path_;
  FtsCorpusFactory open_corpus_;
  sqlite3* lines_ = nullptr;
  bool has_word_hashes_ = false;  // line_position holds each line's word hashes (Fts5Index::HasWordHashes)
  std::unique_ptr<LineMap> position_map_;
  std::unique_ptr<PairMap> pair_map_;
  static constexpr size_t kKeptStatements = 6;  // per connection: every id statement of a search kind
  static constexpr size_t kKeptScanConnections = 8;
  std::mutex statements_mu_;  // guards the two below
  std::vector<sqlite3_stmt*> idle_statements_;
  std::vector<sqlite3*> idle_scan_connections_;
  std::vector<TermDictionary> dictionaries_;
  std::vector<SegmentHandle*> segments_;
};

}  // namespace orv::search

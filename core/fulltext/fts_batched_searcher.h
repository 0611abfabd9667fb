#pragma once
// Turns the line index's stream of matching lines into batches of client hits: batches of growing size, the snippet
// window of every line located in parallel, lines whose window misses the word distance or the order dropped, each
// hit's book filled in, and the snippet texts of the first hits of a search from the beginning attached.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/fulltext/fts_snippet_text.h"
#include "schema/fts_records.h"
#include "search/fts_corpus.h"
#include "search/search_result.h"
#include "search/snippet_descriptor.h"

namespace orv::search {
class Fts5SeforimIndexSearch;
}

namespace orv::fulltext {

class SeforimDbFtsCorpus;
class SeforimDbFtsEngine;

// Numbers the query terms met in snippet marks, 0, 1, 2, ... in order of first use, for the whole of one search, so
// that a stream sends each term text once. Safe for concurrent callers.
class FtsTermTable {
 public:
  std::int32_t IdOf(std::u16string_view term);
  // The texts numbered since the previous call, in id order.
  std::vector<std::string> TakeNewTerms();
  // Every text in id order.
  std::vector<std::string> All() const;

 private:
  mutable std::shared_mutex lock_;  // lookups shared, numbering exclusive
  std::unordered_map<std::u16string, std::int32_t> ids_;
  std::vector<std::string> terms_;
  std::size_t sentCount_ = 0;
};

struct SeforimDbFtsHitBatch {
  std::vector<schema::FtsHit> Results;  // in stream order
  std::vector<FtsSnippetText> SnippetTexts;
};

class SeforimDbFtsSearcher {
 public:
  using StageCallback = std::function<void(std::string_view stage)>;
  using CorpusFactory = std::function<std::unique_ptr<SeforimDbFtsCorpus>()>;

  static constexpr std::int32_t kSnippetBudget = 100;

  // 256 for the first 16 batches, then 512, 1024 and 2048 from the 19th on.
  static std::int32_t BatchSizeFor(std::int32_t batch_number);

  // Lazy: the arguments are checked when the first batch is asked for (no index: std::invalid_argument naming
  // "engine"; no term table: naming "terms"). A blank query yields nothing. resume_after_position above 0 searches
  // after that corpus position and seeds no snippet texts. Dropping the sequence releases the index stream and the
  // corpus; a stopped token raises base::OperationCancelled.
  static std::unique_ptr<search::FtsSequence<SeforimDbFtsHitBatch>> SearchInBatches(
      std::shared_ptr<const search::Fts5SeforimIndexSearch> index, std::string db_path, std::string query,
      std::int32_t max_word_distance, bool require_ordered, std::int32_t context_words,
      std::shared_ptr<FtsTermTable> terms, std::stop_token cancellation, StageCallback stage,
      std::int64_t resume_after_position);

  // The same over the engine's index and database; a null engine fails on the first batch like a null index.
  static std::unique_ptr<search::FtsSequence<SeforimDbFtsHitBatch>> SearchInBatches(
      SeforimDbFtsEngine* engine, std::string query, std::int32_t max_word_distance, bool require_ordered,
      std::int32_t context_words, std::shared_ptr<FtsTermTable> terms, std::stop_token cancellation,
      StageCallback stage, std::int64_t resume_after_position);

  // Builds one batch; the corpus is opened through open_corpus only when the batch has a hit.
  static SeforimDbFtsHitBatch BuildBatch(const std::function<SeforimDbFtsCorpus&()>& corpus,
                                         const std::vector<search::SearchResult>& raw, bool require_ordered,
                                         std::int32_t context_words, std::int32_t max_word_distance,
                                         FtsTermTable& terms, std::int32_t snippet_budget,
                                         const std::stop_token& cancellation, const StageCallback& stage);

  static std::optional<schema::FtsHit> TryBuildHit(const search::SearchResult& raw, bool require_ordered,
                                                   std::int32_t context_words, std::int32_t max_word_distance,
                                                   FtsTermTable& terms);
  static void CopySnippetDescriptor(schema::FtsHit& hit, const search::SnippetDescriptor& descriptor,
                                    FtsTermTable& terms);
  static void FetchPassingBookIds(SeforimDbFtsCorpus& corpus, std::vector<std::optional<schema::FtsHit>>& hits);
  static std::vector<FtsSnippetText> SeedSnippetTexts(SeforimDbFtsCorpus& corpus,
                                                      const std::vector<search::SearchResult>& raw,
                                                      const std::vector<std::optional<schema::FtsHit>>& hits,
                                                      const std::vector<std::size_t>& indexes);
};

}  // namespace orv::fulltext

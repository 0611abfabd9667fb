/*
 * Turns the raw rows of a full-text search into batches of hits that a caller pulls one at a time.
 * Each Next reads rows until the current batch size is reached, then BuildBatch checks and locates
 * the snippets on several threads, looks up the book ids and adds ready texts for the first hits.
 * Rows that fail the order or distance check are dropped, so a batch can hold fewer hits than rows
 * read. The term table is shared with the caller and numbers the marked terms across batches. The
 * end of the rows, a failure or destruction releases the search stream and the corpus.
 */
#include "core/fulltext/fts_batched_searcher.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "base/ascii_text.h"
#include "base/cancel.h"
#include "base/utf.h"
#include "core/fulltext/fts_engine_holder.h"
#include "core/fulltext/seforim_db_fts_corpus.h"
#include "search/fts5_search_engine.h"
#include "search/fts5_seforim_index_search.h"

namespace orv::fulltext {
namespace {

using schema::FtsHit;

// Small batches are not worth a thread each.
constexpr std::size_t kMinItemsPerWorker = 16;

// Runs body(i) for i in [0, count) on a few threads; the first failure is rethrown after every thread stopped.
void ParallelFor(std::size_t count, const std::stop_token& cancellation, const std::function<void(std::size_t)>& body) {
  // hardware_concurrency may return 0 when the number is unknown.
  const std::size_t hardware = std::max(1u, std::thread::hardware_concurrency());
  // 256 items allow up to 16 workers, capped by the hardware; fewer than 32 items run on the
  // calling thread alone.
  const std::size_t workers = std::min(hardware, std::max<std::size_t>(1, count / kMinItemsPerWorker));
  std::atomic<std::size_t> next{0};
  std::exception_ptr failure;
  std::mutex failure_lock;
  auto run = [&] {
    try {
      // The shared counter hands each index to exactly one worker, so uneven items balance out by
      // themselves.
      for (std::size_t i = next++; i < count; i = next++) {
        if (cancellation.stop_requested()) return;
        body(i);
      }
    } catch (...) {
      std::lock_guard guard(failure_lock);
      if (!failure) failure = std::current_exception();
      // Makes the other workers find no further index; items already running are still finished.
      next = count;
    }
  };
  if (workers <= 1) {
    run();
  } else {
    // The vector's scope matters: its end joins every thread, so the failure can be read below
    // without the lock and no thread outlives the locals it refers to.
    std::vector<std::jthread> threads;
    threads.reserve(workers - 1);
    // The calling thread does a share too, hence one thread fewer than workers.
    for (std::size_t w = 1; w < workers; ++w) threads.emplace_back(run);
    run();
  }
  if (failure) std::rethrow_exception(failure);
  // Workers leave quietly on cancellation, so without this the caller would take half-filled
  // results for complete ones. A failure of the body goes first.
  base::ThrowIfCancelled(cancellation);
}

// Passes a stage on only when it differs from the last one passed.
class StageFilter {
 public:
  explicit StageFilter(SeforimDbFtsSearcher::StageCallback inner) : inner_(std::move(inner)) {}
  void operator()(std::string_view stage) {
    if (!inner_) return;
    // Held during the callback as well, so reports from several threads arrive one by one. The
    // callback must not report a stage through the same filter, since the lock is not recursive.
    std::lock_guard guard(lock_);
    // The flag lets the first stage through even if its text is empty, which equals the initial
    // last_.
    if (any_ && stage == last_) return;
    any_ = true;
    last_.assign(stage);
    inner_(stage);
  }

 private:
  SeforimDbFtsSearcher::StageCallback inner_;
  std::mutex lock_;
  bool any_ = false;
  std::string last_;
};

class BatchSequence final : public search::FtsSequence<SeforimDbFtsHitBatch> {
 public:
  // Only stores the arguments; they are checked and the search is started by the first Next. The
  // snippet budget is granted only to a search from the beginning, so a resumed one gets no ready
  // texts.
  BatchSequence(std::shared_ptr<const search::Fts5SeforimIndexSearch> index, std::string db_path, std::string query,
                std::int32_t max_word_distance, bool require_ordered, std::int32_t context_words,
                std::shared_ptr<FtsTermTable> terms, std::stop_token cancellation,
                SeforimDbFtsSearcher::StageCallback stage, std::int64_t resume_after_position)
      : index_(std::move(index)),
        dbPath_(std::move(db_path)),
        query_(std::move(query)),
        maxWordDistance_(max_word_distance),
        requireOrdered_(require_ordered),
        contextWords_(context_words),
        terms_(std::move(terms)),
        cancellation_(std::move(cancellation)),
        stage_(std::make_shared<StageFilter>(std::move(stage))),
        resumeAfterPosition_(resume_after_position),
        snippetBudget_(resume_after_position < 1 ? SeforimDbFtsSearcher::kSnippetBudget : 0) {}

  ~BatchSequence() override { Release(); }

  // A failure ends the sequence for good: the resources are released, the exception goes on to the
  // caller, and later calls return false.
  bool Next(SeforimDbFtsHitBatch& batch) override {
    if (done_) return false;
    try {
      return Advance(batch);
    } catch (...) {
      Release();
      throw;
    }
  }

 private:
  bool Advance(SeforimDbFtsHitBatch& batch) {
    if (!started_) {
      if (index_ == nullptr) throw std::invalid_argument("engine is required");
      if (terms_ == nullptr) throw std::invalid_argument("terms is required");
      started_ = true;
      // A blank query is an empty result rather than an error, and the index is not asked.
      if (base::IsBlank(query_)) {
        Release();
        return false;
      }
      search::Fts5SearchEngine::SearchOptions options;
      options.Cancellation = cancellation_;
      // The callback holds its own reference to the filter instead of this object, so it does not
      // depend on the sequence's lifetime.
      auto stage = stage_;
      options.OnStage = [stage](std::string_view text) { (*stage)(text); };
      options.BatchSize = [](std::int32_t n) { return SeforimDbFtsSearcher::BatchSizeFor(n); };
      options.ResumeAfterPosition = resumeAfterPosition_;
      stream_ = index_->Search(query_, std::move(options));
      buffer_.reserve(256);
    } else {
      (*stage_)("fetch");
    }

    search::SearchResult raw;
    while (stream_->Next(raw)) {
      buffer_.push_back(std::move(raw));
      // Checked after every row, because a batch can take up to 2048 of them.
      base::ThrowIfCancelled(cancellation_);
      if (static_cast<std::int32_t>(buffer_.size()) >= SeforimDbFtsSearcher::BatchSizeFor(batchNumber_)) {
        SeforimDbFtsHitBatch built = Build();
        // When every row of a batch was dropped, reading goes on, since returning false would tell
        // the caller that the search is over.
        if (!built.Results.empty()) {
          batch = std::move(built);
          return true;
        }
      }
    }
    stream_.reset();
    SeforimDbFtsHitBatch last;
    // The rows left at the end are fewer than a full batch but still have to be built.
    if (!buffer_.empty()) last = Build();
    // Comes before the return so that the corpus is closed with the last batch, not only when the
    // caller asks again or destroys the sequence.
    Release();
    if (last.Results.empty()) return false;
    batch = std::move(last);
    return true;
  }

  SeforimDbFtsHitBatch Build() {
    auto stage = stage_;
    SeforimDbFtsHitBatch built = SeforimDbFtsSearcher::BuildBatch(
        [this]() -> SeforimDbFtsCorpus& {
          // The corpus is opened on first use and kept for later batches; a search without a
          // single hit never opens it.
          if (corpus_ == nullptr) corpus_ = std::make_unique<SeforimDbFtsCorpus>(dbPath_);
          return *corpus_;
        },
        buffer_, requireOrdered_, contextWords_, maxWordDistance_, *terms_, snippetBudget_, cancellation_,
        [stage](std::string_view text) { (*stage)(text); });
    buffer_.clear();
    // Counts every build, including those that kept no hit, so the batch size follows the rows
    // read and not the hits returned.
    ++batchNumber_;
    // The budget spans the whole sequence: with 300 at the start, a first batch of 256 hits leaves
    // 44 for the next, and it stops at 0.
    snippetBudget_ = std::max<std::int32_t>(0, snippetBudget_ - static_cast<std::int32_t>(built.Results.size()));
    return built;
  }

  // Can run more than once, as on the last batch and again in the destructor; the second time
  // finds nothing left to close.
  void Release() {
    done_ = true;
    stream_.reset();
    buffer_.clear();
    if (corpus_ != nullptr) {
      corpus_->Dispose();
      corpus_.reset();
    }
  }

  std::shared_ptr<const search::Fts5SeforimIndexSearch> index_;
  std::string dbPath_;
  std::string query_;
  std::int32_t maxWordDistance_;
  bool requireOrdered_;
  std::int32_t contextWords_;
  std::shared_ptr<FtsTermTable> terms_;
  std::stop_token cancellation_;
  std::shared_ptr<StageFilter> stage_;
  std::int64_t resumeAfterPosition_;
  std::int32_t snippetBudget_;

  bool started_ = false;
  bool done_ = false;
  std::int32_t batchNumber_ = 0;
  std::unique_ptr<search::FtsSequence<search::SearchResult>> stream_;
  std::vector<search::SearchResult> buffer_;
  std::unique_ptr<SeforimDbFtsCorpus> corpus_;
};

}  // namespace

std::int32_t FtsTermTable::IdOf(std::u16string_view term) {
  const std::u16string key(term);
  {
    // Most lookups are for known terms, and the shared lock lets the snippet workers do them at
    // the same time.
    std::shared_lock read(lock_);
    if (auto it = ids_.find(key); it != ids_.end()) return it->second;
  }
  std::unique_lock write(lock_);
  // Looked up again because another thread may have added the term between the two locks; without
  // this it would get two ids.
  if (auto it = ids_.find(key); it != ids_.end()) return it->second;
  // The id is the term's position in terms_, so that list may only grow at its end. As workers
  // call this in parallel, the numbering can differ from run to run.
  const auto id = static_cast<std::int32_t>(terms_.size());
  terms_.push_back(base::Utf16ToUtf8(term));
  ids_.emplace(key, id);
  return id;
}

// Returns the terms added since the last call. With 5 terms of which 3 were taken, it returns
// those with ids 3 and 4, so a receiver that appends each result to its list keeps position and id
// equal. It needs the exclusive lock because it moves sentCount_.
std::vector<std::string> FtsTermTable::TakeNewTerms() {
  std::unique_lock write(lock_);
  std::vector<std::string> fresh(terms_.begin() + static_cast<std::ptrdiff_t>(sentCount_), terms_.end());
  sentCount_ = terms_.size();
  return fresh;
}

// Copies the whole table and leaves sentCount_ alone, so it does not affect what TakeNewTerms
// returns next.
std::vector<std::string> FtsTermTable::All() const {
  std::shared_lock read(lock_);
  return terms_;
}

std::int32_t SeforimDbFtsSearcher::BatchSizeFor(std::int32_t batch_number) {
  // Batches 0 to 15 cover the first 4096 rows in small portions, so early hits arrive soon; after
  // batch 17 has brought the total to 5632 rows, each further one takes 2048.
  if (batch_number < 16) return 256;
  if (batch_number == 16) return 512;
  if (batch_number == 17) return 1024;
  return 2048;
}

std::unique_ptr<search::FtsSequence<SeforimDbFtsHitBatch>> SeforimDbFtsSearcher::SearchInBatches(
    std::shared_ptr<const search::Fts5SeforimIndexSearch> index, std::string db_path, std::string query,
    std::int32_t max_word_distance, bool require_ordered, std::int32_t context_words,
    std::shared_ptr<FtsTermTable> terms, std::stop_token cancellation, StageCallback stage,
    std::int64_t resume_after_position) {
  return std::make_unique<BatchSequence>(std::move(index), std::move(db_path), std::move(query), max_word_distance,
                                         require_ordered, context_words, std::move(terms), std::move(cancellation),
                                         std::move(stage), resume_after_position);
}

std::unique_ptr<search::FtsSequence<SeforimDbFtsHitBatch>> SeforimDbFtsSearcher::SearchInBatches(
    SeforimDbFtsEngine* engine, std::string query, std::int32_t max_word_distance, bool require_ordered,
    std::int32_t context_words, std::shared_ptr<FtsTermTable> terms, std::stop_token cancellation, StageCallback stage,
    std::int64_t resume_after_position) {
  // A null engine is not refused here: it becomes a null index, and the first Next throws for it.
  std::shared_ptr<const search::Fts5SeforimIndexSearch> index = engine != nullptr ? engine->Search() : nullptr;
  std::string db_path = engine != nullptr ? engine->DbPath() : std::string();
  return SearchInBatches(std::move(index), std::move(db_path), std::move(query), max_word_distance, require_ordered,
                         context_words, std::move(terms), std::move(cancellation), std::move(stage),
                         resume_after_position);
}

SeforimDbFtsHitBatch SeforimDbFtsSearcher::BuildBatch(const std::function<SeforimDbFtsCorpus&()>& corpus,
                                                      const std::vector<search::SearchResult>& raw,
                                                      bool require_ordered, std::int32_t context_words,
                                                      std::int32_t max_word_distance, FtsTermTable& terms,
                                                      std::int32_t snippet_budget,
                                                      const std::stop_token& cancellation,
                                                      const StageCallback& stage) {
  if (stage) stage("snippets");
  // One slot per row: each worker writes only its own slot, so no lock is needed and the hits keep
  // the order of the rows.
  std::vector<std::optional<FtsHit>> hits(raw.size());
  ParallelFor(raw.size(), cancellation, [&](std::size_t i) {
    hits[i] = TryBuildHit(raw[i], require_ordered, context_words, max_word_distance, terms);
  });
  if (stage) stage("enrich");

  SeforimDbFtsHitBatch batch;
  const bool any = std::any_of(hits.begin(), hits.end(), [](const auto& hit) { return hit.has_value(); });
  // Returns before the corpus is asked for, so a batch without hits does not open the database.
  if (!any) return batch;
  // Has to come before the loop below, which copies the hits into the results; book ids set later
  // would be missing there.
  FetchPassingBookIds(corpus(), hits);

  std::vector<std::size_t> seeded;
  for (std::size_t i = 0; i < hits.size(); ++i) {
    if (!hits[i]) continue;
    batch.Results.push_back(*hits[i]);
    // Collects row indexes, not positions in the results. With hits in rows 0, 2 and 4 and a
    // budget of 2, rows 0 and 2 are taken.
    if (static_cast<std::int32_t>(batch.Results.size()) <= snippet_budget) seeded.push_back(i);
  }
  if (!seeded.empty()) batch.SnippetTexts = SeedSnippetTexts(corpus(), raw, hits, seeded);
  return batch;
}

// Runs on several threads at once; the term table is the only thing it changes outside its own
// hit, and that locks itself.
std::optional<FtsHit> SeforimDbFtsSearcher::TryBuildHit(const search::SearchResult& raw, bool require_ordered,
                                                        std::int32_t context_words, std::int32_t max_word_distance,
                                                        FtsTermTable& terms) {
  const search::SnippetDescriptor descriptor =
      search::Fts5SearchEngine::LocateSnippetWindow(&raw, require_ordered, context_words, max_word_distance);
  // Drops a row whose words are farther apart than allowed or that the descriptor does not report
  // as ordered.
  if (!descriptor.Ordered || descriptor.Gap > max_word_distance) return std::nullopt;
  FtsHit hit;
  hit.LineId = raw.LineId;
  hit.Score = descriptor.Width;
  hit.WordDistance = descriptor.Gap;
  CopySnippetDescriptor(hit, descriptor, terms);
  // Must follow CopySnippetDescriptor, which assigns the flags afresh and would wipe out this bit.
  if (descriptor.TokenCount < context_words) hit.SnippetFlags |= FtsHit::kShortLine;
  return hit;
}

void SeforimDbFtsSearcher::CopySnippetDescriptor(FtsHit& hit, const search::SnippetDescriptor& descriptor,
                                                 FtsTermTable& terms) {
  hit.SnippetStart = descriptor.Start;
  hit.SnippetEnd = descriptor.End;
  hit.SnippetMarks.clear();
  // Marks is a flat list in groups of three, and an incomplete group at the end is ignored: 7
  // values give 2 groups.
  const std::size_t triples = descriptor.Marks.size() / 3;
  hit.SnippetMarks.reserve(triples * 3);
  const std::vector<std::u16string>* term_list = descriptor.Query ? &descriptor.Query->TermList() : nullptr;
  for (std::size_t t = 0; t < triples; ++t) {
    const std::int32_t term_index = descriptor.Marks[t * 3 + 2];
    // A mark that names no term of the query cannot be numbered; it is left out rather than read out of range.
    if (term_list == nullptr || term_index < 0 || static_cast<std::size_t>(term_index) >= term_list->size()) continue;
    hit.SnippetMarks.push_back(descriptor.Marks[t * 3]);
    hit.SnippetMarks.push_back(descriptor.Marks[t * 3 + 1]);
    // The first two values are copied as they are, and the third changes from an index into this
    // query's terms to an id of the shared table. A mark (4, 9, 1) whose term has id 7 there
    // becomes (4, 9, 7).
    hit.SnippetMarks.push_back(terms.IdOf((*term_list)[static_cast<std::size_t>(term_index)]));
  }
  hit.SnippetFlags = (descriptor.ClippedStart ? FtsHit::kClippedStart : 0) |
                     (descriptor.ClippedEnd ? FtsHit::kClippedEnd : 0);
}

void SeforimDbFtsSearcher::FetchPassingBookIds(SeforimDbFtsCorpus& corpus, std::vector<std::optional<FtsHit>>& hits) {
  std::vector<std::int32_t> ids;
  for (const auto& hit : hits) {
    if (hit) ids.push_back(hit->LineId);
  }
  if (ids.empty()) return;
  // One lookup serves the whole batch instead of one per hit.
  const auto placements = corpus.FetchPlacements(ids);
  for (auto& hit : hits) {
    if (!hit) continue;
    // A line without a placement stays in the batch and keeps the BookId it had.
    if (auto it = placements.find(hit->LineId); it != placements.end()) hit->BookId = it->second.BookId;
  }
}

std::vector<FtsSnippetText> SeforimDbFtsSearcher::SeedSnippetTexts(SeforimDbFtsCorpus& corpus,
                                                                   const std::vector<search::SearchResult>& raw,
                                                                   const std::vector<std::optional<FtsHit>>& hits,
                                                                   const std::vector<std::size_t>& indexes) {
  std::vector<FtsSnippetText> texts;
  std::vector<std::int32_t> short_ids;
  for (const std::size_t i : indexes) {
    if (i >= hits.size() || !hits[i]) continue;
    // A line with fewer tokens than the wanted context is not enough by itself, so its text comes
    // from the corpus; other lines use the content the search already delivered.
    if ((hits[i]->SnippetFlags & FtsHit::kShortLine) != 0) {
      short_ids.push_back(hits[i]->LineId);
    } else {
      texts.push_back(FtsSnippetText{hits[i]->LineId, raw[i].Content, "", ""});
    }
  }
  if (!short_ids.empty()) {
    auto with_context = corpus.FetchSnippetTexts({}, short_ids);
    // Fetched texts go behind the direct ones, so the list does not follow the order of the
    // results and has to be matched by line id.
    texts.insert(texts.end(), std::make_move_iterator(with_context.begin()),
                 std::make_move_iterator(with_context.end()));
  }
  return texts;
}

}  // namespace orv::fulltext

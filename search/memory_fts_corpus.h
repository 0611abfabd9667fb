/*
 * Serves lines from memory through the corpus interfaces, over one Data block that the corpus, its
 * factories and their readers share. ById decides which lines exist: Remove erases the id there,
 * and readers pass over lines without an entry. A read builds its full result list before
 * returning, and VectorSequence then hands it out item by item. Opens and fetches are counted in
 * Data, so the totals cover the readers of every factory made from the corpus.
 */
#pragma once
// A corpus held in memory, for tests, tools and benchmarks: lines in result order with their placement. It counts
// what is asked of it, so callers can check how lazily a search reads. Shared data; each Open gives a new reader.
#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/cancel.h"
#include "search/fts_corpus.h"

namespace orv::search {

struct MemoryFtsLine {
  int32_t LineId = 0;
  int32_t BookId = 0;
  int32_t LineIndex = 0;
  std::string Text;
};

class MemoryFtsCorpus {
 public:
  // Lines in result order; line ids must be distinct.
  explicit MemoryFtsCorpus(std::vector<MemoryFtsLine> lines) : data_(std::make_shared<Data>()) {
    data_->Lines = std::move(lines);
    for (size_t i = 0; i < data_->Lines.size(); ++i) data_->ById[data_->Lines[i].LineId] = i;
  }

  FtsCorpusFactory Factory() const {
    // The lambda holds its own share of Data, so factories and readers stay usable after the
    // corpus is gone.
    return [data = data_]() -> std::unique_ptr<IFtsCorpus> {
      ++data->Opens;
      return std::make_unique<Reader>(data);
    };
  }

  // Removed lines are still listed here, since Remove leaves Lines as it is.
  const std::vector<MemoryFtsLine>& Lines() const { return data_->Lines; }
  // Drops a line, as a library update between the index build and a fetch would.
  void Remove(int32_t line_id) { data_->ById.erase(line_id); }
  int Opens() const { return data_->Opens; }
  int64_t FetchedLines() const { return data_->FetchedLines; }
  int FetchCalls() const { return data_->FetchCalls; }
  void ResetCounters() {
    data_->Opens = 0;
    data_->FetchedLines = 0;
    data_->FetchCalls = 0;
  }

 private:
  struct Data {
    std::vector<MemoryFtsLine> Lines;
    std::unordered_map<int32_t, size_t> ById;
    // Atomic, so readers on several threads can count at once. ById has no lock, so Remove must
    // not overlap a read.
    std::atomic<int> Opens{0};
    std::atomic<int64_t> FetchedLines{0};
    std::atomic<int> FetchCalls{0};
  };

  template <class T>
  class VectorSequence final : public FtsSequence<T> {
   public:
    explicit VectorSequence(std::vector<T> items, std::stop_token token = {})
        : items_(std::move(items)), token_(std::move(token)) {}
    bool Next(T& item) override {
      // Comes before the end check, so a cancelled read is noticed even when no items are left.
      // The default token never reports a stop.
      base::ThrowIfCancelled(token_);
      if (next_ >= items_.size()) return false;
      item = std::move(items_[next_++]);
      return true;
    }

   private:
    std::vector<T> items_;
    std::stop_token token_;
    size_t next_ = 0;
  };

  class Reader final : public IFtsPlacedCorpus, public IFtsOrderedCorpus {
   public:
    explicit Reader(std::shared_ptr<Data> data) : data_(std::move(data)) {}

    int64_t CountDocuments() override { return static_cast<int64_t>(data_->ById.size()); }

    std::unique_ptr<FtsSequence<FtsDocument>> ReadDocuments(int32_t limit, std::stop_token token) override {
      // Ids must be greater than 0 to pass, so lines with id 0 or below are left out.
      return ReadDocumentsAfter(0, limit, std::move(token));
    }
    std::unique_ptr<FtsSequence<FtsDocument>> ReadDocumentsAfter(int32_t after_id, int32_t limit,
                                                                 std::stop_token token) override {
      std::vector<FtsDocument> docs;
      for (const auto& line : Live())
        if (line->LineId > after_id) docs.push_back({line->LineId, line->Text});
      // Lines are in result order, so they are sorted by id before the limit cuts; otherwise low
      // ids could be dropped, and a caller continuing after the last id would miss them. A limit
      // of 0 or less means no limit.
      std::sort(docs.begin(), docs.end(), [](const auto& a, const auto& b) { return a.LineId < b.LineId; });
      if (limit > 0 && docs.size() > static_cast<size_t>(limit)) docs.resize(static_cast<size_t>(limit));
      return std::make_unique<VectorSequence<FtsDocument>>(std::move(docs), std::move(token));
    }
    std::unique_ptr<FtsSequence<FtsFetchedDocument>> FetchDocuments(std::vector<int32_t> ids) override {
      std::vector<FtsFetchedDocument> docs;
      // Ids that are unknown or removed are skipped, so the answer can be shorter than the
      // request.
      for (const MemoryFtsLine* line : Find(ids)) docs.push_back({line->LineId, line->Text, "label"});
      return std::make_unique<VectorSequence<FtsFetchedDocument>>(std::move(docs));
    }
    std::unique_ptr<FtsSequence<FtsPlacedDocument>> FetchPlacedDocuments(std::vector<int32_t> ids) override {
      std::vector<FtsPlacedDocument> docs;
      for (const MemoryFtsLine* line : Find(ids))
        docs.push_back({line->LineId, line->Text, {line->BookId, line->LineIndex}});
      return std::make_unique<VectorSequence<FtsPlacedDocument>>(std::move(docs));
    }
    std::unique_ptr<FtsSequence<FtsDocument>> ReadDocumentsInResultOrder(int64_t skip, std::stop_token token) override {
      std::vector<FtsDocument> docs;
      const auto live = Live();
      // skip counts lines that still exist, so after a Remove the same skip can land one line
      // further on. A negative skip counts as 0.
      for (size_t i = static_cast<size_t>(std::max<int64_t>(0, skip)); i < live.size(); ++i)
        docs.push_back({live[i]->LineId, live[i]->Text});
      return std::make_unique<VectorSequence<FtsDocument>>(std::move(docs), std::move(token));
    }

   private:
    std::vector<const MemoryFtsLine*> Live() const {
      std::vector<const MemoryFtsLine*> out;
      out.reserve(data_->Lines.size());
      for (const auto& line : data_->Lines)
        if (data_->ById.contains(line.LineId)) out.push_back(&line);
      return out;
    }
    // In reverse request order, as a database may answer in any order.
    std::vector<const MemoryFtsLine*> Find(const std::vector<int32_t>& ids) const {
      ++data_->FetchCalls;
      // Counts the ids asked for, found or not, repeats included.
      data_->FetchedLines += static_cast<int64_t>(ids.size());
      std::vector<const MemoryFtsLine*> out;
      for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
        const auto found = data_->ById.find(*it);
        if (found != data_->ById.end()) out.push_back(&data_->Lines[found->second]);
      }
      return out;
    }

    std::shared_ptr<Data> data_;
  };

  std::shared_ptr<Data> data_;
};

}  // namespace orv::search

#pragma once
// What the full-text engine reads its lines through: a corpus opened per use (one caller at a time) whose reads are
// lazy sequences; a sequence keeps its statement open until it ends or is destroyed, so finish or drop one before
// starting the next on the same corpus.
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

namespace orv::search {

// A lazily produced sequence: Next fills the item and returns true, or returns false at the end. Destroying it early
// releases what it holds.
template <class T>
class FtsSequence {
 public:
  virtual ~FtsSequence() = default;
  virtual bool Next(T& item) = 0;
};

struct FtsDocument {
  int32_t LineId = 0;
  std::string Text;
};

// A fetched line; Label is carried unchanged into the search result.
struct FtsFetchedDocument {
  int32_t LineId = 0;
  std::string Text;
  std::string Label;
};

struct FtsDocumentPlacement {
  int32_t BookId = 0;
  int32_t LineIndex = 0;
  bool operator==(const FtsDocumentPlacement&) const = default;
};

struct FtsPlacedDocument {
  int32_t LineId = 0;
  std::string Text;
  FtsDocumentPlacement Placement;
};

class IFtsCorpus {
 public:
  virtual ~IFtsCorpus() = default;
  virtual int64_t CountDocuments() = 0;
  // Every line in line-id order; a positive limit caps the count. A stopped token raises from the next row.
  virtual std::unique_ptr<FtsSequence<FtsDocument>> ReadDocuments(int32_t limit, std::stop_token token) = 0;
  // The lines with an id above after_id, in id order.
  virtual std::unique_ptr<FtsSequence<FtsDocument>> ReadDocumentsAfter(int32_t after_id, int32_t limit,
                                                                       std::stop_token token) = 0;
  // The given lines that exist, in the database's order within each chunk of ids.
  virtual std::unique_ptr<FtsSequence<FtsFetchedDocument>> FetchDocuments(std::vector<int32_t> ids) = 0;
};

// A corpus that reads in result order (the order of positions).
class IFtsOrderedCorpus {
 public:
  virtual ~IFtsOrderedCorpus() = default;
  // The lines in result order after the first `skip` of them.
  virtual std::unique_ptr<FtsSequence<FtsDocument>> ReadDocumentsInResultOrder(int64_t skip,
                                                                               std::stop_token token) = 0;
};

class IFtsPlacedCorpus : public IFtsCorpus {
 public:
  virtual std::unique_ptr<FtsSequence<FtsPlacedDocument>> FetchPlacedDocuments(std::vector<int32_t> ids) = 0;
};

// Opens a new corpus for each call; the caller owns and drops it.
using FtsCorpusFactory = std::function<std::unique_ptr<IFtsCorpus>()>;

}  // namespace orv::search

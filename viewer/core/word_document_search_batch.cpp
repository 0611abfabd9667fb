/*
 * Builds the outcome of one search call from the hits gathered and the block where scanning
 * stopped, and renders it for diagnostics; ReachedEnd and NextBlock are derived together, so they
 * cannot contradict each other.
 */
#include "viewer/core/word_document_search_batch.h"

namespace orv::viewer {
namespace {

std::string List(const std::vector<std::int32_t>& values) {
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) out += (i ? ", " : "") + std::to_string(values[i]);
  return out + "]";
}

}  // namespace

const WordDocumentSearchBatch& WordDocumentSearchBatch::Empty() {
  static const WordDocumentSearchBatch empty;
  return empty;
}

WordDocumentSearchBatch WordDocumentSearchBatch::Finish(std::vector<std::int32_t> hitBlocks,
                                                        std::vector<std::int32_t> hitCounts, std::int32_t nextBlock,
                                                        bool indexComplete, std::int32_t blockCount) {
  WordDocumentSearchBatch batch;
  batch.HitBlocks = std::move(hitBlocks);
  batch.HitCounts = std::move(hitCounts);
  // Both conditions count: stopping at block 120 of 120 with an incomplete index leaves NextBlock
  // at 120, so a later call can resume there.
  batch.ReachedEnd = indexComplete && nextBlock >= blockCount;
  batch.NextBlock = batch.ReachedEnd ? -1 : nextBlock;
  return batch;
}

std::string WordDocumentSearchBatch::ToString() const {
  return "WordDocumentSearchBatch { HitBlocks = " + List(HitBlocks) + ", HitCounts = " + List(HitCounts) +
         ", NextBlock = " + std::to_string(NextBlock) + ", ReachedEnd = " + (ReachedEnd ? "True" : "False") + " }";
}

}  // namespace orv::viewer

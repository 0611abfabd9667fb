#pragma once
// The result of one search call over a window of blocks: the blocks with hits, their hit counts, and where the
// next call continues (-1 once the document is exhausted).
#include <cstdint>
#include <string>
#include <vector>

namespace orv::viewer {

struct WordDocumentSearchBatch {
  std::vector<std::int32_t> HitBlocks;  // ascending
  std::vector<std::int32_t> HitCounts;  // hits per block, same length
  std::int32_t NextBlock = -1;
  bool ReachedEnd = true;

  // The shared empty batch: no hits, NextBlock -1, ReachedEnd true (also what {} makes).
  static const WordDocumentSearchBatch& Empty();

  // ReachedEnd = indexComplete and nextBlock >= blockCount; NextBlock is -1 then, else nextBlock.
  static WordDocumentSearchBatch Finish(std::vector<std::int32_t> hitBlocks, std::vector<std::int32_t> hitCounts,
                                        std::int32_t nextBlock, bool indexComplete, std::int32_t blockCount);

  bool operator==(const WordDocumentSearchBatch&) const = default;
  std::string ToString() const;
};

}  // namespace orv::viewer

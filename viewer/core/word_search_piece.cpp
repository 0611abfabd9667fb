/*
 * Keeps a reusable search buffer small and decides where a search goes on after it has read many
 * blocks as one piece. The functions hold no state; a verdict of 1 from Judge leads to
 * FallBackBlock, which answers with the piece's start as soon as one key cannot be confirmed.
 */
#include "viewer/core/word_search_piece.h"

#include <algorithm>
#include <cstring>

namespace orv::viewer {

bool WordSearchPiece::Shrink(std::vector<std::uint8_t>& buffer, std::int32_t length) {
  if (buffer.size() <= static_cast<std::size_t>(kMaxKeptBuffer)) return true;
  if (length > kMaxKeptBuffer) {
    std::vector<std::uint8_t>().swap(buffer);
    return false;
  }
  const std::size_t keep = static_cast<std::size_t>(std::max(length, 0));
  std::vector<std::uint8_t> smaller(static_cast<std::size_t>(std::max(length, 4096)));
  // The buffer is over 4 MiB here and keep at most 4 MiB, so the copy stays within both vectors; a
  // negative length copies nothing.
  std::memcpy(smaller.data(), buffer.data(), keep);
  buffer.swap(smaller);
  return true;
}

std::int32_t WordSearchPiece::Judge(std::int32_t outcome, bool flag, std::int64_t value, std::int32_t expected) {
  switch (outcome) {
    case 0: return flag ? 0 : 2;
    // Without flag the value is ignored: 5 against 4 still gives 0.
    case 1: return flag && value != expected ? 2 : 0;
    case 2: return 1;
    default: return 0;
  }
}

std::int32_t WordSearchPiece::FallBackBlock(std::int32_t pieceStart, std::int32_t candidate, std::int64_t expectedKey,
                                            std::span<const std::int32_t> hitBlocks,
                                            std::span<const std::int64_t> recordedKeys, std::int32_t firstHitOfPiece,
                                            const std::function<std::int64_t(std::int32_t)>& keyOf) {
  if (candidate <= pieceStart || keyOf(candidate) != expectedKey) return pieceStart;
  const std::size_t first = static_cast<std::size_t>(std::max(firstHitOfPiece, 0));
  // Stopping at the first block from candidate on relies on hit blocks in ascending order.
  for (std::size_t i = first; i < hitBlocks.size(); ++i) {
    const std::int32_t block = hitBlocks[i];
    if (block >= candidate) break;
    if (block <= pieceStart) continue;
    // A hit without a recorded key cannot be confirmed.
    const std::size_t k = i - first;
    if (k >= recordedKeys.size() || keyOf(block) != recordedKeys[k]) return pieceStart;
  }
  return candidate;
}

}  // namespace orv::viewer

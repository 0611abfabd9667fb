#pragma once
// Routines of the formats that search a run of many blocks as one piece of raw text and then decide whether the
// piece's hits can be kept.
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace orv::viewer {

class WordSearchPiece {
 public:
  static constexpr std::int32_t kMaxKeptBuffer = 4 * 1024 * 1024;

  // A reusable search buffer of at most 4 MiB stays (true). A larger one becomes a new buffer of max(length, 4096)
  // bytes holding its first length bytes (true), or an empty one when length itself is above 4 MiB (false).
  static bool Shrink(std::vector<std::uint8_t>& buffer, std::int32_t length);

  // Verdict on a piece: 0 keep its hits and continue after it; 1 keep the hits before FallBackBlock and continue
  // block by block from there; 2 drop its hits and continue block by block from its first block.
  static std::int32_t Judge(std::int32_t outcome, bool flag, std::int64_t value, std::int32_t expected);

  // The block to continue from after verdict 1: candidate when it lies after pieceStart, keyOf(candidate) equals
  // expectedKey, and every hit block from firstHitOfPiece that lies after pieceStart and before candidate still has
  // the key recorded for it (recordedKeys counts from firstHitOfPiece); otherwise pieceStart.
  static std::int32_t FallBackBlock(std::int32_t pieceStart, std::int32_t candidate, std::int64_t expectedKey,
                                    std::span<const std::int32_t> hitBlocks, std::span<const std::int64_t> recordedKeys,
                                    std::int32_t firstHitOfPiece,
                                    const std::function<std::int64_t(std::int32_t)>& keyOf);
};

}  // namespace orv::viewer

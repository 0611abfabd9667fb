#pragma once
// Per-64-block totals of text length (32-bit sums), from which a block's text length is estimated without
// loading it. The formats store them with IndexBinaryArrays::WriteVarints and validate them after reading.
#include <cstdint>
#include <span>
#include <vector>

namespace orv::viewer::WordIndexTextLengthGroups {

inline constexpr std::int32_t kGroupSize = 64;

// ceil(count / 64) totals; the last group may be shorter.
std::vector<std::int32_t> Totals(std::span<const std::int32_t> lengths);
// The block's group total divided by the blocks in that group; 0 for a block outside 0..block_count-1.
std::int32_t Average(std::span<const std::int32_t> groups, std::int32_t block_count, std::int32_t block);
// "Index: text-length groups do not match the blocks." unless there are ceil(block_count / 64) totals.
void Validate(std::span<const std::int32_t> groups, std::int32_t block_count);

}  // namespace orv::viewer::WordIndexTextLengthGroups

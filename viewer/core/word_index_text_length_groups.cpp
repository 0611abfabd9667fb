/*
 * Sums block text lengths in runs of 64 and estimates one block's length as the mean of its run.
 * Totals builds the sums, Validate checks that a list of them has the right size for a block
 * count, and Average looks one up.
 */
#include "viewer/core/word_index_text_length_groups.h"

#include <algorithm>

#include "base/errors.h"

namespace orv::viewer::WordIndexTextLengthGroups {

std::vector<std::int32_t> Totals(std::span<const std::int32_t> lengths) {
  std::vector<std::int32_t> totals((lengths.size() + kGroupSize - 1) / kGroupSize);
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    auto& total = totals[i / kGroupSize];
    // Added as unsigned, since a sum past 2^31-1 then wraps instead of being undefined signed
    // overflow.
    total = static_cast<std::int32_t>(static_cast<std::uint32_t>(total) + static_cast<std::uint32_t>(lengths[i]));
  }
  return totals;
}

std::int32_t Average(std::span<const std::int32_t> groups, std::int32_t block_count, std::int32_t block) {
  if (static_cast<std::uint32_t>(block) >= static_cast<std::uint32_t>(block_count)) return 0;
  const std::size_t group = static_cast<std::size_t>(block / kGroupSize);
  if (group >= groups.size()) return 0;
  // With 70 blocks, group 1 holds 70 - 64 = 6 of them, so its total is divided by 6.
  const std::int32_t in_group = std::min(kGroupSize, block_count - static_cast<std::int32_t>(group) * kGroupSize);
  return groups[group] / in_group;
}

void Validate(std::span<const std::int32_t> groups, std::int32_t block_count) {
  const std::int64_t expected = (std::max<std::int64_t>(block_count, 0) + kGroupSize - 1) / kGroupSize;
  if (static_cast<std::int64_t>(groups.size()) != expected) {
    throw base::InvalidDataError("Index: text-length groups do not match the blocks.");
  }
}

}  // namespace orv::viewer::WordIndexTextLengthGroups

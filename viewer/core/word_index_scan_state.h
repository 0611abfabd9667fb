#pragma once
// A scanner's own state joined with the list-counter state at an anchor: varint length of the scanner state, its
// bytes, then the list state to the end. Deltas keep the scanner state whole and delta-code only the list part.
#include <cstdint>
#include <span>
#include <vector>

namespace orv::viewer::WordIndexScanState {

struct Parts {
  std::vector<std::uint8_t> Scanner;
  std::vector<std::uint8_t> List;
};

std::vector<std::uint8_t> Join(std::span<const std::uint8_t> scanner, std::span<const std::uint8_t> list);
// An empty input gives two empty parts; "Index: scan state damaged." when the length does not fit.
Parts Split(std::span<const std::uint8_t> joined);
std::vector<std::uint8_t> Delta(std::span<const std::uint8_t> previous, std::span<const std::uint8_t> current);
std::vector<std::uint8_t> Apply(std::span<const std::uint8_t> previous, std::span<const std::uint8_t> delta);

}  // namespace orv::viewer::WordIndexScanState

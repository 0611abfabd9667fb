/*
 * Packs two independent states into one byte string and codes the change from one such string to
 * the next. Delta and Apply both split their inputs, work on the list parts and join again, so a
 * delta has the same layout as a full state.
 */
#include "viewer/core/word_index_scan_state.h"

#include "base/errors.h"
#include "viewer/core/index_binary_arrays.h"
#include "viewer/core/word_list_counter_state.h"

namespace orv::viewer::WordIndexScanState {

std::vector<std::uint8_t> Join(std::span<const std::uint8_t> scanner, std::span<const std::uint8_t> list) {
  std::vector<std::uint8_t> joined;
  joined.reserve(scanner.size() + list.size() + 5);
  IndexBinaryArrays::AppendVarint(joined, scanner.size());
  joined.insert(joined.end(), scanner.begin(), scanner.end());
  joined.insert(joined.end(), list.begin(), list.end());
  return joined;
}

Parts Split(std::span<const std::uint8_t> joined) {
  Parts parts;
  if (joined.empty()) return parts;
  std::size_t at = 0;
  // ReadVarint moves at past the prefix: 02 AA BB 01 0A gives scanner AA BB and list 01 0A.
  const std::uint64_t length = IndexBinaryArrays::ReadVarint(joined, at);
  // Comparing with the remainder avoids an overflow that at + length could have.
  if (length > joined.size() - at) throw base::InvalidDataError("Index: scan state damaged.");
  const auto scanner = joined.subspan(at, static_cast<std::size_t>(length));
  const auto list = joined.subspan(at + static_cast<std::size_t>(length));
  parts.Scanner.assign(scanner.begin(), scanner.end());
  parts.List.assign(list.begin(), list.end());
  return parts;
}

std::vector<std::uint8_t> Delta(std::span<const std::uint8_t> previous, std::span<const std::uint8_t> current) {
  const Parts before = Split(previous);
  const Parts after = Split(current);
  return Join(after.Scanner, WordListCounterState::Delta(before.List, after.List));
}

// previous must be the full state Delta was given, so a chain of deltas is applied in order. Its
// scanner part is not used, because the delta carries the new one whole.
std::vector<std::uint8_t> Apply(std::span<const std::uint8_t> previous, std::span<const std::uint8_t> delta) {
  const Parts before = Split(previous);
  const Parts change = Split(delta);
  return Join(change.Scanner, WordListCounterState::Apply(before.List, change.List));
}

}  // namespace orv::viewer::WordIndexScanState

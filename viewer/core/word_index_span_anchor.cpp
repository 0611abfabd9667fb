/*
 * Stores the anchors of an index compactly and finds the one to restart from. WriteAll codes each
 * anchor relative to the one before, and ReadAll adds the differences up again while checking
 * every anchor against its predecessor, the block count and the source length. The strictly rising
 * blocks and positions that ReadAll enforces are what the two lookups need, since both run the
 * same binary search.
 */
#include "viewer/core/word_index_span_anchor.h"

#include <algorithm>
#include <cstdio>

#include "base/errors.h"
#include "viewer/core/index_binary_arrays.h"

namespace orv::viewer {
namespace {

[[noreturn]] void Invalid(const char* message) { throw base::InvalidDataError(message); }

// Needs anchors sorted by the chosen member. For keys 0, 5, 9 and key 7, upper_bound finds the 9
// at index 2 and the result is 1. The result is also 0 for an empty list or a key before the first
// anchor, so a caller must check for an empty list before indexing.
template <class Key>
std::int32_t LastAtMost(std::span<const WordIndexSpanAnchor> anchors, Key key, Key WordIndexSpanAnchor::*member) {
  const auto it = std::upper_bound(anchors.begin(), anchors.end(), key,
                                   [member](Key k, const WordIndexSpanAnchor& a) { return k < a.*member; });
  if (it == anchors.begin()) return 0;
  return static_cast<std::int32_t>(it - anchors.begin() - 1);
}

}  // namespace

std::string WordIndexSpanAnchor::ToString() const {
  std::string delta;
  for (const std::uint8_t b : ListStateDelta) {
    // Room for a space, two hex digits and the terminating zero.
    char hex[4];
    std::snprintf(hex, sizeof hex, delta.empty() ? "%02X" : " %02X", b);
    delta += hex;
  }
  return "WordIndexSpanAnchor { FirstBlock = " + std::to_string(FirstBlock) + ", Position = " +
         std::to_string(Position) + ", PreviousBlockPosition = " + std::to_string(PreviousBlockPosition) +
         ", PreviousBlockKind = " + viewer::ToString(PreviousBlockKind) + ", ListStateDelta = [" + delta + "] }";
}

void WordIndexSpanAnchor::WriteAll(BinaryWriter& writer, std::span<const WordIndexSpanAnchor> anchors) {
  // Collected in memory first, because the byte length is written ahead of the content.
  std::vector<std::uint8_t> bytes;
  IndexBinaryArrays::AppendVarint(bytes, static_cast<std::uint32_t>(anchors.size()));
  std::int32_t previous_block = 0;
  std::int64_t previous_position = 0;
  for (const WordIndexSpanAnchor& a : anchors) {
    // The differences are taken unsigned, so they wrap instead of overflowing; ReadAll reverses
    // them with the same arithmetic. The list must already meet the order ReadAll demands, as
    // nothing here checks it.
    IndexBinaryArrays::AppendVarint(
        bytes, static_cast<std::uint32_t>(static_cast<std::uint32_t>(a.FirstBlock) -
                                          static_cast<std::uint32_t>(previous_block)));
    IndexBinaryArrays::AppendVarint(
        bytes, static_cast<std::uint64_t>(a.Position) - static_cast<std::uint64_t>(previous_position));
    // The added 1 keeps 0 free for "no block before": position 100 with the previous block at 80
    // gives 21.
    IndexBinaryArrays::AppendVarint(
        bytes, a.PreviousBlockPosition < 0 ? 0
                                           : static_cast<std::uint64_t>(a.Position) -
                                                 static_cast<std::uint64_t>(a.PreviousBlockPosition) + 1);
    bytes.push_back(static_cast<std::uint8_t>(a.PreviousBlockKind));
    IndexBinaryArrays::AppendVarint(bytes, a.ListStateDelta.size());
    bytes.insert(bytes.end(), a.ListStateDelta.begin(), a.ListStateDelta.end());
    previous_block = a.FirstBlock;
    previous_position = a.Position;
  }
  if (bytes.size() > 0x7FFFFFFFu) throw base::ArgumentError("Index: anchor list too large to write.");
  writer.WriteInt32(static_cast<std::int32_t>(bytes.size()));
  writer.WriteBytes(bytes);
}

std::vector<WordIndexSpanAnchor> WordIndexSpanAnchor::ReadAll(BinaryReader& reader, std::int32_t block_count,
                                                             std::int64_t source_length) {
  const std::int32_t length = reader.ReadInt32();
  if (length < 0 || length > reader.Remaining()) Invalid("Index: anchors damaged.");
  const auto bytes = reader.ReadSpan(static_cast<std::size_t>(length));
  if (bytes.size() != static_cast<std::size_t>(length)) throw base::EndOfDataError("Index: anchors truncated.");

  std::size_t at = 0;
  // A stored count above the int32 range turns negative here and is refused on the next line, as
  // are anchors without blocks and blocks without anchors.
  const auto n = static_cast<std::int32_t>(static_cast<std::uint32_t>(IndexBinaryArrays::ReadVarint(bytes, at)));
  if (n < 0 || (n == 0) != (block_count == 0)) Invalid("Index: anchors do not match the blocks.");

  std::vector<WordIndexSpanAnchor> anchors;
  // Every anchor takes at least five bytes; a count beyond that fails below, so room is made only for these.
  anchors.reserve(std::min<std::size_t>(static_cast<std::size_t>(n), (bytes.size() - at) / 5));
  std::int32_t block = 0;
  std::int64_t position = 0;
  for (std::int32_t i = 0; i < n; ++i) {
    const bool first = i == 0;
    const std::int32_t previous_block = block;
    const std::int64_t previous_position = position;
    // A damaged delta can wrap the sum; the result is then negative or not above its predecessor,
    // which the order checks below catch.
    block = static_cast<std::int32_t>(static_cast<std::uint32_t>(block) +
                                      static_cast<std::uint32_t>(IndexBinaryArrays::ReadVarint(bytes, at)));
    position = static_cast<std::int64_t>(static_cast<std::uint64_t>(position) +
                                         IndexBinaryArrays::ReadVarint(bytes, at));
    const std::uint64_t back = IndexBinaryArrays::ReadVarint(bytes, at);
    // The kind byte is indexed directly, so its presence is checked first.
    if (at >= bytes.size()) throw base::EndOfDataError("Index: anchors truncated.");
    const auto kind = static_cast<WordDocumentBlockKind>(bytes[at++]);
    const std::uint64_t state_length = IndexBinaryArrays::ReadVarint(bytes, at);
    if (state_length > bytes.size() - at) Invalid("Index: anchor list state truncated.");

    // The first anchor must be block 0, so every block of the document has an anchor at or before
    // it.
    if (block >= block_count || (!first && block <= previous_block) || (first && block != 0)) {
      Invalid("Index: anchor blocks out of order.");
    }
    // A position equal to source_length is allowed. Only the first anchor may, and must, lack a
    // previous block. The last test keeps that block from starting before 0: position 4 with back
    // 6 would put it at -1.
    if (position < 0 || position > source_length || (!first && position <= previous_position) ||
        (!first && back == 0) || (first && back != 0) ||
        (back != 0 && back - 1 > static_cast<std::uint64_t>(position))) {
      Invalid("Index: anchor positions out of order.");
    }
    WordIndexSpanAnchor& anchor = anchors.emplace_back();
    anchor.FirstBlock = block;
    anchor.Position = position;
    // Undoes the added 1: back 21 at position 100 gives 80.
    anchor.PreviousBlockPosition = back == 0 ? -1 : position - static_cast<std::int64_t>(back - 1);
    anchor.PreviousBlockKind = kind;
    anchor.ListStateDelta.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                 bytes.begin() + static_cast<std::ptrdiff_t>(at + state_length));
    // Advances only after the state is copied, since the copy above starts at the old offset.
    at += state_length;
  }
  return anchors;
}

std::int32_t WordIndexSpanAnchor::IndexOfBlock(std::span<const WordIndexSpanAnchor> anchors, std::int32_t block) {
  return LastAtMost(anchors, block, &WordIndexSpanAnchor::FirstBlock);
}

std::int32_t WordIndexSpanAnchor::IndexOfPosition(std::span<const WordIndexSpanAnchor> anchors,
                                                  std::int64_t position) {
  return LastAtMost(anchors, position, &WordIndexSpanAnchor::Position);
}

}  // namespace orv::viewer

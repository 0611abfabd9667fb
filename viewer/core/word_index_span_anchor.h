#pragma once
// A restart point of a format's scanner inside its index: the first block of a span, where in the source that
// block starts, the block before it and the state kept there (a delta against the previous anchor's state).
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "viewer/core/binary_reader.h"
#include "viewer/core/binary_writer.h"
#include "viewer/core/word_document_records.h"

namespace orv::viewer {

struct WordIndexSpanAnchor {
  std::int32_t FirstBlock = 0;
  std::int64_t Position = 0;                // in the format's unit: a byte offset in the part, or a character
  std::int64_t PreviousBlockPosition = -1;  // -1 when there is no block before
  WordDocumentBlockKind PreviousBlockKind = WordDocumentBlockKind::Paragraph;  // any stored byte is kept
  std::vector<std::uint8_t> ListStateDelta;

  bool operator==(const WordIndexSpanAnchor&) const = default;
  std::string ToString() const;

  // int32 byte length, then a varint count and per anchor the varint deltas of FirstBlock and Position, the
  // varint back distance (0 for none, else Position - PreviousBlockPosition + 1), the kind byte and the
  // varint-prefixed state.
  static void WriteAll(BinaryWriter& writer, std::span<const WordIndexSpanAnchor> anchors);
  // Reads and checks a list for a document of `block_count` blocks whose source is `source_length` long (in the
  // format's unit): "Index: anchors damaged.", "… truncated.", "… do not match the blocks.", "Index: anchor list
  // state truncated.", "Index: anchor blocks out of order.", "Index: anchor positions out of order.".
  static std::vector<WordIndexSpanAnchor> ReadAll(BinaryReader& reader, std::int32_t block_count,
                                                  std::int64_t source_length);

  // The index of the last anchor whose FirstBlock (Position) is at most the argument; 0 when there is none.
  static std::int32_t IndexOfBlock(std::span<const WordIndexSpanAnchor> anchors, std::int32_t block);
  static std::int32_t IndexOfPosition(std::span<const WordIndexSpanAnchor> anchors, std::int64_t position);
};

}  // namespace orv::viewer

#pragma once
// The bounds every document format keeps whatever its input, so that one request's memory and time stay bounded
// and every answer fits a frame: how many blocks and notes an index holds, how long a block may grow before it is
// cut, how many bytes of records one answer carries, and how much of a name, list label or style chain is read.
#include <cstddef>
#include <cstdint>

namespace orv::viewer {

struct WordDocumentLimits {
  // Blocks of one document (as many as the library's line-id lists): the index ends there, like at the end of the
  // body, and what follows is not shown. The formats' per-block tables keep this within a few hundred megabytes.
  static constexpr std::int32_t kMaxBlocks = 16'777'216;
  // Notes of one notes part that are indexed; later ones read as missing.
  static constexpr std::int32_t kMaxNotes = 1'048'576;
  // The records of one answer, below the 64 MiB frame limit with room for the envelope around them: a window
  // stops before the block that would pass it (one block at least), lists answer as many entries as fit.
  static constexpr std::size_t kMaxAnswerBytes = 48u << 20;
};

}  // namespace orv::viewer

#pragma once
// The stored form of a deflated part's checkpoints inside an index file: int32 count; per checkpoint the
// compressed and output offsets as varint deltas to the previous one, the pending bit count and bits (a byte
// each) and the window length (varint); then the window store of the same checkpoints. The Brotli quality of the
// windows is not stored: every reader decodes any quality. The list read back may be empty.
#include <cstdint>
#include <span>
#include <vector>

#include "viewer/core/binary_reader.h"
#include "viewer/core/binary_writer.h"
#include "viewer/deflate/deflate_checkpoint.h"
#include "viewer/deflate/deflate_window_store.h"

namespace orv::viewer {

struct DeflateCheckpointTable {
  // Checkpoints whose compressed or output offset falls below the one before fail with the InvalidDataError
  // "Checkpoints must ascend." before anything is written.
  static void Write(BinaryWriter& writer, std::span<const DeflateCheckpoint> checkpoints, std::int32_t group_size,
                    std::int32_t brotli_quality = DeflateWindowStore::kDefaultQuality);
  // The checkpoints, backed by the window store read with them. Fails with "Checkpoint table: negative count.",
  // "Checkpoint table: bad entry.", "Checkpoint table: window store does not match.", the store's errors, and
  // end-of-data errors when the bytes end first.
  static std::vector<DeflateCheckpoint> Read(BinaryReader& reader);
};

}  // namespace orv::viewer

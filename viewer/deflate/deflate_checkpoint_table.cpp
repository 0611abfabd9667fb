/*
 * Writes a list of checkpoints as delta-coded entries followed by their window store, and rebuilds
 * the list from those bytes. Entry and window are tied only by position, so both directions keep
 * the same order. Reading checks each entry as it is decoded, then loads the store, and only then
 * creates the checkpoints, which all share that store.
 */
#include "viewer/deflate/deflate_checkpoint_table.h"

#include <algorithm>
#include <limits>

#include "base/errors.h"

namespace orv::viewer {
namespace {

[[noreturn]] void BadEntry() { throw base::InvalidDataError("Checkpoint table: bad entry."); }

struct Entry {
  std::int64_t CompressedOffset;
  std::int64_t OutputOffset;
  std::int32_t PendingBitCount;
  std::int32_t PendingBits;
  std::int32_t WindowLength;
};

// Adds a stored delta to a running offset. The offsets start at 0 and never turn negative, so the
// subtraction cannot overflow; a delta beyond the remaining room is a bad entry instead of a
// wrapped offset.
std::int64_t Advance(std::int64_t previous, std::uint64_t delta) {
  if (delta > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() - previous)) BadEntry();
  return previous + static_cast<std::int64_t>(delta);
}

}  // namespace

void DeflateCheckpointTable::Write(BinaryWriter& writer, std::span<const DeflateCheckpoint> checkpoints,
                                   std::int32_t group_size, std::int32_t brotli_quality) {
  // Equal neighbours pass and give a delta of 0. A descending pair would turn into a huge unsigned
  // delta below.
  for (std::size_t i = 1; i < checkpoints.size(); ++i) {
    if (checkpoints[i].CompressedOffset() < checkpoints[i - 1].CompressedOffset() ||
        checkpoints[i].OutputOffset() < checkpoints[i - 1].OutputOffset()) {
      throw base::InvalidDataError("Checkpoints must ascend.");
    }
  }
  if (checkpoints.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    throw base::ArgumentError("Checkpoint table: too many checkpoints to write.");
  }
  // Built first, so that a window that cannot be produced fails the write before a byte of it is written.
  const auto store = DeflateWindowStore::Build(checkpoints, group_size, brotli_quality);
  writer.WriteInt32(static_cast<std::int32_t>(checkpoints.size()));
  std::int64_t compressed = 0;
  std::int64_t output = 0;
  for (const DeflateCheckpoint& c : checkpoints) {
    // The first entry is relative to 0: offsets 100, 250 and 400 are stored as 100, 150 and 150.
    DeflateWindowStore::WriteVarint(writer, static_cast<std::uint64_t>(c.CompressedOffset() - compressed));
    DeflateWindowStore::WriteVarint(writer, static_cast<std::uint64_t>(c.OutputOffset() - output));
    writer.WriteByte(static_cast<std::uint8_t>(c.PendingBitCount()));
    writer.WriteByte(static_cast<std::uint8_t>(c.PendingBits()));
    DeflateWindowStore::WriteVarint(writer, static_cast<std::uint64_t>(c.WindowLength()));
    compressed = c.CompressedOffset();
    output = c.OutputOffset();
  }
  store->Write(writer);
}

std::vector<DeflateCheckpoint> DeflateCheckpointTable::Read(BinaryReader& reader) {
  const std::int32_t count = reader.ReadInt32();
  if (count < 0) throw base::InvalidDataError("Checkpoint table: negative count.");
  // An entry takes at least five bytes.
  if (static_cast<std::int64_t>(count) * 5 > reader.Remaining()) {
    throw base::EndOfDataError("Checkpoint table: truncated.");
  }
  std::vector<Entry> entries;
  // The size check above bounds this allocation by the data really present: a count of 1,000 needs
  // at least 5,000 remaining bytes.
  entries.reserve(static_cast<std::size_t>(count));
  std::int64_t compressed = 0;
  std::int64_t output = 0;
  for (std::int32_t i = 0; i < count; ++i) {
    compressed = Advance(compressed, DeflateWindowStore::ReadVarint(reader));
    output = Advance(output, DeflateWindowStore::ReadVarint(reader));
    const std::uint8_t pending_count = reader.ReadByte();
    const std::uint8_t pending_bits = reader.ReadByte();
    const std::uint64_t window_length = DeflateWindowStore::ReadVarint(reader);
    // A window is always the output before the checkpoint, up to 32 KiB: a resume from any other length would
    // copy zeros where output was.
    if (pending_count > 7 || window_length > static_cast<std::uint64_t>(DeflateCheckpoint::kWindowSize) ||
        static_cast<std::int64_t>(window_length) != std::min<std::int64_t>(output, DeflateCheckpoint::kWindowSize)) {
      // For example, an output offset of 10,000 requires a window length of 10,000, and 50,000
      // requires 32,768.
      BadEntry();
    }
    // Keeps only the low pending_count bits: a count of 3 gives the mask 7, so a byte of 13
    // becomes 5. A count of 0 always gives 0.
    entries.push_back(Entry{compressed, output, pending_count, pending_bits & ((1 << pending_count) - 1),
                            static_cast<std::int32_t>(window_length)});
  }
  const std::shared_ptr<DeflateWindowStore> store = DeflateWindowStore::Read(reader);
  // Each checkpoint looks up its window by its own index, so the counts must agree.
  if (store->WindowCount() != count) throw base::InvalidDataError("Checkpoint table: window store does not match.");
  std::vector<DeflateCheckpoint> checkpoints;
  checkpoints.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    const auto index = static_cast<std::int32_t>(i);
    // The table does not store the referenced byte count. An empty stored window proves that it is
    // 0; otherwise -1 is passed.
    checkpoints.emplace_back(e.CompressedOffset, e.PendingBitCount, e.PendingBits, e.OutputOffset, e.WindowLength,
                             store, index, store->StoredLength(index) == 0 ? 0 : -1);
  }
  return checkpoints;
}

}  // namespace orv::viewer

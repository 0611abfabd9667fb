#pragma once
// The windows of a deflate checkpoint table, as stored in an index file: the windows that later output references
// are concatenated in groups of `group size` (8 in every caller) and each group is compressed (Brotli; raw deflate
// is also read). A window that is not stored reads back as zeros, which is exact because nothing references it.
// Stored form: codec byte, int32 group size, int32 window count, a varint length per window (0: not stored),
// int32 group count, then per group a varint blob length and the blob. Every count and length is checked against
// the bytes that remain before anything is sized by it. One decompressed group is cached; a store is used under
// its document's lock.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "viewer/core/binary_reader.h"
#include "viewer/core/binary_writer.h"

namespace orv::viewer {

class DeflateCheckpoint;

class DeflateWindowStore {
 public:
  static constexpr std::uint8_t kCodecDeflate = 0;
  static constexpr std::uint8_t kCodecBrotli = 1;
  static constexpr std::int32_t kDefaultQuality = 11;
  // Groups are decompressed whole, so their size bounds the memory of a seek (64 windows: 2 MiB).
  static constexpr std::int32_t kMaxGroupSize = 64;

  // The store of these checkpoints' windows, Brotli-compressed at `brotli_quality` (0..11). A group size outside
  // 1..64 is an ArgumentOutOfRangeError naming "groupSize".
  static std::shared_ptr<DeflateWindowStore> Build(std::span<const DeflateCheckpoint> checkpoints,
                                                   std::int32_t group_size,
                                                   std::int32_t brotli_quality = kDefaultQuality);
  // Whether a checkpoint's window goes into a store: not when it is empty, nobody references it, or its
  // reference count is unknown and every byte is zero.
  static bool IsStored(const DeflateCheckpoint& checkpoint, std::span<const std::uint8_t> window);

  void Write(BinaryWriter& writer) const;
  // Fails with "Window store: unknown codec.", "Window store: bad header.", "Window store: window too long.",
  // "Window store truncated." (end of data) and the varint errors.
  static std::shared_ptr<DeflateWindowStore> Read(BinaryReader& reader);

  // The window of checkpoint `index` into target[0 .. length - 1]: zeros when it is not stored; otherwise
  // `length` must be its stored length ("Window store: window length mismatch.") and its group must hold it
  // ("Window store: group shorter than its windows.").
  void CopyWindow(std::int32_t index, std::span<std::uint8_t> target, std::int32_t length);

  std::uint8_t Codec() const { return codec_; }
  std::int32_t GroupSize() const { return group_size_; }
  std::int32_t WindowCount() const { return static_cast<std::int32_t>(window_lengths_.size()); }
  std::int32_t StoredLength(std::int32_t index) const { return window_lengths_.at(static_cast<std::size_t>(index)); }
  std::int32_t GroupCount() const { return static_cast<std::int32_t>(groups_.size()); }
  std::span<const std::uint8_t> GroupBlob(std::int32_t group) const { return groups_.at(static_cast<std::size_t>(group)); }

  static bool IsAllZero(std::span<const std::uint8_t> bytes);
  // Unsigned LEB128 through the writer or reader, byte by byte: the end of the data is an EndOfDataError, a shift
  // past 63 bits the InvalidDataError "Varint too long.".
  static void WriteVarint(BinaryWriter& writer, std::uint64_t value);
  static std::uint64_t ReadVarint(BinaryReader& reader);
  static std::vector<std::uint8_t> Compress(std::span<const std::uint8_t> bytes,
                                            std::int32_t brotli_quality = kDefaultQuality);
  // At most `limit` bytes of a group blob (anything the codec would yield beyond them is ignored).
  std::vector<std::uint8_t> Decompress(std::span<const std::uint8_t> blob, std::size_t limit) const;

 private:
  DeflateWindowStore() = default;
  // Where each window lies: its group and offset in it, from the lengths.
  void Locate();

  std::uint8_t codec_ = kCodecBrotli;
  std::int32_t group_size_ = 8;
  std::vector<std::int32_t> window_lengths_;
  std::vector<std::vector<std::uint8_t>> groups_;
  std::vector<std::int32_t> window_group_;      // -1 when not stored
  std::vector<std::int32_t> window_offset_;     // offset inside its group
  std::vector<std::int64_t> group_lengths_;     // sum of the stored lengths of each group's windows
  std::vector<std::uint8_t> cached_group_;
  std::int32_t cached_group_index_ = -1;
};

}  // namespace orv::viewer

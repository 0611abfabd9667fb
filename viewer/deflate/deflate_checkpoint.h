#pragma once
// A point of a raw deflate stream at which inflation can resume: the compressed byte offset with the bits of the
// byte before it still unread, the uncompressed offset, and the window of up to 32 KiB of output before it that
// later matches may copy from. A captured checkpoint holds its window raw; sealing zeroes the bytes no later
// match references and keeps the window deflated; a checkpoint read from an index file finds its window in a
// DeflateWindowStore. Copies share the window bytes (and the store), so a copy is cheap; a store and its
// checkpoints are used under the owning document's lock.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace orv::viewer {

class DeflateWindowStore;

class DeflateCheckpoint {
 public:
  static constexpr std::int32_t kWindowSize = 32768;

  // A captured checkpoint with its raw window (min(output offset, 32 KiB) bytes). A window longer than 32 KiB is
  // an ArgumentOutOfRangeError naming "windowLength".
  DeflateCheckpoint(std::int64_t compressed_offset, std::int32_t pending_bit_count, std::int32_t pending_bits,
                    std::int64_t output_offset, std::vector<std::uint8_t> window);
  // A checkpoint whose window is entry `store_index` of a store; it counts as sealed.
  DeflateCheckpoint(std::int64_t compressed_offset, std::int32_t pending_bit_count, std::int32_t pending_bits,
                    std::int64_t output_offset, std::int32_t window_length, std::shared_ptr<DeflateWindowStore> store,
                    std::int32_t store_index, std::int32_t referenced_byte_count);

  std::int64_t CompressedOffset() const { return compressed_offset_; }
  std::int32_t PendingBitCount() const { return pending_bit_count_; }
  std::int32_t PendingBits() const { return pending_bits_; }
  std::int64_t OutputOffset() const { return output_offset_; }
  std::int32_t WindowLength() const { return window_length_; }
  // Window bytes that later output referenced; -1 until sealed with a reference map (or when a store does not
  // know it).
  std::int32_t ReferencedByteCount() const { return referenced_byte_count_; }
  bool IsSealed() const { return sealed_ != nullptr || store_ != nullptr; }
  bool HasRawWindow() const { return raw_ != nullptr; }
  // The deflated window of a sealed checkpoint; empty when there is none.
  std::span<const std::uint8_t> SealedWindow() const;
  const std::shared_ptr<DeflateWindowStore>& WindowStore() const { return store_; }
  std::int32_t StoreIndex() const { return store_index_; }

  // The window's bytes (inflated or copied out of the store when they are not held raw).
  std::vector<std::uint8_t> Window() const;
  // Writes the window into target[0 .. WindowLength() - 1]. A sealed window that inflates to fewer bytes is the
  // InvalidDataError "Deflate checkpoint: window blob shorter than its length."; store faults are the store's.
  void InflateWindowInto(std::span<std::uint8_t> target) const;

  // Seals a checkpoint that is not sealed yet: with `referenced` (one byte per window byte, non-zero where later
  // output copied from it) the unreferenced bytes become zero and are counted; an empty map marks none. The
  // window is then kept deflated and the raw bytes are dropped.
  void Seal(std::span<const std::uint8_t> referenced);

  // True when both take their window from the same bytes (so resuming at one after the other reuses it).
  bool SharesWindowWith(const DeflateCheckpoint& other) const;

 private:
  std::int64_t compressed_offset_;
  std::int32_t pending_bit_count_;
  std::int32_t pending_bits_;
  std::int64_t output_offset_;
  std::int32_t window_length_;
  std::int32_t referenced_byte_count_ = -1;
  std::shared_ptr<const std::vector<std::uint8_t>> raw_;
  std::shared_ptr<const std::vector<std::uint8_t>> sealed_;
  std::shared_ptr<DeflateWindowStore> store_;
  std::int32_t store_index_ = -1;
};

}  // namespace orv::viewer

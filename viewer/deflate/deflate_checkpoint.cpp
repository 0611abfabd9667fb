/*
 * Builds resume points for inflation and hands out their windows. A window sits in one of three
 * places: raw bytes right after capture, a deflated blob after Seal, or an entry of a
 * DeflateWindowStore; raw_, sealed_ and store_ tell which. InflateWindowInto handles each case,
 * and Window uses it for windows that are not raw. Seal turns a raw window into the deflated form
 * and does nothing for the other two.
 */
#include "viewer/deflate/deflate_checkpoint.h"

#include <algorithm>
#include <cstring>

#include "base/errors.h"
#include "viewer/core/raw_deflate.h"
#include "viewer/deflate/deflate_window_store.h"

namespace orv::viewer {
namespace {

// Takes 64 bits so that a vector's size is checked before it is narrowed: 4,294,967,296 would
// otherwise become 0 and pass.
void CheckWindowLength(std::int64_t length) {
  if (length < 0 || length > DeflateCheckpoint::kWindowSize) {
    throw base::ArgumentOutOfRangeError("windowLength", "Deflate checkpoint: a window is 0 to 32,768 bytes long.");
  }
}

}  // namespace

DeflateCheckpoint::DeflateCheckpoint(std::int64_t compressed_offset, std::int32_t pending_bit_count,
                                     std::int32_t pending_bits, std::int64_t output_offset,
                                     std::vector<std::uint8_t> window)
    : compressed_offset_(compressed_offset),
      pending_bit_count_(pending_bit_count),
      pending_bits_(pending_bits),
      output_offset_(output_offset),
      window_length_(0) {
  CheckWindowLength(static_cast<std::int64_t>(window.size()));
  window_length_ = static_cast<std::int32_t>(window.size());
  raw_ = std::make_shared<const std::vector<std::uint8_t>>(std::move(window));
}

DeflateCheckpoint::DeflateCheckpoint(std::int64_t compressed_offset, std::int32_t pending_bit_count,
                                     std::int32_t pending_bits, std::int64_t output_offset,
                                     std::int32_t window_length, std::shared_ptr<DeflateWindowStore> store,
                                     std::int32_t store_index, std::int32_t referenced_byte_count)
    : compressed_offset_(compressed_offset),
      pending_bit_count_(pending_bit_count),
      pending_bits_(pending_bits),
      output_offset_(output_offset),
      window_length_(window_length),
      referenced_byte_count_(referenced_byte_count),
      store_(std::move(store)),
      store_index_(store_index) {
  CheckWindowLength(window_length);
}

std::span<const std::uint8_t> DeflateCheckpoint::SealedWindow() const {
  if (sealed_ == nullptr) return {};
  return *sealed_;
}

std::vector<std::uint8_t> DeflateCheckpoint::Window() const {
  if (raw_ != nullptr) return *raw_;
  std::vector<std::uint8_t> window(static_cast<std::size_t>(window_length_));
  InflateWindowInto(window);
  return window;
}

void DeflateCheckpoint::InflateWindowInto(std::span<std::uint8_t> target) const {
  const auto length = static_cast<std::size_t>(window_length_);
  if (target.size() < length) {
    throw base::ArgumentOutOfRangeError("target", "Deflate checkpoint: the target is shorter than the window.");
  }
  if (raw_ != nullptr) {
    std::copy(raw_->begin(), raw_->end(), target.begin());
    return;
  }
  // An empty window needs neither a store entry nor a blob, so neither is looked at.
  if (length == 0) return;
  if (store_ != nullptr) {
    store_->CopyWindow(store_index_, target, window_length_);
    return;
  }
  static constexpr char kShort[] = "Deflate checkpoint: window blob shorter than its length.";
  if (sealed_ == nullptr) throw base::InvalidDataError(kShort);
  const RawDeflate::InflateResult inflated = RawDeflate::Inflate(*sealed_, length, kShort);
  // Keeps the memcpy below from reading past the inflated bytes.
  if (inflated.Bytes.size() < length) throw base::InvalidDataError(kShort);
  std::memcpy(target.data(), inflated.Bytes.data(), length);
}

void DeflateCheckpoint::Seal(std::span<const std::uint8_t> referenced) {
  if (IsSealed()) return;
  // Works on a copy, as raw_ is const and may be shared: checkpoints copied earlier keep their raw
  // bytes.
  std::vector<std::uint8_t> window = raw_ != nullptr ? *raw_ : std::vector<std::uint8_t>();
  std::int32_t count = 0;
  // A map shorter than the window leaves the rest unreferenced: the window "abcd" with the map 0,
  // 1, 0 becomes 0, 'b', 0, 0 and the count is 1.
  for (std::size_t i = 0; i < window.size(); ++i) {
    if (i < referenced.size() && referenced[i] != 0) {
      ++count;
    } else {
      window[i] = 0;
    }
  }
  referenced_byte_count_ = count;
  sealed_ = std::make_shared<const std::vector<std::uint8_t>>(RawDeflate::Compress(window));
  raw_.reset();
}

// Compares the identity of the shared bytes, not their content. A raw copy therefore stops
// matching once the original is sealed.
bool DeflateCheckpoint::SharesWindowWith(const DeflateCheckpoint& other) const {
  if (window_length_ != other.window_length_ || output_offset_ != other.output_offset_) return false;
  if (raw_ != nullptr || other.raw_ != nullptr) return raw_ == other.raw_;
  if (sealed_ != nullptr || other.sealed_ != nullptr) return sealed_ == other.sealed_;
  return store_ == other.store_ && store_index_ == other.store_index_;
}

}  // namespace orv::viewer

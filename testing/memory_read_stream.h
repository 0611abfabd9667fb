#pragma once
// An ISeekableReadStream over bytes in memory (owned, or a view of bytes that outlive it), for tests, fuzz targets
// and benchmarks of the stream readers. Counts reads and position changes, so a test can tell how often a reader
// went back to its source.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "viewer/core/seekable_read_stream.h"

namespace orv::testing {

class MemoryReadStream final : public viewer::ISeekableReadStream {
 public:
  explicit MemoryReadStream(std::vector<std::uint8_t> bytes) : owned_(std::move(bytes)), data_(owned_) {}
  explicit MemoryReadStream(std::span<const std::uint8_t> bytes) : data_(bytes) {}
  explicit MemoryReadStream(std::string_view bytes) : owned_(bytes.begin(), bytes.end()), data_(owned_) {}
  MemoryReadStream(const MemoryReadStream&) = delete;
  MemoryReadStream& operator=(const MemoryReadStream&) = delete;

  std::size_t Read(std::span<std::uint8_t> buffer) override {
    ++reads_;
    if (position_ < 0 || position_ >= static_cast<std::int64_t>(data_.size())) return 0;
    const std::size_t n = std::min(buffer.size(), data_.size() - static_cast<std::size_t>(position_));
    if (n > 0) std::memcpy(buffer.data(), data_.data() + position_, n);
    position_ += static_cast<std::int64_t>(n);
    bytes_read_ += n;
    return n;
  }
  std::int64_t Position() const override { return position_; }
  void SetPosition(std::int64_t position) override {
    ++seeks_;
    position_ = position;
  }
  std::int64_t Length() const override { return static_cast<std::int64_t>(data_.size()); }

  std::span<const std::uint8_t> Bytes() const { return data_; }
  // The owned bytes, for tests that damage them in place (never resized).
  std::vector<std::uint8_t>& OwnedBytes() { return owned_; }
  std::int64_t Reads() const { return reads_; }
  std::int64_t Seeks() const { return seeks_; }
  std::uint64_t BytesRead() const { return bytes_read_; }

 private:
  std::vector<std::uint8_t> owned_;
  std::span<const std::uint8_t> data_;
  std::int64_t position_ = 0;
  std::int64_t reads_ = 0;
  std::int64_t seeks_ = 0;
  std::uint64_t bytes_read_ = 0;
};

}  // namespace orv::testing

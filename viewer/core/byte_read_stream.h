#pragma once
// An ISeekableReadStream over bytes it owns: a part kept whole in memory, read like the part in its package, and
// the in-memory files of tests, fuzz targets and tools.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "viewer/core/seekable_read_stream.h"

namespace orv::viewer {

class ByteReadStream final : public ISeekableReadStream {
 public:
  explicit ByteReadStream(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  explicit ByteReadStream(std::string_view bytes) : bytes_(bytes.begin(), bytes.end()) {}

  std::size_t Read(std::span<std::uint8_t> buffer) override {
    const auto size = static_cast<std::int64_t>(bytes_.size());
    if (position_ < 0 || position_ >= size) return 0;
    const auto n = static_cast<std::size_t>(std::min<std::int64_t>(size - position_, static_cast<std::int64_t>(buffer.size())));
    std::memcpy(buffer.data(), bytes_.data() + position_, n);
    position_ += static_cast<std::int64_t>(n);
    return n;
  }
  std::int64_t Position() const override { return position_; }
  void SetPosition(std::int64_t position) override { position_ = position; }
  std::int64_t Length() const override { return static_cast<std::int64_t>(bytes_.size()); }
  const std::vector<std::uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::int64_t position_ = 0;
};

}  // namespace orv::viewer

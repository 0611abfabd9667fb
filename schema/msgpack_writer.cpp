#include "schema/msgpack_writer.h"

#include <algorithm>
#include <cstring>

#include <msgpack.hpp>

#include "base/utf.h"

namespace orv::schema {

// msgpack-cxx's packer writes the shortest forms; it appends through this adapter into our buffer.
struct MsgPackWriter::Packer {
  struct Sink {
    MsgPackWriter* out;
    void write(const char* data, std::size_t n) { out->Append(data, n); }
  };
  explicit Packer(MsgPackWriter* out) : sink{out}, packer(sink) {}
  Sink sink;
  msgpack::packer<Sink> packer;
};

MsgPackWriter::MsgPackWriter() : packer_(new Packer(this)) {}
MsgPackWriter::~MsgPackWriter() { delete packer_; }

inline void MsgPackWriter::Append(const void* data, std::size_t n) {
  if (n == 0) return;
  if (buffer_.size() - used_ < n) Grow(n);
  std::memcpy(buffer_.data() + used_, data, n);
  used_ += n;
}

void MsgPackWriter::Grow(std::size_t n) { buffer_.resize(std::max({buffer_.size() * 2, used_ + n, std::size_t{64}})); }

void MsgPackWriter::Nil() { packer_->packer.pack_nil(); }
void MsgPackWriter::Bool(bool v) { v ? packer_->packer.pack_true() : packer_->packer.pack_false(); }
void MsgPackWriter::Int(std::int64_t v) {
  if (v >= 0) {
    packer_->packer.pack_uint64(static_cast<std::uint64_t>(v));
  } else {
    packer_->packer.pack_int64(v);
  }
}
void MsgPackWriter::UInt(std::uint64_t v) { packer_->packer.pack_uint64(v); }
void MsgPackWriter::Double(double v) {
  // msgpack-cxx writes integral doubles as integers; the wire form here is always float 64.
  std::uint64_t bits;
  std::memcpy(&bits, &v, 8);
  std::uint8_t out[9] = {0xcb};
  for (int i = 0; i < 8; ++i) out[1 + i] = static_cast<std::uint8_t>(bits >> ((7 - i) * 8));
  Append(out, sizeof out);
}
void MsgPackWriter::Str(std::string_view v) {
  // A str must hold UTF-8: texts from files, names and client bytes that do not are repaired here, so that no
  // answer carries invalid UTF-8.
  std::string repaired;
  if (!base::IsValidUtf8(v)) {
    repaired = base::RepairUtf8(v);
    v = repaired;
  }
  Key(v);
}
void MsgPackWriter::Key(std::string_view v) {
  packer_->packer.pack_str(static_cast<std::uint32_t>(v.size()));
  packer_->packer.pack_str_body(v.data(), static_cast<std::uint32_t>(v.size()));
}
void MsgPackWriter::Bin(std::span<const std::uint8_t> v) {
  packer_->packer.pack_bin(static_cast<std::uint32_t>(v.size()));
  packer_->packer.pack_bin_body(reinterpret_cast<const char*>(v.data()), static_cast<std::uint32_t>(v.size()));
}
void MsgPackWriter::ArrayHeader(std::uint32_t n) { packer_->packer.pack_array(n); }
void MsgPackWriter::MapHeader(std::uint32_t n) { packer_->packer.pack_map(n); }
void MsgPackWriter::Ext(std::int8_t type, std::span<const std::uint8_t> data) {
  packer_->packer.pack_ext(data.size(), type);
  packer_->packer.pack_ext_body(reinterpret_cast<const char*>(data.data()), static_cast<std::uint32_t>(data.size()));
}
void MsgPackWriter::Raw(std::span<const std::uint8_t> bytes) { Append(bytes.data(), bytes.size()); }

}  // namespace orv::schema

#pragma once
// The shared encoding functions: every result record goes out through Ser or SerList, every argument
// record comes in through De.
#include <algorithm>
#include <span>
#include <vector>

#include "schema/codec.h"

namespace orv::schema {

struct MsgPack {
  static constexpr std::size_t kSizeHintLimit = 1u << 20;

  template <class T>
  static Bytes Ser(const T& value) {
    // Answers of one kind tend to be of one size: room for the last one's at once, so that a large answer is
    // not copied again and again as its buffer grows.
    static thread_local std::size_t last_size = 0;
    MsgPackWriter w;
    w.Reserve(std::min<std::size_t>(last_size, kSizeHintLimit));
    WriteValue(w, value);
    last_size = w.Data().size();
    return w.Take();
  }

  template <class T>
  static Bytes SerList(const std::vector<T>& list) {
    return Ser(list);
  }

  // Decodes one T; absent or empty bytes, or a nil, give a new T with its defaults. Bytes after the
  // first value are not read. Throws MsgPackError on malformed input.
  template <class T>
  static T De(std::span<const std::uint8_t> bytes) {
    T value{};
    if (bytes.empty()) return value;
    MsgPackReader r(bytes);
    if (r.TryReadNil()) return value;
    ReadValue(r, value);
    return value;
  }
  template <class T>
  static T De(const Bytes& bytes) {
    return De<T>(std::span<const std::uint8_t>(bytes));
  }
  template <class T>
  static T De(const std::optional<Bytes>& bytes) {
    if (!bytes) return T{};
    return De<T>(std::span<const std::uint8_t>(*bytes));
  }
};

}  // namespace orv::schema

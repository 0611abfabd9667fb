#pragma once
// Encoders and decoders of every wire type, derived for records from their ORV_RECORD declaration.
//
// Wire rules: every key of a record is written every time, in declaration order, integers in their
// shortest form, a float always as float 64. Reading matches keys exactly (byte for byte), skips
// unknown keys with everything under them, keeps defaults for missing keys and the later value of a
// repeated key. A nil reads as "no value" for texts, byte arrays, lists, nested records and optional
// integers (an empty std::string or vector where the member is not optional), and fails for numbers,
// flags, times and enumerations.
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "schema/msgpack_reader.h"
#include "schema/msgpack_writer.h"
#include "schema/record.h"
#include "schema/value.h"

namespace orv::schema {

template <class T, class Enable = void>
struct Codec;  // Write(MsgPackWriter&, const T&); Read(MsgPackReader&, T&)

template <class T>
void WriteValue(MsgPackWriter& w, const T& v) {
  Codec<T>::Write(w, v);
}
template <class T>
void ReadValue(MsgPackReader& r, T& v) {
  Codec<T>::Read(r, v);
}

template <>
struct Codec<bool> {
  static void Write(MsgPackWriter& w, bool v) { w.Bool(v); }
  static void Read(MsgPackReader& r, bool& v) { v = r.ReadBool(); }
};
template <>
struct Codec<std::int32_t> {
  static void Write(MsgPackWriter& w, std::int32_t v) { w.Int(v); }
  static void Read(MsgPackReader& r, std::int32_t& v) { v = r.ReadInt32(); }
};
template <>
struct Codec<std::int64_t> {
  static void Write(MsgPackWriter& w, std::int64_t v) { w.Int(v); }
  static void Read(MsgPackReader& r, std::int64_t& v) { v = r.ReadInt64(); }
};
template <>
struct Codec<double> {
  static void Write(MsgPackWriter& w, double v) { w.Double(v); }
  static void Read(MsgPackReader& r, double& v) { v = r.ReadDouble(); }
};
template <>
struct Codec<std::string> {
  static void Write(MsgPackWriter& w, const std::string& v) { w.Str(v); }
  static void Read(MsgPackReader& r, std::string& v) {
    if (r.TryReadNil()) {
      v.clear();
      return;
    }
    v = std::string(r.ReadStr());
  }
};
template <>
struct Codec<Bytes> {
  static void Write(MsgPackWriter& w, const Bytes& v) { w.Bin(v); }
  static void Read(MsgPackReader& r, Bytes& v) {
    if (r.TryReadNil()) {
      v.clear();
      return;
    }
    auto s = r.ReadBinOrStr();
    v.assign(s.begin(), s.end());
  }
};
template <>
struct Codec<Timestamp> {
  static void Write(MsgPackWriter& w, const Timestamp& v);
  static void Read(MsgPackReader& r, Timestamp& v);
};
template <>
struct Codec<Value> {
  static void Write(MsgPackWriter& w, const Value& v);
  static void Read(MsgPackReader& r, Value& v);
};
template <>
struct Codec<ValueTable> {
  static void Write(MsgPackWriter& w, const ValueTable& v);
  static void Read(MsgPackReader& r, ValueTable& v);
};

template <class E>
struct Codec<E, std::enable_if_t<std::is_enum_v<E>>> {
  static void Write(MsgPackWriter& w, E v) { w.Int(static_cast<std::int64_t>(v)); }
  static void Read(MsgPackReader& r, E& v) { v = static_cast<E>(r.ReadInt32()); }
};

template <class T>
struct Codec<std::optional<T>> {
  static void Write(MsgPackWriter& w, const std::optional<T>& v) {
    if (v) {
      WriteValue(w, *v);
    } else {
      w.Nil();
    }
  }
  static void Read(MsgPackReader& r, std::optional<T>& v) {
    if (r.TryReadNil()) {
      v.reset();
      return;
    }
    T inner{};
    ReadValue(r, inner);
    v = std::move(inner);
  }
};

template <class T>
struct Codec<std::vector<T>, std::enable_if_t<!std::is_same_v<T, std::uint8_t>>> {
  static void Write(MsgPackWriter& w, const std::vector<T>& v) {
    w.ArrayHeader(static_cast<std::uint32_t>(v.size()));
    for (const auto& e : v) WriteValue(w, e);
  }
  static void Read(MsgPackReader& r, std::vector<T>& v) {
    v.clear();
    if (r.TryReadNil()) return;
    const std::uint32_t n = r.ReadArrayHeader();
    v.reserve(n);
    for (std::uint32_t i = 0; i < n; ++i) {
      T e{};
      ReadValue(r, e);
      v.push_back(std::move(e));
    }
    r.LeaveContainer();
  }
};

// A map with string keys (a string-to-value table of a service record).
template <class T>
struct Codec<std::map<std::string, T>> {
  static void Write(MsgPackWriter& w, const std::map<std::string, T>& v) {
    w.MapHeader(static_cast<std::uint32_t>(v.size()));
    for (const auto& [k, e] : v) {
      w.Str(k);
      WriteValue(w, e);
    }
  }
  static void Read(MsgPackReader& r, std::map<std::string, T>& v) {
    v.clear();
    if (r.TryReadNil()) return;
    const std::uint32_t n = r.ReadMapHeader();
    for (std::uint32_t i = 0; i < n; ++i) {
      std::string k(r.ReadStr());
      ReadValue(r, v[k]);
    }
    r.LeaveContainer();
  }
};

namespace detail {

template <class T, class Tuple, std::size_t... I>
bool ReadMatchingField(MsgPackReader& r, T& rec, std::string_view key, const Tuple& fields,
                       std::index_sequence<I...>) {
  bool matched = false;
  // Keys are compared by length first, then bytes; the first field with that name takes the value.
  (void)((std::get<I>(fields).key.size() == key.size() && std::get<I>(fields).key == key
              ? (ReadValue(r, rec.*(std::get<I>(fields).member)), matched = true)
              : false) ||
         ...);
  return matched;
}

}  // namespace detail

template <Record T>
struct Codec<T> {
  static void Write(MsgPackWriter& w, const T& rec) {
    constexpr auto fields = T::orv_fields();
    w.MapHeader(static_cast<std::uint32_t>(std::tuple_size_v<decltype(fields)>));
    std::apply(
        [&](const auto&... f) {
          ((w.Key(f.key), WriteValue(w, rec.*(f.member))), ...);
        },
        fields);
  }
  static void Read(MsgPackReader& r, T& rec) {
    static constexpr auto fields = T::orv_fields();
    if (r.TryReadNil()) {  // a nil record where a value is held reads as the defaults
      rec = T{};
      return;
    }
    constexpr std::size_t count = std::tuple_size_v<std::remove_const_t<decltype(fields)>>;
    const std::uint32_t n = r.ReadMapHeader();
    rec = T{};
    for (std::uint32_t i = 0; i < n; ++i) {
      std::string_view key;
      if (!r.TryReadNil()) {
        if (r.PeekType() != MsgType::Str) throw MsgPackError("MessagePack: a record key that is not a string");
        key = r.ReadStr();
      } else {
        // a nil key matches nothing
        r.Skip();
        continue;
      }
      if (!detail::ReadMatchingField(r, rec, key, fields, std::make_index_sequence<count>{})) r.Skip();
    }
    r.LeaveContainer();
  }
};

}  // namespace orv::schema

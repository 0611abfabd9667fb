/*
 * Converts timestamps, untyped values and string-keyed tables to and from MessagePack. The untyped
 * codec dispatches on the held alternative when writing and on the peeked wire type when reading,
 * and calls itself for array elements, map keys and map values. It hands timestamps to their own
 * codec, and the table codec hands it each cell. Readers consume exactly one value from the shared
 * reader, so calls must follow wire order.
 */
#include "schema/codec.h"

#include <chrono>

namespace orv::schema {

Timestamp Timestamp::Now() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  Timestamp t;
  // Splits the nanosecond count: 1,500,000,000 gives 1 second and 500,000,000 nanoseconds.
  t.Seconds = ns / 1'000'000'000;
  t.Nanoseconds = static_cast<std::uint32_t>(ns % 1'000'000'000);
  return t;
}

void Codec<Timestamp>::Write(MsgPackWriter& w, const Timestamp& v) {
  std::uint8_t buf[12];
  // Stores the low n bytes of x with the highest first, filling from the end: put(0, 300, 4) gives
  // 00 00 01 2c.
  const auto put = [&buf](int at, std::uint64_t x, int n) {
    for (int i = n - 1; i >= 0; --i) {
      buf[at + i] = static_cast<std::uint8_t>(x & 0xff);
      x >>= 8;
    }
  };
  // Picks the smallest form that holds the value. Seconds below 2^32 with no nanoseconds take 4
  // bytes, other seconds below 2^34 take 8, and negative or larger seconds take 12. The sign is
  // tested first because the shorter forms are unsigned.
  if (v.Seconds >= 0 && (v.Seconds >> 34) == 0) {
    if (v.Nanoseconds == 0 && (v.Seconds >> 32) == 0) {
      put(0, static_cast<std::uint64_t>(v.Seconds), 4);
      w.Ext(-1, {buf, 4});
    } else {
      // Nanoseconds fill the upper 30 bits and seconds the lower 34, so 1 s and 1 ns become 2^34 +
      // 1.
      put(0, (static_cast<std::uint64_t>(v.Nanoseconds) << 34) | static_cast<std::uint64_t>(v.Seconds), 8);
      w.Ext(-1, {buf, 8});
    }
    return;
  }
  put(0, v.Nanoseconds, 4);
  put(4, static_cast<std::uint64_t>(v.Seconds), 8);
  w.Ext(-1, {buf, 12});
}

void Codec<Timestamp>::Read(MsgPackReader& r, Timestamp& v) {
  const ExtValue ext = r.ReadExt();
  // Does no bounds check itself; each call below sits in a branch that has already fixed the data
  // length.
  const auto get = [&ext](int at, int n) {
    std::uint64_t x = 0;
    for (int i = 0; i < n; ++i) x = (x << 8) | ext.data[at + i];
    return x;
  };
  if (ext.type != -1) throw MsgPackError("MessagePack: an extension that is not a timestamp");
  if (ext.data.size() == 4) {
    v.Seconds = static_cast<std::int64_t>(get(0, 4));
    v.Nanoseconds = 0;
  } else if (ext.data.size() == 8) {
    const std::uint64_t x = get(0, 8);
    v.Nanoseconds = static_cast<std::uint32_t>(x >> 34);
    v.Seconds = static_cast<std::int64_t>(x & ((std::uint64_t{1} << 34) - 1));
  } else if (ext.data.size() == 12) {
    v.Nanoseconds = static_cast<std::uint32_t>(get(0, 4));
    v.Seconds = static_cast<std::int64_t>(get(4, 8));
  } else {
    throw MsgPackError("MessagePack: a timestamp of " + std::to_string(ext.data.size()) + " bytes");
  }
  // The 30-bit and 32-bit fields can hold more than 999,999,999, so the range is checked for each
  // form. By then v has already been overwritten.
  if (v.Nanoseconds >= 1'000'000'000) throw MsgPackError("MessagePack: timestamp nanoseconds out of range");
}

void Codec<Value>::Write(MsgPackWriter& w, const Value& value) {
  std::visit(
      [&w](const auto& x) {
        using X = std::decay_t<decltype(x)>;
        // The chain has no final else: a new alternative of the variant needs a branch here, or it
        // would write nothing and leave its container an element short.
        if constexpr (std::is_same_v<X, std::monostate>) {
          w.Nil();
        } else if constexpr (std::is_same_v<X, bool>) {
          w.Bool(x);
        } else if constexpr (std::is_same_v<X, std::int64_t>) {
          w.Int(x);
        } else if constexpr (std::is_same_v<X, std::uint64_t>) {
          w.UInt(x);
        } else if constexpr (std::is_same_v<X, double>) {
          w.Double(x);
        } else if constexpr (std::is_same_v<X, std::string>) {
          w.Str(x);
        } else if constexpr (std::is_same_v<X, Bytes>) {
          w.Bin(x);
        } else if constexpr (std::is_same_v<X, ValueArray>) {
          w.ArrayHeader(static_cast<std::uint32_t>(x.size()));
          for (const auto& e : x) Write(w, e);
        } else if constexpr (std::is_same_v<X, ValueMap>) {
          w.MapHeader(static_cast<std::uint32_t>(x.size()));
          // Keys are full values too, not just strings, and are written in the order held.
          for (const auto& [k, e] : x) {
            Write(w, k);
            Write(w, e);
          }
        } else if constexpr (std::is_same_v<X, Timestamp>) {
          Codec<Timestamp>::Write(w, x);
        }
      },
      value.v);
}

void Codec<Value>::Read(MsgPackReader& r, Value& value) {
  switch (r.PeekType()) {
    case MsgType::Nil:
      r.TryReadNil();
      value = Value();
      return;
    case MsgType::Bool:
      value = Value(r.ReadBool());
      return;
    case MsgType::Int: {
      std::int64_t s;
      std::uint64_t u;
      bool is_unsigned;
      r.ReadAnyInt(s, u, is_unsigned);
      // Only values above INT64_MAX stay unsigned, such as 9223372036854775808. A uint64 of 5
      // therefore comes back as an int64 of 5.
      if (is_unsigned && u > static_cast<std::uint64_t>(INT64_MAX)) {
        value = Value(u);
      } else {
        value = Value(s);
      }
      return;
    }
    case MsgType::Float:
      value = Value(r.ReadDouble());
      return;
    case MsgType::Str:
      value = Value(std::string(r.ReadStr()));
      return;
    case MsgType::Bin: {
      auto b = r.ReadBin();
      value = Value(Bytes(b.begin(), b.end()));
      return;
    }
    case MsgType::Ext: {
      // The type is read from a copy, so r still stands before the extension when the chosen
      // branch reads it whole.
      MsgPackReader probe = r;
      const ExtValue ext = probe.ReadExt();
      if (ext.type == -1) {
        Timestamp t;
        Codec<Timestamp>::Read(r, t);
        value.v = t;
      } else {
        auto e = r.ReadExt();
        // Other extensions keep their bytes but lose their type number, so writing the value again
        // produces a bin.
        value = Value(Bytes(e.data.begin(), e.data.end()));
      }
      return;
    }
    case MsgType::Array: {
      const std::uint32_t n = r.ReadArrayHeader();
      ValueArray a;
      a.reserve(n);
      for (std::uint32_t i = 0; i < n; ++i) {
        Value e;
        Read(r, e);
        a.push_back(std::move(e));
      }
      // Pairs with the header read above and comes only after all n elements are consumed; the map
      // branch follows the same order.
      r.LeaveContainer();
      value = Value(std::move(a));
      return;
    }
    case MsgType::Map: {
      const std::uint32_t n = r.ReadMapHeader();
      ValueMap m;
      m.reserve(n);
      for (std::uint32_t i = 0; i < n; ++i) {
        Value k, e;
        Read(r, k);
        Read(r, e);
        // Pairs are appended as they arrive, so wire order and repeated keys are both kept.
        m.emplace_back(std::move(k), std::move(e));
      }
      r.LeaveContainer();
      value = Value(std::move(m));
      return;
    }
  }
}

void Codec<ValueTable>::Write(MsgPackWriter& w, const ValueTable& t) {
  w.MapHeader(static_cast<std::uint32_t>(t.size()));
  for (const auto& [k, v] : t) {
    w.Str(k);
    Codec<Value>::Write(w, v);
  }
}

void Codec<ValueTable>::Read(MsgPackReader& r, ValueTable& t) {
  // Cleared before the nil test, so a nil yields an empty table and old rows never mix with new
  // ones.
  t.clear();
  if (r.TryReadNil()) return;
  const std::uint32_t n = r.ReadMapHeader();
  for (std::uint32_t i = 0; i < n; ++i) {
    // Unlike the keys of an untyped map, a table key must be a string. Repeated keys stay as
    // separate rows.
    std::string k(r.ReadStr());
    Value v;
    Codec<Value>::Read(r, v);
    t.emplace_back(std::move(k), std::move(v));
  }
  r.LeaveContainer();
}

}  // namespace orv::schema

#pragma once
// An untyped MessagePack value: the parameters and rows of client SQL, and generic printing.
#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "schema/record.h"

namespace orv::schema {

struct Value;
using ValueArray = std::vector<Value>;
using ValueMap = std::vector<std::pair<Value, Value>>;  // in wire order; keys of any type

struct Value {
  // Integers keep their sign class: std::int64_t for negative values or values that fit, std::uint64_t above.
  std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string, Bytes, ValueArray, ValueMap,
               Timestamp>
      v;

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : v(b) {}
  Value(int i) : v(static_cast<std::int64_t>(i)) {}
  Value(std::int64_t i) : v(i) {}
  Value(std::uint64_t i) : v(i) {}
  Value(double d) : v(d) {}
  Value(std::string s) : v(std::move(s)) {}
  Value(const char* s) : v(std::string(s)) {}
  Value(Bytes b) : v(std::move(b)) {}
  Value(ValueArray a) : v(std::move(a)) {}
  Value(ValueMap m) : v(std::move(m)) {}

  bool IsNil() const { return std::holds_alternative<std::monostate>(v); }
  bool operator==(const Value&) const = default;
};

// A table of str keys to untyped values (one row of client SQL).
using ValueTable = std::vector<std::pair<std::string, Value>>;

}  // namespace orv::schema

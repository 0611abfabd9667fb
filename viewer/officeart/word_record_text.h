#pragma once
// The diagnostic text of the shape records: "Name { Member = value, ... }" with members in declaration order,
// "null" for an absent value, lists in brackets and byte arrays as hex pairs.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "viewer/core/word_number_text.h"
#include "viewer/html/word_point.h"

namespace orv::viewer {

class WordRecordText {
 public:
  explicit WordRecordText(std::string_view name) : text_(name) { text_ += " {"; }

  WordRecordText& Add(std::string_view member, std::string_view value) { return Raw(member, std::string(value)); }
  WordRecordText& Add(std::string_view member, const char* value) { return Add(member, std::string_view(value)); }
  WordRecordText& Add(std::string_view member, const std::string& value) { return Raw(member, value); }
  WordRecordText& Add(std::string_view member, double value) { return Raw(member, Of(value)); }
  WordRecordText& Add(std::string_view member, bool value) { return Raw(member, value ? "true" : "false"); }
  WordRecordText& Add(std::string_view member, std::int32_t value) { return Raw(member, std::to_string(value)); }
  WordRecordText& Add(std::string_view member, const std::vector<std::uint8_t>& bytes);
  WordRecordText& Add(std::string_view member, const std::vector<double>& values);
  WordRecordText& Add(std::string_view member, const std::vector<WordPoint>& points) {
    return Raw(member, Of(points));
  }
  WordRecordText& Add(std::string_view member, const std::vector<std::vector<WordPoint>>& polygons);
  template <typename T>
  WordRecordText& Add(std::string_view member, const std::optional<T>& value) {
    if (!value) return Raw(member, "null");
    return Add(member, *value);
  }
  // A record member or a list of records: each element's own ToString.
  template <typename T>
    requires requires(const T& t) { t.ToString(); }
  WordRecordText& Add(std::string_view member, const T& value) {
    return Raw(member, value.ToString());
  }
  template <typename T>
    requires requires(const T& t) { t.ToString(); }
  WordRecordText& Add(std::string_view member, const std::vector<T>& values) {
    std::string list = "[";
    for (std::size_t i = 0; i < values.size(); ++i) list += (i ? ", " : "") + values[i].ToString();
    return Raw(member, list + "]");
  }
  // An enumeration by the names of its values 0, 1, ...; a value without a name is written as its number.
  template <typename E>
    requires std::is_enum_v<E>
  WordRecordText& Add(std::string_view member, E value, std::initializer_list<std::pair<int, const char*>> names) {
    const int v = static_cast<int>(value);
    for (const auto& [number, name] : names) {
      if (number == v) return Raw(member, name);
    }
    return Raw(member, std::to_string(v));
  }
  WordRecordText& Raw(std::string_view member, const std::string& value);

  std::string Text() const { return text_ + (first_ ? "}" : " }"); }

  static std::string Of(double value) { return WordNumberText::Fixed(value, 15); }
  static std::string Of(const std::vector<WordPoint>& points);

 private:
  std::string text_;
  bool first_ = true;
};

}  // namespace orv::viewer

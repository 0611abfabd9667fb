/*
 * Builds one line of text for a record by appending members in call order. The Add overloads turn
 * a value into text and end in Raw, which alone writes to the buffer after the constructor.
 */
#include "viewer/officeart/word_record_text.h"

namespace orv::viewer {

// Values are inserted without quoting or escaping. The first member follows the brace with a
// space, later ones a comma.
WordRecordText& WordRecordText::Raw(std::string_view member, const std::string& value) {
  text_ += first_ ? " " : ", ";
  first_ = false;
  text_ += member;
  text_ += " = ";
  text_ += value;
  return *this;
}

WordRecordText& WordRecordText::Add(std::string_view member, const std::vector<std::uint8_t>& bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string list = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) list += ' ';
    // High half first, so byte 10 prints as 0A.
    list += kHex[bytes[i] >> 4];
    list += kHex[bytes[i] & 15];
  }
  return Raw(member, list + "]");
}

WordRecordText& WordRecordText::Add(std::string_view member, const std::vector<double>& values) {
  std::string list = "[";
  for (std::size_t i = 0; i < values.size(); ++i) list += (i ? ", " : "") + Of(values[i]);
  return Raw(member, list + "]");
}

WordRecordText& WordRecordText::Add(std::string_view member, const std::vector<std::vector<WordPoint>>& polygons) {
  std::string list = "[";
  for (std::size_t i = 0; i < polygons.size(); ++i) list += (i ? ", " : "") + Of(polygons[i]);
  return Raw(member, list + "]");
}

std::string WordRecordText::Of(const std::vector<WordPoint>& points) {
  std::string list = "[";
  for (std::size_t i = 0; i < points.size(); ++i) {
    list += (i ? ", (" : "(") + Of(points[i].X) + ", " + Of(points[i].Y) + ")";
  }
  return list + "]";
}

}  // namespace orv::viewer

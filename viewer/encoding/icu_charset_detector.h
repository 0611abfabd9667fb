#pragma once
// A second, independent set of 28 charset recognizers (Unicode, single-byte n-gram, multi-byte and ISO-2022
// ones, the EBCDIC Hebrew and Arabic ones always on) that the text-encoding detector asks for second opinions.
#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <vector>

namespace orv::viewer {

struct IcuCharsetMatch {
  std::string Name;
  std::string Language;  // ISO 639 code; empty when the recognizer names none
  int32_t Confidence = 0;

  bool operator==(const IcuCharsetMatch&) const = default;
  // "name/language/confidence".
  std::string ToString() const;
};

std::ostream& operator<<(std::ostream& out, const IcuCharsetMatch& match);

class IcuCharsetDetector {
 public:
  // Every recognizer's positive match, highest confidence first; equal confidences keep the recognizers' order.
  static std::vector<IcuCharsetMatch> DetectAll(std::span<const uint8_t> bytes);
};

}  // namespace orv::viewer

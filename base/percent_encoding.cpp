/*
 * Encodes text byte by byte, so a multi-byte UTF-8 character becomes several escapes: "é" gives
 * "%C3%A9".
 */
#include "base/percent_encoding.h"

namespace orv::base {

std::string PercentEncode(std::string_view text, std::string_view also_keep) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    // Unsigned, or bytes from 0x80 up could give a negative index into kHex.
    const auto c = static_cast<unsigned char>(ch);
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '_' || c == '.' || c == '~';
    // A zero byte is encoded even when also_keep contains it.
    if (unreserved || (c != 0 && also_keep.find(ch) != std::string_view::npos)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

}  // namespace orv::base

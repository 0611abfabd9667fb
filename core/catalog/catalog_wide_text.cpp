/*
 * Moves text between UTF-16 and Lucene's one-code-point-per-wchar_t strings, with the UTF-8
 * versions going through UTF-16; both directions share one filter, so a bad code unit drops out
 * and the rest of the text survives.
 */
#include "core/catalog/catalog_wide_text.h"

#include "base/utf.h"

namespace orv::catalog {
namespace {

bool Keep(char32_t c) { return c != 0xFFFE && c != 0xFFFF && !(c >= 0xD800 && c <= 0xDFFF) && c <= 0x10FFFF; }

}  // namespace

std::wstring ToWide(std::u16string_view text) {
  std::wstring out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    // A lead and its trail become one code point: D83D DE00 gives 10000 + F400 + 200 = 1F600 in
    // hex. A lone half keeps its own value and fails Keep below.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    if (Keep(c)) out.push_back(static_cast<wchar_t>(c));
  }
  return out;
}

std::wstring ToWideFromUtf8(std::string_view utf8) { return ToWide(base::Utf8ToUtf16(utf8)); }

std::u16string FromWide(std::wstring_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (wchar_t w : text) {
    auto c = static_cast<char32_t>(w);
    if (!Keep(c)) continue;
    if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

std::string Utf8FromWide(std::wstring_view text) { return base::Utf16ToUtf8(FromWide(text)); }

}  // namespace orv::catalog

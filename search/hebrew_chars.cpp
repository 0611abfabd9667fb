#include "search/hebrew_chars.h"

#include <array>

namespace orv::search {
namespace {

struct Folding {
  bool has = false;
  std::u16string_view text;
};

constexpr Folding F(std::u16string_view text) { return Folding{true, text}; }
constexpr Folding kNone{};

// U+FB1D..U+FB4F. Canonical decompositions; the wide letters and the alef-lamed ligature take their compatibility
// decomposition. U+FB1E folds to nothing, and U+FB29 stays: its compatibility form is a plus sign.
constexpr std::array<Folding, 0x33> kFoldings = {
    F(u"\u05D9\u05B4"),  // FB1D
    F(u""),              // FB1E
    F(u"\u05F2\u05B7"),  // FB1F
    F(u"\u05E2"), F(u"\u05D0"), F(u"\u05D3"), F(u"\u05D4"), F(u"\u05DB"),
    F(u"\u05DC"), F(u"\u05DD"), F(u"\u05E8"), F(u"\u05EA"),  // FB20..FB28
    kNone,                                                   // FB29
    F(u"\u05E9\u05C1"), F(u"\u05E9\u05C2"),                  // FB2A, FB2B
    F(u"\u05E9\u05BC\u05C1"), F(u"\u05E9\u05BC\u05C2"),      // FB2C, FB2D
    F(u"\u05D0\u05B7"), F(u"\u05D0\u05B8"),                  // FB2E, FB2F
    F(u"\u05D0\u05BC"), F(u"\u05D1\u05BC"), F(u"\u05D2\u05BC"), F(u"\u05D3\u05BC"),  // FB30..FB33
    F(u"\u05D4\u05BC"), F(u"\u05D5\u05BC"), F(u"\u05D6\u05BC"), kNone,               // FB34..FB37
    F(u"\u05D8\u05BC"), F(u"\u05D9\u05BC"), F(u"\u05DA\u05BC"), F(u"\u05DB\u05BC"),  // FB38..FB3B
    F(u"\u05DC\u05BC"), kNone, F(u"\u05DE\u05BC"), kNone,                            // FB3C..FB3F
    F(u"\u05E0\u05BC"), F(u"\u05E1\u05BC"), kNone, F(u"\u05E3\u05BC"),               // FB40..FB43
    F(u"\u05E4\u05BC"), kNone, F(u"\u05E6\u05BC"), F(u"\u05E7\u05BC"),               // FB44..FB47
    F(u"\u05E8\u05BC"), F(u"\u05E9\u05BC"), F(u"\u05EA\u05BC"),                      // FB48..FB4A
    F(u"\u05D5\u05B9"),                                                              // FB4B
    F(u"\u05D1\u05BF"), F(u"\u05DB\u05BF"), F(u"\u05E4\u05BF"),                      // FB4C..FB4E
    F(u"\u05D0\u05DC"),                                                              // FB4F
};

}  // namespace

void HebrewChars::AppendLower(std::u16string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char16_t>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c));
    return;
  }
  // Hebrew (the bulk of the text) and everything below the first mapped code point need no lookup.
  if (c >= 0xC0 && !(c >= 0x0590 && c <= 0x05FF)) {
    const auto keys = UnicodeTables::LowerKeys();
    const auto it = std::lower_bound(keys.begin(), keys.end(), c);
    if (it != keys.end() && *it == c) {
      out.append(UnicodeTables::LowerValues()[static_cast<std::size_t>(it - keys.begin())]);
      return;
    }
  }
  if (c >= 0x10000) {
    const char32_t v = c - 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
  } else {
    out.push_back(static_cast<char16_t>(c));
  }
}

std::optional<std::u16string_view> HebrewChars::FoldPresentationForm(char32_t c) {
  if (c < 0xFB1D || c > 0xFB4F) return std::nullopt;
  const Folding& f = kFoldings[c - 0xFB1D];
  if (!f.has) return std::nullopt;
  return f.text;
}

}  // namespace orv::search

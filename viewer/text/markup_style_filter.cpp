/*
 * Decides on a normalised copy of the CSS and hands back the original text. Declarations cuts its
 * input at semicolons, trims each piece and tests the piece's normalised form, while LoadsContent
 * runs the loader test alone over a whole text. The normalised form is not fit for output, as its
 * white space and letter case are gone.
 */
#include "viewer/text/markup_style_filter.h"

#include <vector>

#include "base/utf_append.h"

namespace orv::viewer {
namespace {

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

void AppendCodePoint(std::string& out, std::uint32_t cp) {
  // Zero, surrogates and values above 0x10FFFF are no usable characters and become U+FFFD.
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  base::AppendCodePoint(out, cp);
}

bool IsCssSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// The CSS text as a browser's tokenizer sees its characters: escapes decoded, then comments and white space
// removed and ASCII letters lower-cased, for a substring test only.
std::string Normalise(std::string_view css) {
  std::string decoded;
  decoded.reserve(css.size());
  for (std::size_t i = 0; i < css.size(); ++i) {
    const char c = css[i];
    if (c != '\\') {
      decoded.push_back(c);
      continue;
    }
    if (i + 1 >= css.size()) break;
    if (IsHex(css[i + 1])) {
      std::uint32_t cp = 0;
      std::size_t k = i + 1;
      // An escape has at most six hex digits, and one white-space character after them belongs to
      // it. In "u\72l(" the digits 7 and 2 give 0x72, "r", and the "l" ends the escape.
      for (; k < css.size() && k < i + 7 && IsHex(css[k]); ++k) {
        const char h = css[k];
        // Setting bit 0x20 folds A-F onto a-f, so "B" and "b" both give 11.
        cp = cp * 16 + static_cast<std::uint32_t>(h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10);
      }
      if (k < css.size() && IsCssSpace(css[k])) ++k;
      AppendCodePoint(decoded, cp);
      // The loop's own increment then lands on k, the first character after the escape.
      i = k - 1;
    } else if (css[i + 1] == '\n' || css[i + 1] == '\r' || css[i + 1] == '\f') {
      ++i;  // a line continuation
    } else {
      decoded.push_back(css[++i]);
    }
  }
  std::string out;
  out.reserve(decoded.size());
  for (std::size_t i = 0; i < decoded.size(); ++i) {
    if (decoded[i] == '/' && i + 1 < decoded.size() && decoded[i + 1] == '*') {
      const std::size_t end = decoded.find("*/", i + 2);
      if (end == std::string::npos) break;
      i = end + 1;
      continue;
    }
    const char c = decoded[i];
    if (IsCssSpace(c)) continue;
    out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return out;
}

bool HoldsLoader(const std::string& normalised) {
  // The names must be lower case and without spaces to match normalised text. As substrings they
  // also catch prefixed forms such as "-webkit-image-set(".
  for (const char* f : {"url(", "image(", "image-set(", "expression(", "-moz-binding"}) {
    if (normalised.find(f) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

bool MarkupStyleFilter::LoadsContent(std::string_view css) { return HoldsLoader(Normalise(css)); }

std::string MarkupStyleFilter::Declarations(std::string_view declarations) {
  std::string kept;
  std::size_t start = 0;
  // A start equal to the size is the empty piece after a last ";". The piece that reaches the end
  // sets start to size + 1, which ends the loop.
  while (start <= declarations.size()) {
    std::size_t end = declarations.find(';', start);
    if (end == std::string_view::npos) end = declarations.size();
    std::string_view d = declarations.substr(start, end - start);
    start = end + 1;
    while (!d.empty() && IsCssSpace(d.front())) d.remove_prefix(1);
    while (!d.empty() && IsCssSpace(d.back())) d.remove_suffix(1);
    if (d.empty()) continue;
    const std::string n = Normalise(d);
    if (n.empty() || HoldsLoader(n)) continue;
    // The property must stand at the very start, so "background-position:" is not taken for it; 9
    // is the length of "position:", where the value begins.
    if (n.rfind("position:", 0) == 0 &&
        (n.find("fixed", 9) != std::string::npos || n.find("sticky", 9) != std::string::npos)) {
      continue;
    }
    if (!kept.empty()) kept.push_back(';');
    kept.append(d);
  }
  return kept;
}

}  // namespace orv::viewer

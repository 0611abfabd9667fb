/*
 * Encodes text for HTML content and quoted attributes, and turns font and highlight names into CSS
 * values. AppendEncoded is the core: Encode wraps it, and AppendOpenTag sends class and style
 * values through it. JoinParagraphPart later edits such a finished tag by searching for plain
 * quotes and '>', which works only because encoded values contain neither. For fonts,
 * CssFontFamily takes its list from FontNames, which splits the text and cleans each piece with
 * CssFontName. Nothing is kept between calls.
 */
#include "viewer/html/word_html_text.h"

#include <algorithm>
#include <cstdint>

#include "base/utf.h"

namespace orv::viewer {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Every non-ASCII byte counts, so that the caller checks the sequence it starts before copying it.
bool NeedsAttention(unsigned char c) {
  return c >= 0x80 || c == '&' || c == '<' || c == '>' || c == '"' || c == '\'';
}

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of a well-formed UTF-8 sequence at text[i] of a character from U+0100 to U+FFFF (not a surrogate),
// which goes on as it is; 0 for anything else.
std::size_t PlainSequence(std::string_view text, std::size_t i) {
  // Reads without a bounds check, so each use for a later byte must come after a test of the
  // text's size.
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
  const unsigned char lead = b(0);
  // C4 80 is U+0100 and DF BF is U+07FF. The leads C2 and C3 are left out because characters below
  // U+0100 take the slower path in AppendEncoded.
  if (lead >= 0xC4 && lead <= 0xDF) return i + 1 < text.size() && IsContinuation(b(1)) ? 2 : 0;
  if (lead < 0xE0 || lead > 0xEF || i + 2 >= text.size() || !IsContinuation(b(1)) || !IsContinuation(b(2))) return 0;
  // The smallest character that needs three bytes is U+0800, written E0 A0 80.
  if (lead == 0xE0 && b(1) < 0xA0) return 0;  // overlong
  // ED A0 80 would be U+D800, the first surrogate.
  if (lead == 0xED && b(1) >= 0xA0) return 0;  // a surrogate
  return 3;
}

void AppendDecimalReference(std::string& out, std::int32_t code_point) {
  out += "&#";
  out += std::to_string(code_point);
  out += ';';
}

char LowerAsciiChar(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

// Alternates between copying the longest stretch that needs no change and handling the one
// character that stopped it. For example, "a<é" becomes "a&lt;&#233;". The result suits both
// single-quoted and double-quoted attributes, since both quotes are replaced.
void WordHtmlText::AppendEncoded(std::string& out, std::string_view text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    // Plain ASCII and the letters of most scripts (Hebrew among them) go on in one piece.
    std::size_t plain = i;
    while (plain < n) {
      const auto c = static_cast<unsigned char>(text[plain]);
      if (!NeedsAttention(c)) {
        ++plain;
      } else if (const std::size_t length = c >= 0xC4 ? PlainSequence(text, plain) : 0) {
        plain += length;
      } else {
        break;
      }
    }
    out.append(text, i, plain - i);
    i = plain;
    if (i >= n) break;
    // Each continue goes to the next round of the outer loop, so only non-ASCII bytes reach the
    // decoding below.
    switch (text[i]) {
      case '&': out += "&amp;"; ++i; continue;
      case '<': out += "&lt;"; ++i; continue;
      case '>': out += "&gt;"; ++i; continue;
      case '"': out += "&quot;"; ++i; continue;
      case '\'': out += "&#39;"; ++i; continue;
      default: break;
    }
    // DecodeUtf8 moves i past what it reads, so the start is kept for copying the original bytes.
    // The loop depends on that movement to end, for malformed input too.
    const std::size_t start = i;
    const std::int32_t code_point = base::DecodeUtf8(text, i);
    if (code_point < 0) {
      out += kReplacement;
    } else if ((code_point >= 0xA0 && code_point <= 0xFF) || code_point > 0xFFFF) {
      AppendDecimalReference(out, code_point);
    } else {
      // PlainSequence has already taken U+0100 to U+FFFF, so what is left here is U+0080 to
      // U+009F, copied unchanged.
      out.append(text, start, i - start);
    }
  }
}

std::string WordHtmlText::Encode(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  AppendEncoded(out, text);
  return out;
}

// Changes only the opening tag at the very start of html, and leaves the text alone if that is not
// a paragraph, a heading or a paragraph block. A middle part, with both flags set, loses its
// indent and both vertical margins.
void WordHtmlText::JoinParagraphPart(std::string& html, bool after_first, bool before_last) {
  if (!after_first && !before_last) return;
  // This view points into html, so everything must be read from it before the insert that ends
  // each path.
  const std::string_view h(html);
  // The digit test keeps "<hr>" out, and the size test covers the read of h[3].
  const bool heading = h.size() > 3 && h[0] == '<' && h[1] == 'h' && h[2] >= '1' && h[2] <= '6' &&
                       (h[3] == ' ' || h[3] == '>');
  const bool paragraph =
      heading || h.starts_with("<p ") || h.starts_with("<p>") || h.starts_with("<div class=\"word-paragraph-block\"");
  const std::size_t tag_end = h.find('>');
  if (!paragraph || tag_end == std::string_view::npos) return;
  std::string css;
  if (after_first) css += "text-indent:0;margin-top:0;";
  if (before_last) css += "margin-bottom:0;";
  // Encoded attribute values hold no '>' or '"': the tag's first style attribute ends at the next quote.
  const std::size_t style = h.substr(0, tag_end).find(" style=\"");
  if (style == std::string_view::npos) {
    html.insert(tag_end, " style=\"" + css + "\"");
    return;
  }
  const std::size_t close = h.find('"', style + 8);
  if (close == std::string_view::npos || close > tag_end) return;
  // The added declarations go last so that they override earlier ones of the same property.
  // "color:red" first needs a separator, while an empty value does not.
  if (close > style + 8 && h[close - 1] != ';') css.insert(0, ";");
  html.insert(close, css);
}

// Only the class and style are encoded. The tag name and rawAttributes are copied as they are, so
// the caller must pass finished markup there. An empty class still writes its attribute, whereas
// an empty style is left out.
void WordHtmlText::AppendOpenTag(std::string& out, std::string_view tag, std::string_view style,
                                 std::optional<std::string_view> cssClass, std::optional<bool> rightToLeft,
                                 std::optional<std::string_view> rawAttributes) {
  out += '<';
  out += tag;
  if (cssClass) {
    out += " class=\"";
    AppendEncoded(out, *cssClass);
    out += '"';
  }
  if (rightToLeft) out += *rightToLeft ? " dir=\"rtl\"" : " dir=\"ltr\"";
  if (!style.empty()) {
    out += " style=\"";
    AppendEncoded(out, style);
    out += '"';
  }
  if (rawAttributes) {
    out += ' ';
    out += *rawAttributes;
  }
  out += '>';
}

// Deletes characters instead of escaping them, so "A;B" becomes "AB". Working byte by byte does
// not break multi-byte letters, because the single bytes removed are all ASCII.
std::string WordHtmlText::CssFontName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7F) continue;
    // C1 controls (U+0080-U+009F) are C2 80 to C2 9F in UTF-8.
    if (c == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) <= 0x9F &&
        static_cast<unsigned char>(name[i + 1]) >= 0x80) {
      ++i;
      continue;
    }
    switch (c) {
      case '\'': case '"': case '&': case ';': case '<': case '>': case '\\': continue;
      default: out += static_cast<char>(c);
    }
  }
  return out;
}

// Splits at semicolons before cleaning, since CssFontName would delete them and run the names
// together. "Arial; ;David" gives "Arial" and "David", as blank pieces are dropped.
std::vector<std::string> WordHtmlText::FontNames(std::string_view name) {
  std::vector<std::string> names;
  std::size_t start = 0;
  // The last piece ends at the text's size, which puts start one past it and ends the loop. An
  // empty text or a trailing semicolon gives one empty piece.
  while (start <= name.size()) {
    const std::size_t end = std::min(name.find(';', start), name.size());
    std::string clean = CssFontName(name.substr(start, end - start));
    const std::size_t first = clean.find_first_not_of(' ');
    if (first != std::string::npos) names.push_back(clean.substr(first, clean.find_last_not_of(' ') - first + 1));
    start = end + 1;
  }
  return names;
}

// Builds a comma-separated list, so "Arial;Serif" becomes 'Arial',serif. A text without a usable
// name gives an empty quoted name rather than a blank value.
std::string WordHtmlText::CssFontFamily(std::string_view name, const WordGenericFonts* fonts) {
  const std::vector<std::string> names = FontNames(name);
  if (names.empty()) return "''";
  std::string css;
  bool ends_generic = false;
  WordGenericFont kind = WordGenericFont::Unknown;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) css += ',';
    std::string lower;
    for (const char c : names[i]) lower += LowerAsciiChar(c);
    const bool generic = lower == "serif" || lower == "sans-serif" || lower == "monospace" || lower == "cursive" ||
                         lower == "fantasy" || lower == "system-ui";
    // Generic keywords stay unquoted because CSS reads a quoted one as a font's name. The first
    // entry is quoted even if it is such a word. The flag is set anew for each name, so after the
    // loop it describes the last one.
    ends_generic = i > 0 && generic;
    if (ends_generic) {
      css += lower;
    } else {
      css += '\'';
      css += names[i];
      css += '\'';
      if (kind == WordGenericFont::Unknown) {
        kind = fonts != nullptr ? fonts->Of(names[i]) : WordGenericFonts::Common(names[i]);
      }
    }
  }
  // The kind of the first name that has one, so that a missing font falls back to a face like it.
  const std::string_view fallback = WordGenericFonts::Css(kind);
  if (!ends_generic && !fallback.empty()) {
    css += ',';
    css += fallback;
  }
  return css;
}

// Returns nothing for an absent, empty or "none" name, and for one with any character other than
// an ASCII letter.
std::optional<std::string> WordHtmlText::HighlightCss(std::optional<std::string_view> name) {
  if (!name || name->empty()) return std::nullopt;
  std::string lower;
  lower.reserve(name->size());
  for (const char c : *name) {
    const char l = LowerAsciiChar(c);
    if (l < 'a' || l > 'z') return std::nullopt;
    lower += l;
  }
  if (lower == "none") return std::nullopt;
  // The sixteen highlight colours with the values the file formats give them (green is #00ff00, not CSS green).
  static constexpr struct {
    std::string_view name, css;
  } kNamed[] = {
      {"black", "#000000"},       {"blue", "#0000ff"},       {"cyan", "#00ffff"},      {"green", "#00ff00"},
      {"magenta", "#ff00ff"},     {"red", "#ff0000"},        {"yellow", "#ffff00"},    {"white", "#ffffff"},
      {"darkblue", "#000080"},    {"darkcyan", "#008080"},   {"darkgreen", "#008000"}, {"darkmagenta", "#800080"},
      {"darkred", "#800000"},     {"darkyellow", "#808000"}, {"darkgray", "#808080"},  {"lightgray", "#c0c0c0"},
  };
  for (const auto& named : kNamed) {
    if (lower == named.name) return std::string(named.css);
  }
  // An unlisted name passes through in lower case, so "Orange" gives "orange". The letters-only
  // check above keeps CSS punctuation out of it.
  return lower;
}

}  // namespace orv::viewer

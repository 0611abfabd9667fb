#include "core/downloads/hebrewbooks/hebrew_books_failure_text.h"

#include <libxml/HTMLparser.h>

#include <string>

#include "base/utf.h"
#include "base/utf_append.h"

namespace orv::downloads {
namespace {

// Finds `needle` at or after `from`, remembering the last answer: the scan moves forward only, so each search
// covers new ground and the whole pass stays linear.
class ForwardFinder {
 public:
  ForwardFinder(std::u16string_view text, std::u16string_view needle) : text_(text), needle_(needle) {}
  // `from` never decreases between calls.
  std::size_t From(std::size_t from) {
    if (searched_ && from >= searched_from_ && (found_ == std::u16string_view::npos || found_ >= from)) return found_;
    searched_ = true;
    searched_from_ = from;
    found_ = text_.find(needle_, from);
    return found_;
  }

 private:
  std::u16string_view text_;
  std::u16string_view needle_;
  bool searched_ = false;
  std::size_t searched_from_ = 0;
  std::size_t found_ = 0;
};

// The characters that "\s" of the cleaning expression matches (white space and Unicode separators).
bool IsRegexSpace(char16_t c) {
  return c == u' ' || (c >= u'\t' && c <= u'\r') || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool StartsWith(std::u16string_view text, std::size_t at, std::u16string_view prefix) {
  return text.substr(at, prefix.size()) == prefix;
}

// Replaces each tag, script and style element by a blank, as the alternation would match them left to right.
std::u16string StripMarkup(std::u16string_view text) {
  ForwardFinder script_end(text, u"</script>"), style_end(text, u"</style>"), tag_end(text, u">");
  std::u16string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == u'<') {
      std::size_t end = std::u16string_view::npos;
      if (StartsWith(text, i, u"<script")) {
        const std::size_t close = script_end.From(i + 7);
        if (close != std::u16string_view::npos) end = close + 9;
      }
      if (end == std::u16string_view::npos && StartsWith(text, i, u"<style")) {
        const std::size_t close = style_end.From(i + 6);
        if (close != std::u16string_view::npos) end = close + 8;
      }
      if (end == std::u16string_view::npos) {
        const std::size_t close = tag_end.From(i + 1);
        if (close != std::u16string_view::npos && close > i + 1) end = close + 1;
      }
      if (end != std::u16string_view::npos) {
        out.push_back(u' ');
        i = end;
        continue;
      }
    }
    out.push_back(text[i++]);
  }
  return out;
}

void AppendCodePoint(std::u16string& out, char32_t cp) {
  base::AppendCodePoint(out, cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF) ? U'\uFFFD' : cp);
}

// The code point of an entity's name ("amp", "#65", "#x41"), or nothing.
bool EntityValue(std::u16string_view name, char32_t& value) {
  if (name.empty()) return false;
  if (name[0] == u'#') {
    std::u16string_view digits = name.substr(1);
    int base = 10;
    if (!digits.empty() && (digits[0] == u'x' || digits[0] == u'X')) {
      base = 16;
      digits.remove_prefix(1);
    }
    if (digits.empty()) return false;
    char32_t v = 0;
    for (const char16_t c : digits) {
      int d = -1;
      if (c >= u'0' && c <= u'9') d = c - u'0';
      else if (base == 16 && c >= u'a' && c <= u'f') d = c - u'a' + 10;
      else if (base == 16 && c >= u'A' && c <= u'F') d = c - u'A' + 10;
      if (d < 0) return false;
      v = v * base + static_cast<char32_t>(d);
      if (v > 0x10FFFF) return false;
    }
    value = v;
    return true;
  }
  std::string ascii;
  for (const char16_t c : name) {
    if (c >= 0x80 || c == 0) return false;
    ascii.push_back(static_cast<char>(c));
  }
  const htmlEntityDesc* entity = htmlEntityLookup(reinterpret_cast<const xmlChar*>(ascii.c_str()));
  if (!entity) return false;
  value = entity->value;
  return true;
}

}  // namespace

std::u16string HebrewBooksFailureText::DecodeEntities(std::u16string_view text) {
  ForwardFinder semicolon(text, u";");
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'&') {
      const std::size_t end = semicolon.From(i + 1);
      char32_t value = 0;
      if (end != std::u16string_view::npos && end - i - 1 <= 32 && EntityValue(text.substr(i + 1, end - i - 1), value)) {
        AppendCodePoint(out, value);
        i = end;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::string HebrewBooksFailureText::CleanBody(std::string_view bytes) {
  const std::u16string decoded = DecodeEntities(StripMarkup(base::Utf8ToUtf16(bytes)));
  std::u16string text;
  text.reserve(decoded.size());
  for (const char16_t c : decoded) {
    if (IsRegexSpace(c)) {
      if (text.empty() || text.back() != u' ') text.push_back(u' ');
    } else {
      text.push_back(c);
    }
  }
  // The runs are single blanks now, so trimming them is the whole trim.
  while (!text.empty() && text.back() == u' ') text.pop_back();
  const std::size_t start = !text.empty() && text.front() == u' ' ? 1 : 0;
  std::u16string_view kept = std::u16string_view(text).substr(start);
  if (kept.size() > kMaxCharacters) {
    std::size_t cut = kMaxCharacters;
    // Never half of a surrogate pair.
    if (kept[cut - 1] >= 0xD800 && kept[cut - 1] <= 0xDBFF) --cut;
    return base::Utf16ToUtf8(kept.substr(0, cut)) + "…";
  }
  return base::Utf16ToUtf8(kept);
}

}  // namespace orv::downloads

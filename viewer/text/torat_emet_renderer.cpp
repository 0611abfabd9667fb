// The rendering side of Torat Emet books.
#include <algorithm>

#include "base/utf.h"
#include "viewer/text/markup_block_renderer.h"
#include "viewer/text/markup_block_scanner.h"
#include "viewer/text/torat_emet_format.h"

namespace orv::viewer {

namespace {

bool IsLineEnd(char16_t c) { return c == u'\r' || c == u'\n'; }
bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

std::u16string_view WithoutLineEnds(std::u16string_view text) {
  while (!text.empty() && IsLineEnd(text.back())) text.remove_suffix(1);
  return text;
}

// Lower-cases ASCII only, so the bytes of Hebrew UTF-8 text pass through unchanged and are
// compared exactly.
std::string TrimmedLower(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Longest rest of the text, in UTF-16 units, that a comment without an end may swallow. In a
// longer rest only its "<" is escaped and the scan goes on, so the text is kept.
constexpr std::size_t kMaxCommentUnits = 65536;

}  // namespace

// Spaces at the end go only if a line break remains after the final ones are cut: "a  " plus a
// break keeps its two spaces, while "! a", a break and a line of spaces becomes "! a".
std::u16string ToratEmetFormat::TrimBlankTail(std::u16string_view text) {
  text = WithoutLineEnds(text);
  if (std::any_of(text.begin(), text.end(), IsLineEnd)) {
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  }
  return std::u16string(text);
}

// Joins a label to the text on the next line: the first break and all blanks after it become one
// space, later breaks stay. A break that is merely the end of the text (br >= n) changes nothing.
std::u16string ToratEmetFormat::MergeLabelBreak(std::u16string_view text) {
  const std::size_t n = WithoutLineEnds(text).size();
  const std::size_t br = text.find_first_of(u"\r\n");
  if (br == std::u16string_view::npos || br >= n) return std::u16string(text);
  std::size_t rest = br;
  while (rest < text.size() && IsBlank(text[rest])) ++rest;
  std::u16string out(text.substr(0, br));
  out += u' ';
  out += text.substr(rest);
  return out;
}

std::u16string ToratEmetFormat::WithoutMark(std::u16string_view text) {
  std::u16string t = TrimBlankTail(text);
  int level = 0;
  // A mark takes two units, the sign and its space. Level -1 is the "!" label, the only mark whose
  // text may run on to a second line. RenderLine strips marks by the same steps, so a change here
  // belongs there too.
  if (HasMark(t, level)) {
    t.erase(0, 2);
    if (level == -1) t = MergeLabelBreak(t);
  }
  return t;
}

// Digits count as well, so "<1>" is handled as an unknown tag and dropped, while "< c" stays text.
bool ToratEmetFormat::IsTagStart(char16_t c) {
  return MarkupBlockRenderer::IsAsciiLetter(c) || (c >= u'0' && c <= u'9');
}

// Compares exact lower-case names. A tag not listed here loses its markup but not the text inside
// it.
bool ToratEmetFormat::IsInlineTag(std::string_view name) {
  static constexpr std::string_view kNames[] = {"b", "i", "u", "big", "small", "sup", "sub", "br"};
  return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

// Copies text runs unchanged, so character references written in the book survive, and rebuilds
// only the listed tags. In the loop, run marks the first unit not yet written and k the scan
// position; each branch that handles a "<" must move both past what it consumed, or text would be
// repeated or lost.
std::string ToratEmetFormat::RenderInline(std::string_view context, std::u16string_view text) {
  const std::u16string all = base::Utf8ToUtf16(context) + std::u16string(text);
  std::string out;
  std::vector<std::string> open;
  std::size_t run = 0;
  std::size_t k = 0;
  const auto flush = [&](std::size_t to) {
    if (to > run) out += base::Utf16ToUtf8(std::u16string_view(all).substr(run, to - run));
  };
  while (k < all.size()) {
    if (all[k] != u'<') {
      ++k;
      continue;
    }
    flush(k);
    if (all.compare(k, 4, u"<!--") == 0) {
      // The search starts after the four opening units, so the opening's own dashes cannot serve
      // as the end.
      const std::size_t close = all.find(u"-->", k + 4);
      if (close != std::u16string::npos) {
        k = run = close + 3;
      } else if (all.size() - k <= kMaxCommentUnits) {
        k = run = all.size();
      } else {
        out += "&lt;";
        k = run = k + 1;
      }
      continue;
    }
    const bool declaration = k + 1 < all.size() && (all[k + 1] == u'!' || all[k + 1] == u'?');
    const bool end_tag = k + 2 < all.size() && all[k + 1] == u'/' && IsTagStart(all[k + 2]);
    const bool start_tag = k + 1 < all.size() && IsTagStart(all[k + 1]);
    const std::int64_t tag_end =
        declaration || end_tag || start_tag ? MarkupBlockRenderer::FindTagEnd(all, k) : std::int64_t{-1};
    // Covers both a "<" that starts no tag and a tag that never ends. Only the "<" is consumed, so
    // the text after it is scanned as usual.
    if (tag_end < 0) {
      out += "&lt;";
      k = run = k + 1;
      continue;
    }
    const std::size_t stop = static_cast<std::size_t>(tag_end) + 1;
    if (!declaration) {
      const MarkupTag tag = MarkupBlockScanner::ParseTag(std::u16string_view(all).substr(k, stop - k));
      if (IsInlineTag(tag.Name)) {
        if (tag.IsEndTag) {
          const auto it = std::find(open.rbegin(), open.rend(), tag.Name);
          if (it != open.rend()) {
            // The index of the matching open tag, searched from the innermost. With i and u open,
            // an end tag for i gives 1 - 1 = 0, so u is closed first and then i. An end tag with
            // no match writes nothing.
            const std::size_t keep = static_cast<std::size_t>(open.rend() - it) - 1;
            while (open.size() > keep) {
              out += "</" + open.back() + ">";
              open.pop_back();
            }
          }
        } else {
          // Built from the name alone, which is how attributes are dropped.
          out += "<" + tag.Name + ">";
          if (tag.Name != "br" && !tag.IsSelfClosing) open.push_back(tag.Name);
        }
      }
    }
    k = run = stop;
  }
  flush(all.size());
  while (!open.empty()) {
    out += "</" + open.back() + ">";
    open.pop_back();
  }
  return out;
}

std::string ToratEmetFormat::RenderLine(std::string_view context, std::u16string_view text) {
  std::u16string line = TrimBlankTail(WithoutLineEnds(text));
  int level = 0;
  if (HasMark(line, level)) {
    line.erase(0, 2);
    if (level == -1) line = MergeLabelBreak(line);
  }
  const std::string html = RenderInline(context, line);
  // Level 0 (no mark) and -1 (label) both become a plain line; 1 and up pick the heading element,
  // so "#" at level 2 gives h2.
  if (level < 1) {
    return "<div class=\"text-line\">" + (MarkupBlockRenderer::IsVisiblyEmpty(html) ? std::string("<br>") : html) +
           "</div>";
  }
  const std::string h = std::to_string(level);
  return "<div class=\"text-line te-heading\"><h" + h + ">" + (html.empty() ? std::string("<br>") : html) + "</h" +
         h + "></div>";
}

// The book name is skipped when the first title already says the same. Parts are joined raw and
// escaped once at the end, so they must not arrive escaped or "&" would be escaped twice.
std::string ToratEmetFormat::RenderHeader(const ToratEmetHead& head, const std::optional<std::string>& first_title) {
  std::vector<std::string> parts;
  if (const auto name = head.BookName(); name && !(first_title && TrimmedLower(*first_title) == TrimmedLower(*name))) {
    parts.push_back(*name);
  }
  for (const auto& value : {head.SpecialTitle(), head.Author(), head.Source()}) {
    if (value) parts.push_back(*value);
  }
  for (const ToratEmetNote& note : head.Notes) parts.push_back(note.Text);
  std::string joined;
  for (const std::string& part : parts) {
    if (!joined.empty()) joined += " \xC2\xB7 ";
    joined += part;
  }
  return "<div class=\"text-line te-meta\">" + MarkupBlockRenderer::Escape(joined) + "</div>";
}

}  // namespace orv::viewer

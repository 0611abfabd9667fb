/*
 * Answers the word scanner's questions about a single tag or entity and keeps no state between
 * calls. The name tests drop one leading "!" and fold ASCII case, so "!DIV" counts as "div"; they
 * expect a bare name, without slash or attributes. The raised-point test ignores the name and
 * examines the line around the tag instead, while the entity step only yields the index to go on
 * from.
 */
#include "search/html_block_tags.h"

#include <algorithm>
#include <array>

#include "search/hebrew_chars.h"

namespace orv::search {
namespace {

// Entries must be lower case, because only the incoming name is folded. The array size must equal
// the number of entries: a spare slot would be an empty view, and that matches the empty name of
// "<>".
constexpr std::array<std::u16string_view, 31> kBlockTags = {
    u"p",       u"br",      u"hr",      u"li",         u"ul",      u"ol",         u"td",
    u"th",      u"tr",      u"dd",      u"dt",         u"h1",      u"h2",         u"h3",
    u"h4",      u"h5",      u"h6",      u"div",        u"pre",     u"nav",        u"main",
    u"table",   u"aside",   u"figure",  u"footer",     u"header",  u"article",    u"caption",
    u"section", u"blockquote", u"figcaption"};

char16_t AsciiLower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

bool EqualsIgnoreCase(const char16_t* name, int length, std::u16string_view lower) {
  if (length != static_cast<int>(lower.size())) return false;
  for (int i = 0; i < length; ++i) {
    if (AsciiLower(name[i]) != lower[static_cast<std::size_t>(i)]) return false;
  }
  return true;
}

void SkipBang(const char16_t*& name, int& length) {
  if (length > 0 && name[0] == u'!') {
    ++name;
    --length;
  }
}

}  // namespace

bool HtmlBlockTags::IsBlockTag(const char16_t* name, int length) {
  SkipBang(name, length);
  for (const std::u16string_view tag : kBlockTags) {
    if (EqualsIgnoreCase(name, length, tag)) return true;
  }
  return false;
}

bool HtmlBlockTags::IsSup(const char16_t* name, int length) {
  SkipBang(name, length);
  return EqualsIgnoreCase(name, length, u"sup");
}

bool HtmlBlockTags::IsWordBreakTag(const char16_t* name, int length) {
  if (IsBlockTag(name, length)) return true;
  // IsBlockTag dropped the "!" from its own copies of the arguments, so it has to be dropped again
  // here.
  SkipBang(name, length);
  return EqualsIgnoreCase(name, length, u"sub") || EqualsIgnoreCase(name, length, u"sup");
}

bool HtmlBlockTags::IsTransparentSup(std::u16string_view html, int lt, int gt) {
  const int n = static_cast<int>(html.size());
  if (lt <= 0 || !IsLetterOrMark(html[static_cast<std::size_t>(lt) - 1])) return false;
  int i = gt + 1;
  bool has_mark = false;
  const int content_start = i;
  while (i < n && html[static_cast<std::size_t>(i)] != u'<') {
    const char16_t c = html[static_cast<std::size_t>(i)];
    if (!IsLetterOrMark(c)) return false;
    has_mark = has_mark || IsAttachedMark(c);
    ++i;
  }
  if (i == content_start || !has_mark) return false;
  constexpr std::u16string_view kClose = u"</sup>";
  // Also covers content that runs to the end of the line without a "<", where i equals n.
  if (i + static_cast<int>(kClose.size()) > n) return false;
  for (std::size_t k = 0; k < kClose.size(); ++k) {
    if (AsciiLower(html[static_cast<std::size_t>(i) + k]) != kClose[k]) return false;
  }
  // For a letter, "<sup>", one point, "</sup>" and a letter, lt is 1 and gt is 5; the content
  // stops at 7 and after is 13, the last letter.
  const int after = i + static_cast<int>(kClose.size());
  return after < n && IsLetterOrMark(html[static_cast<std::size_t>(after)]);
}

int HtmlBlockTags::SkipEntity(std::u16string_view html, int length, int amp) {
  const int limit = std::min(length, amp + 12);
  for (int i = amp + 1; i < limit; ++i) {
    // For "&nbsp;" at 0 the ";" is at 5 and the scan goes on at 6. For "&;" it goes on at the ";",
    // which is then read as ordinary text.
    if (html[static_cast<std::size_t>(i)] == u';') return i == amp + 1 ? amp + 1 : i + 1;
  }
  return amp + 1;
}

bool HtmlBlockTags::IsAttachedMark(char32_t c) { return HebrewChars::IsHebrewMark(c); }

bool HtmlBlockTags::IsLetterOrMark(char32_t c) { return HebrewChars::IsHebrewLetter(c) || HebrewChars::IsHebrewMark(c); }

}  // namespace orv::search

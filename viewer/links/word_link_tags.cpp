/*
 * Turns link targets and field instructions into HTML start tags for links. HyperlinkFieldTag
 * splits an instruction with FieldInstructionParts, assembles one target string from the parts and
 * hands it to LinkTag, which trims it and tries it as a bookmark, then as a web address, then as
 * an app link. A bookmark target is marked by a leading "#", so the field code only has to put
 * that sign before a name. Text is percent-encoded for the URI first and HTML-encoded last, when
 * the attribute is written. The functions keep no state between calls.
 */
#include "viewer/links/word_link_tags.h"

#include <algorithm>
#include <cstdio>

#include "viewer/html/word_html_text.h"

namespace orv::viewer {
namespace {

// Unlike std::isalpha, these tests do not depend on the C locale and are defined for negative char
// values, which bytes of UTF-8 text can have.
bool IsAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string LowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = Lower(c);
  return out;
}

// Decodes one UTF-8 code point at i (advancing i); invalid bytes give -1 and advance by one.
std::int32_t NextCodePoint(std::string_view s, std::size_t& i) {
  const auto b = static_cast<unsigned char>(s[i]);
  int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  // A sequence cut off by the end of the text counts as invalid, which keeps the reads of s[i + k]
  // below in range. The caller must pass i < s.size().
  if (len == 0 || i + len > s.size()) {
    ++i;
    return -1;
  }
  // The mask drops the length bits of the lead byte. For D7 90, len is 2 and the mask 0x1F, so
  // 0x17 is shifted by six and joined with 0x10 to give U+05D0.
  std::int32_t cp = len == 1 ? b : b & (0x7F >> len);
  for (int k = 1; k < len; ++k) {
    const auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) {
      // Only the lead byte is skipped, so the byte that broke the sequence is decoded afresh on
      // the next call.
      ++i;
      return -1;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  i += static_cast<std::size_t>(len);
  return cp;
}

// Unicode white space as the field instruction splitter and the trims see it.
bool IsWhiteSpace(std::int32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

std::string_view TrimWhite(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t i = start;
    if (!IsWhiteSpace(NextCodePoint(s, i))) break;
    start = i;
  }
  // The end is found by a second forward pass, because NextCodePoint only reads forwards: end
  // moves past each character that is not white space. In " a b " it stops at 4, after "b", and
  // the inner space is kept. Invalid bytes decode to -1 and so count as text.
  std::size_t end = start;
  for (std::size_t i = start; i < s.size();) {
    if (!IsWhiteSpace(NextCodePoint(s, i))) end = i;
  }
  return s.substr(start, end - start);
}

void AppendPercent(std::string& out, unsigned char b) {
  char buf[4];
  std::snprintf(buf, sizeof buf, "%%%02X", b);
  out += buf;
}

// RFC 3986 characters that may stand in a URI as they are; "%" is kept when two hex digits follow.
bool IsUriCharacter(char c) {
  if (IsAsciiAlpha(c) || IsAsciiDigit(c)) return true;
  static constexpr std::string_view kOthers = "-._~:/?#[]@!$&'()*+,;=";
  return kOthers.find(c) != std::string_view::npos;
}

std::string EncodeUriText(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    // Existing escapes are kept so that they are not encoded twice: "a%20b" stays as it is, while
    // the sign in "100%" becomes "%25".
    if (c == '%' && i + 2 < s.size() && IsHex(s[i + 1]) && IsHex(s[i + 2])) {
      out.push_back(c);
    } else if (IsUriCharacter(c)) {
      out.push_back(c);
    } else {
      AppendPercent(out, static_cast<unsigned char>(c));
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> WordLinkTags::NormalizeWebAddress(std::string_view uri) {
  const std::size_t colon = uri.find(':');
  if (colon == std::string_view::npos || colon == 0 || !IsAsciiAlpha(uri[0])) return std::nullopt;
  for (std::size_t i = 1; i < colon; ++i) {
    const char c = uri[i];
    if (!IsAsciiAlpha(c) && !IsAsciiDigit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  const std::string scheme = LowerAscii(uri.substr(0, colon));
  std::string_view rest = uri.substr(colon + 1);
  if (scheme == "mailto") {
    if (rest.empty()) return std::nullopt;
    return scheme + ":" + EncodeUriText(rest);
  }
  if (scheme != "http" && scheme != "https") return std::nullopt;
  if (!rest.starts_with("//")) return std::nullopt;
  rest.remove_prefix(2);
  const std::size_t authority_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authority_end);
  // substr throws for a start past the end, so a missing tail needs its own case; the length npos
  // in the line before is allowed.
  std::string_view tail = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
  std::string userinfo;
  // The last "@" ends the user info, so the host is what follows it even when the user info
  // contains another "@".
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    userinfo = EncodeUriText(authority.substr(0, at)) + "@";
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  std::string_view port;
  // A bracketed IPv6 host has colons of its own, which would be mistaken for the start of a port.
  if (!host.starts_with("[")) {
    if (const std::size_t c = host.rfind(':'); c != std::string_view::npos) {
      port = host.substr(c + 1);
      host = host.substr(0, c);
      if (!std::all_of(port.begin(), port.end(), IsAsciiDigit) || port.size() > 5) return std::nullopt;
    }
  }
  if (host.empty()) return std::nullopt;
  for (const char c : host)
    if (c == ' ' || c == '<' || c == '>' || c == '"' || c == '\\' || c == '^' || c == '`' || c == '{' ||
        c == '}' || c == '|')
      return std::nullopt;
  std::string out = scheme + "://" + userinfo + EncodeUriText(LowerAscii(host));
  if (!port.empty()) out += ":" + std::string(port);
  if (tail.empty() || tail[0] != '/') out += "/";
  out += EncodeUriText(tail);
  return out;
}

std::optional<std::string> WordLinkTags::LinkTag(std::optional<std::string_view> target,
                                                 std::optional<std::string_view> title) {
  if (!target) return std::nullopt;
  const std::string_view trimmed = TrimWhite(*target);
  if (trimmed.empty()) return std::nullopt;
  enum class Kind { Plain, External, App } kind;
  std::string address;
  if (trimmed.front() == '#') {
    address = "#" + BookmarkElementId(trimmed.substr(1));
    kind = Kind::Plain;
  } else if (auto web = NormalizeWebAddress(trimmed)) {
    address = std::move(*web);
    kind = Kind::External;
  } else {
    const std::size_t colon = trimmed.find(':');
    const std::string scheme = colon == std::string_view::npos ? "" : LowerAscii(trimmed.substr(0, colon));
    // Only the schemes listed here become app links; "javascript:", "file:" and relative targets
    // end without a tag.
    if (scheme != "zodizar" && scheme != "duvad" && scheme != "orvanelapp" && scheme != "vadararuzu")
      return std::nullopt;
    address = std::string(trimmed);
    kind = Kind::App;
  }
  std::string tag = kind == Kind::App ? "<a class=\"link app-link\" data-app-link=\"1\"" : "<a class=\"link\"";
  // Encoding for HTML is still needed after URI encoding, which leaves "&" and "'" alone; an app
  // address has had no encoding at all.
  tag += " href=\"" + WordHtmlText::Encode(address) + "\"";
  if (title && !title->empty()) tag += " title=\"" + WordHtmlText::Encode(*title) + "\"";
  // The external kind includes mailto. "noopener" keeps the opened page from reaching this one
  // through window.opener.
  if (kind == Kind::External) tag += " rel=\"noopener noreferrer\" target=\"_blank\"";
  tag += ">";
  return tag;
}

std::vector<std::string> WordLinkTags::FieldInstructionParts(std::string_view s) {
  std::vector<std::string> parts;
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t next = i;
    if (IsWhiteSpace(NextCodePoint(s, next))) {
      i = next;
      continue;
    }
    // A quote opens a quoted text only at the start of a part, so d"e stays one run. An unclosed
    // quote takes the rest of the instruction, and "" gives an empty part.
    if (s[i] == '"') {
      const std::size_t close = s.find('"', i + 1);
      if (close == std::string_view::npos) {
        parts.emplace_back(s.substr(i + 1));
        break;
      }
      parts.emplace_back(s.substr(i + 1, close - i - 1));
      i = close + 1;
      continue;
    }
    const std::size_t start = i;
    while (i < s.size()) {
      std::size_t k = i;
      if (IsWhiteSpace(NextCodePoint(s, k))) break;
      i = k;
    }
    parts.emplace_back(s.substr(start, i - start));
  }
  return parts;
}

std::optional<std::string> WordLinkTags::HyperlinkFieldTag(std::string_view instruction) {
  const std::vector<std::string> parts = FieldInstructionParts(instruction);
  if (parts.empty()) return std::nullopt;
  std::string upper = parts[0];
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (upper == "REF" || upper == "PAGEREF" || upper == "NOTEREF") {
    // The bookmark name must come directly after the field name; this size check also makes
    // parts.begin() + 2 valid below.
    if (parts.size() < 2 || parts[1].starts_with("\\")) return std::nullopt;
    const bool linked =
        std::any_of(parts.begin() + 2, parts.end(), [](const std::string& p) { return p == "\\h" || p == "\\H"; });
    if (!linked) return std::nullopt;
    return LinkTag("#" + parts[1], std::nullopt);
  }
  if (upper == "GOTOBUTTON") {
    if (parts.size() < 2) return std::nullopt;
    return LinkTag("#" + parts[1], std::nullopt);
  }
  if (upper != "HYPERLINK") return std::nullopt;
  std::string address, anchor, title;
  for (std::size_t i = 1; i < parts.size(); ++i) {
    const std::string& p = parts[i];
    if (p == "\\l") {
      // Repeated \l switches add up: "\l a \l b" gives "#a#b", which LinkTag reads as the bookmark
      // name "a#b".
      if (i + 1 < parts.size()) anchor += "#" + parts[++i];
    } else if (p == "\\o") {
      if (i + 1 < parts.size()) title = parts[++i];
    } else if (p == "\\t") {
      // Skips the argument of \t, which would otherwise be taken for the address.
      ++i;
    } else if (p == "\\m" || p == "\\n" || p == "\\h") {
    } else {
      // A later address replaces an earlier one. Doubled backslashes are reduced to one, as in
      // "C:\\docs" to "C:\docs".
      address.clear();
      for (std::size_t k = 0; k < p.size(); ++k) {
        address.push_back(p[k]);
        if (p[k] == '\\' && k + 1 < p.size() && p[k + 1] == '\\') ++k;
      }
    }
  }
  // Without an address the target starts with "#" and links to a bookmark; with one, the anchor
  // becomes its fragment. If both are empty, LinkTag gives none.
  return LinkTag(address + anchor, title);
}

// "%" is itself encoded here, unlike in EncodeUriText, so two different names cannot get the same
// id.
std::string WordLinkTags::BookmarkElementId(std::string_view name) {
  std::string out = "bookmark-";
  for (const char c : name) {
    if (IsAsciiAlpha(c) || IsAsciiDigit(c) || c == '-' || c == '.' || c == '_' || c == '~')
      out.push_back(c);
    else
      AppendPercent(out, static_cast<unsigned char>(c));
  }
  return out;
}

}  // namespace orv::viewer

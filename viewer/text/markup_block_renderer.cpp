#include "viewer/text/markup_block_renderer.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <initializer_list>
#include <vector>

#include "base/html_entities.h"
#include "base/utf.h"
#include "viewer/text/markup_block_scanner.h"
#include "viewer/text/markup_style_filter.h"

namespace orv::viewer {
namespace {

using U16 = std::u16string;
using U16View = std::u16string_view;

constexpr std::size_t kCommentReach = 65539;      // "-->" searched this far after "<!--"
constexpr std::size_t kDeclarationReach = 65537;  // ">" searched this far after "<!" or "<?"
constexpr std::size_t kUnclosedKeepsRest = 65536;  // more than this after an unclosed one: only the "<" is text

bool In(std::string_view name, std::initializer_list<std::string_view> set) {
  return std::find(set.begin(), set.end(), name) != set.end();
}

// The tag is removed, its content stays.
bool IsDroppedElement(std::string_view name) {
  return In(name, {"html", "head", "body", "meta", "link", "base", "iframe", "frame", "frameset", "object", "embed",
                   "applet", "form", "input", "button", "select", "option"});
}

// The tag and everything up to its end tag go. A browser reads the content of noscript, noembed and noframes as
// raw text, so kept as markup they would let a value close them early; plaintext ends the block instead.
bool IsDroppedWithContent(std::string_view name) {
  return In(name, {"script", "style", "title", "noscript", "noembed", "noframes"});
}

// Attributes that make the element fetch by themselves.
bool IsLoadAttribute(std::string_view name) {
  return In(name, {"src", "data", "background", "lowsrc", "dynsrc", "poster", "codebase"});
}

// Link and reference targets, tested as links.
bool IsLinkAttribute(std::string_view name) {
  return In(name, {"href", "xlink:href", "action", "formaction", "cite", "longdesc"});
}

bool IsAnimationValueAttribute(std::string_view name) { return In(name, {"to", "from", "by", "values"}); }

bool IsSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f'; }

std::string LowerAscii(U16View text) {
  std::string out;
  out.reserve(text.size());
  for (const char16_t c : text) {
    if (c >= u'A' && c <= u'Z') {
      out.push_back(static_cast<char>(c - u'A' + u'a'));
    } else if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('\x7F');  // no name of the tables holds it
    }
  }
  return out;
}

U16 Ascii16(std::string_view text) { return U16(text.begin(), text.end()); }

bool StartsWith(U16View text, std::u16string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The value as a browser reads a URL's scheme from it: white space and controls anywhere removed, lower case.
U16 CleanUrl(U16View value) {
  U16 out;
  out.reserve(value.size());
  for (const char16_t c : value) {
    if (u_isUWhiteSpace(c) || u_iscntrl(c)) continue;
    const UChar32 lower = c >= 0xD800 && c <= 0xDFFF ? c : u_tolower(c);
    out.push_back(lower <= 0xFFFF ? static_cast<char16_t>(lower) : c);
  }
  return out;
}

bool IsImageData(U16View cleaned) { return StartsWith(cleaned, u"data:image/") && !StartsWith(cleaned, u"data:image/svg"); }

bool SafeLink(U16View decoded) {
  const U16 cleaned = CleanUrl(decoded);
  const std::size_t colon = cleaned.find(u':');
  if (colon == U16::npos || colon == 0) return true;  // a relative reference
  const U16View scheme = U16View(cleaned).substr(0, colon);
  if (!u_isalpha(scheme[0])) return true;
  for (const char16_t c : scheme) {
    if (!((c >= u'a' && c <= u'z') || u_isdigit(c) || c == u'+' || c == u'-' || c == u'.')) return true;
  }
  // file: is refused: the viewer opens no local files from a document, in any format.
  for (const char16_t* safe : {u"http", u"https", u"mailto", u"ftp", u"cid", u"mid"}) {
    if (scheme == safe) return true;
  }
  if (scheme == u"data") return IsImageData(cleaned);
  return false;
}

bool SafeLoad(U16View decoded) {
  const U16 cleaned = CleanUrl(decoded);
  return StartsWith(cleaned, u"#") || StartsWith(cleaned, u"cid:") || StartsWith(cleaned, u"mid:") ||
         IsImageData(cleaned);
}

bool AppLink(U16View decoded) {
  std::size_t begin = 0, end = decoded.size();
  while (begin < end && u_isUWhiteSpace(decoded[begin])) ++begin;
  while (end > begin && u_isUWhiteSpace(decoded[end - 1])) --end;
  const U16View v = decoded.substr(begin, end - begin);
  const std::size_t colon = v.find(u':');
  if (colon == U16View::npos || colon == 0) return false;
  return In(LowerAscii(v.substr(0, colon)), {"zodizar", "duvad", "orvanelapp", "vadararuzu"});
}

bool InternalHref(U16View decoded) {
  std::size_t i = 0;
  while (i < decoded.size() && u_isUWhiteSpace(decoded[i])) ++i;
  return i < decoded.size() && decoded[i] == u'#';
}

U16 DecodeAttribute(U16View value) {
  return base::HtmlEntities::Decode(value, base::HtmlEntities::Context::Attribute);
}

void AppendEncodedValue(U16& out, U16View value) {
  for (const char16_t c : value) {
    switch (c) {
      case u'&': out += u"&amp;"; break;
      case u'<': out += u"&lt;"; break;
      case u'>': out += u"&gt;"; break;
      case u'"': out += u"&quot;"; break;
      default: out.push_back(c);
    }
  }
}

bool HasEvent(U16View tag) {
  for (std::size_t i = 1; i + 1 < tag.size();) {
    if ((tag[i] | 0x20) == u'o' && (tag[i + 1] | 0x20) == u'n') {
      const char16_t before = tag[i - 1];
      if (IsSpace(before) || before == u'"' || before == u'\'' || before == u'/') return true;
      i += 2;
    } else {
      ++i;
    }
  }
  return false;
}

// Where the tag's name ends: the run that ParseTag reads as the name.
std::size_t NameEnd(U16View tag) {
  std::size_t i = tag.size() > 1 && tag[1] == u'/' ? 2 : 1;
  while (i < tag.size()) {
    char32_t cp = tag[i];
    std::size_t width = 1;
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < tag.size() && tag[i + 1] >= 0xDC00 && tag[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (tag[i + 1] - 0xDC00);
      width = 2;
    }
    const bool name = cp < 0x80 ? (cp >= u'a' && cp <= u'z') || (cp >= u'A' && cp <= u'Z') ||
                                      (cp >= u'0' && cp <= u'9') || cp == u'-' || cp == u':' || cp == u'_'
                                : u_isalpha(static_cast<UChar32>(cp)) || u_isdigit(static_cast<UChar32>(cp));
    if (!name) break;
    i += width;
  }
  return i;
}

// The name as a browser reads it from the tag: ParseTag's run, only ASCII letters lower-cased. ParseTag lowers
// every letter, so a name such as "p\u0413" would be opened as one element and closed as another.
U16 WrittenName(U16View tag) {
  const std::size_t begin = tag.size() > 1 && tag[1] == u'/' ? 2 : 1;
  U16 name(tag.substr(begin, NameEnd(tag) - begin));
  for (char16_t& c : name) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return name;
}

struct Attribute {
  U16View Name;
  bool HasValue = false;
  bool Quoted = false;
  U16View Value;
};

// The attributes after the name: names run to white space, "/", "=" or ">"; a value follows "=", quoted (to the
// end of the tag when its quote is not closed) or up to white space or ">". *stop: where reading stopped.
std::vector<Attribute> ReadAttributes(U16View tag, std::size_t i, std::size_t* stop) {
  std::vector<Attribute> attributes;
  const std::size_t n = tag.size();
  while (true) {
    while (i < n && (IsSpace(tag[i]) || tag[i] == u'/')) ++i;
    if (i >= n || tag[i] == u'>') break;
    Attribute a;
    const std::size_t name_start = i;
    while (i < n && !IsSpace(tag[i]) && tag[i] != u'/' && tag[i] != u'=' && tag[i] != u'>') ++i;
    a.Name = tag.substr(name_start, i - name_start);
    std::size_t j = i;
    while (j < n && IsSpace(tag[j])) ++j;
    if (j < n && tag[j] == u'=') {
      ++j;
      while (j < n && IsSpace(tag[j])) ++j;
      a.HasValue = true;
      if (j < n && (tag[j] == u'"' || tag[j] == u'\'')) {
        a.Quoted = true;
        const std::size_t close = tag.find(tag[j], j + 1);
        if (close == U16View::npos) {
          const std::size_t end = n > j + 1 && tag[n - 1] == u'>' ? n - 1 : n;
          a.Value = tag.substr(j + 1, end > j + 1 ? end - j - 1 : 0);
          i = n;
        } else {
          a.Value = tag.substr(j + 1, close - j - 1);
          i = close + 1;
        }
      } else {
        std::size_t k = j;
        while (k < n && !IsSpace(tag[k]) && tag[k] != u'>') ++k;
        a.Value = tag.substr(j, k - j);
        i = k;
      }
    }
    attributes.push_back(a);
  }
  if (stop != nullptr) *stop = i;
  return attributes;
}

// A tag that a browser reads exactly as its attributes are read here, and that holds nothing to change: written
// as it is.
bool IsPlainTag(U16View tag, std::string_view name) {
  if (name == "a") return false;
  for (std::size_t i = 1; i < tag.size(); ++i) {
    if (tag[i] == u':' || tag[i] == u'&' || tag[i] == u'<') return false;
  }
  if (HasEvent(tag)) return false;
  const std::size_t after = NameEnd(tag);
  if (after >= tag.size() || !(IsSpace(tag[after]) || tag[after] == u'/' || tag[after] == u'>')) return false;
  std::size_t stop = 0;
  for (const Attribute& a : ReadAttributes(tag, after, &stop)) {
    if (a.Name.empty()) return false;
    for (const char16_t c : a.Name) {
      if (c == u'"' || c == u'\'' || c == u'`' || c == u'=') return false;
    }
    const std::string lower = LowerAscii(a.Name);
    if (lower.rfind("on", 0) == 0 || IsLoadAttribute(lower) || IsLinkAttribute(lower) ||
        IsAnimationValueAttribute(lower) || In(lower, {"style", "ping", "srcset", "attributename"})) {
      return false;
    }
    if (!a.Quoted) {
      for (const char16_t c : a.Value) {
        if (c == u'"' || c == u'\'' || c == u'=' || c == u'`') return false;
      }
    }
    if (MarkupStyleFilter::LoadsContent(base::Utf16ToUtf8(a.Value))) return false;
  }
  return stop + 1 == tag.size();
}

U16 SanitizeTag(U16View tag, std::string_view name) {
  if (IsPlainTag(tag, name)) return U16(tag);
  const bool is_a = name == "a";
  const bool is_area = name == "area";
  const std::vector<Attribute> attributes = ReadAttributes(tag, NameEnd(tag), nullptr);

  // An SVG animation's target attribute decides how strictly its values are tested.
  std::string animated;
  for (const Attribute& a : attributes) {
    if (LowerAscii(a.Name) == "attributename") {
      for (const char c : LowerAscii(DecodeAttribute(a.Value))) {
        if (!IsSpace(static_cast<char16_t>(c))) animated.push_back(c);
      }
      break;
    }
  }
  const std::size_t prefix = animated.find(':');
  const std::string local = prefix == std::string::npos ? animated : animated.substr(prefix + 1);
  const bool animates_href = local == "href";
  const bool animates_event = local.rfind("on", 0) == 0;

  U16 out = u"<" + WrittenName(tag);
  std::vector<std::string> seen;
  bool kept_href = false, app_link = false;
  U16 href;
  for (const Attribute& a : attributes) {
    const std::string lower = LowerAscii(a.Name);
    if (lower.empty() || lower.rfind("on", 0) == 0) continue;
    // A browser takes the first of attributes with the same name; the later ones are not written.
    if (std::find(seen.begin(), seen.end(), lower) != seen.end()) continue;
    seen.push_back(lower);
    if (lower == "ping" || lower == "srcset") continue;
    const U16 value = a.HasValue ? DecodeAttribute(a.Value) : U16();
    U16 written = value;
    bool keep = true;
    bool app = false;
    if (is_a && lower == "href") {
      app = AppLink(value);
      keep = app || SafeLink(value);
    } else if (is_a && In(lower, {"class", "target", "rel", "data-app-link"})) {
      keep = false;  // set below
    } else if (IsLoadAttribute(lower) || ((lower == "href" || lower == "xlink:href") && !is_a && !is_area)) {
      keep = SafeLoad(value);
    } else if (IsAnimationValueAttribute(lower)) {
      U16View rest = value;
      while (keep) {
        const std::size_t semicolon = lower == "values" ? rest.find(u';') : U16View::npos;
        const U16View entry = rest.substr(0, semicolon);
        keep = SafeLink(entry) && (!animates_href || CleanUrl(entry).empty() || SafeLoad(entry));
        if (semicolon == U16View::npos) break;
        rest.remove_prefix(semicolon + 1);
      }
    } else if (IsLinkAttribute(lower)) {
      keep = SafeLink(value);
    } else if (lower == "attributename") {
      keep = !animates_event;
    } else if (lower == "style") {
      written = base::Utf8ToUtf16(MarkupStyleFilter::Declarations(base::Utf16ToUtf8(value)));
      keep = !written.empty();
    }
    // SVG presentation attributes are CSS: url(…) in one of them would load too.
    if (keep && lower != "style" && MarkupStyleFilter::LoadsContent(base::Utf16ToUtf8(value))) keep = false;
    if (!keep) continue;
    if (is_a && lower == "href") {
      kept_href = true;
      app_link = app;
      href = value;
    }
    out.push_back(u' ');
    out.append(a.Name);
    if (a.HasValue) {
      out += u"=\"";
      AppendEncodedValue(out, written);
      out.push_back(u'"');
    }
  }
  if (is_a && kept_href) {
    out += app_link ? u" class=\"link app-link\" data-app-link=\"1\"" : u" class=\"link\"";
    if (!app_link && !InternalHref(href)) out += u" rel=\"noopener noreferrer\" target=\"_blank\"";
  }
  if (tag.size() >= 2 && tag[tag.size() - 2] == u'/') out += u" /";
  out.push_back(u'>');
  return out;
}

// The first "</" + name (ASCII, any case) at or after `from`.
std::size_t FindEndTag(U16View s, std::size_t from, std::string_view name) {
  for (std::size_t at = s.find(u"</", from); at != U16View::npos; at = s.find(u"</", at + 1)) {
    if (s.size() - at - 2 < name.size()) return U16View::npos;
    bool same = true;
    for (std::size_t k = 0; k < name.size() && same; ++k) {
      char16_t c = s[at + 2 + k];
      if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
      same = c == static_cast<char16_t>(name[k]);
    }
    if (same) return at;
  }
  return U16View::npos;
}

void AppendEscaped(U16& out, U16View text) {
  for (const char16_t c : text) {
    switch (c) {
      case u'&': out += u"&amp;"; break;
      case u'<': out += u"&lt;"; break;
      case u'>': out += u"&gt;"; break;
      default: out.push_back(c);
    }
  }
}

U16 RenderUnits(std::string_view context, U16View text) {
  U16 s = base::Utf8ToUtf16(context);
  s.append(text);
  const U16View v = s;
  const std::size_t n = v.size();
  U16 out;
  out.reserve(n + 32);
  std::vector<U16> open;  // the names as written
  std::size_t i = 0;
  while (i < n) {
    const std::size_t lt = v.find(u'<', i);
    if (lt == U16View::npos) {
      out.append(v.substr(i));
      break;
    }
    out.append(v.substr(i, lt - i));
    i = lt;
    const char16_t c = i + 1 < n ? v[i + 1] : 0;
    if (v.substr(i, 4) == u"<!--") {
      const std::size_t found = v.substr(i + 4, kCommentReach).find(u"-->");
      if (found != U16View::npos) {
        i += 4 + found + 3;
      } else if (n - (i + 4) > kUnclosedKeepsRest) {
        out += u"&lt;";
        ++i;
      } else {
        i = n;
      }
      continue;
    }
    if (c == u'!' || c == u'?') {
      const std::size_t found = v.substr(i + 2, kDeclarationReach).find(u'>');
      if (found != U16View::npos) {
        i += 2 + found + 1;
      } else if (n - (i + 2) > kUnclosedKeepsRest) {
        out += u"&lt;";
        ++i;
      } else {
        i = n;
      }
      continue;
    }
    const char16_t letter = c == u'/' ? (i + 2 < n ? v[i + 2] : 0) : c;
    const std::int64_t end = MarkupBlockRenderer::IsAsciiLetter(letter) ? MarkupBlockRenderer::FindTagEnd(v, i) : -1;
    if (end < 0) {
      out += u"&lt;";
      ++i;
      continue;
    }
    const U16View tag = v.substr(i, static_cast<std::size_t>(end) - i + 1);
    const MarkupTag parsed = MarkupBlockScanner::ParseTag(tag);
    i = static_cast<std::size_t>(end) + 1;
    const std::string& name = parsed.Name;
    if (parsed.IsEndTag) {
      const auto it = std::find(open.rbegin(), open.rend(), WrittenName(tag));
      if (it == open.rend()) continue;  // nothing of that name is open
      const std::size_t keep = static_cast<std::size_t>(open.rend() - it) - 1;
      while (open.size() > keep) {
        out += u"</" + open.back() + u">";
        open.pop_back();
      }
      continue;
    }
    if (name == "plaintext") {  // a browser reads the rest as text that no end tag closes
      i = n;
      continue;
    }
    if (IsDroppedWithContent(name) || MarkupBlockScanner::IsRawTextElement(name)) {
      const std::size_t close = FindEndTag(v, i, name);
      const std::size_t content_end = close == U16View::npos ? n : close;
      if (!IsDroppedWithContent(name)) {
        out += u"<pre>";
        AppendEscaped(out, v.substr(i, content_end - i));
        out += u"</pre>";
      }
      if (close == U16View::npos) {
        i = n;
      } else {
        const std::size_t gt = v.find(u'>', close);
        i = gt == U16View::npos ? close : gt + 1;
      }
      continue;
    }
    if (name == "img" || name == "image" || name == "v:imagedata") {
      out += Ascii16(MarkupBlockRenderer::kImagePlaceholder);
      continue;
    }
    if (IsDroppedElement(name)) continue;
    if (MarkupBlockScanner::IsVoidElement(name)) {
      out += SanitizeTag(tag, name);
    } else if (parsed.IsSelfClosing) {
      // A browser ignores "/>" on an HTML element and honours it in SVG: written as an element closed at once,
      // it reads the same in both.
      // Every "/" and blank before the ">" goes, or a "//>" would still end in "/>".
      std::size_t cut = tag.size() - 1;
      while (cut > 1 && (tag[cut - 1] == u'/' || IsSpace(tag[cut - 1]))) --cut;
      U16 opened(tag.substr(0, cut));
      opened.push_back(u'>');
      out += SanitizeTag(opened, name);
      out += u"</" + WrittenName(tag) + u">";
    } else {
      out += SanitizeTag(tag, name);
      open.push_back(WrittenName(tag));
    }
  }
  while (!open.empty()) {
    out += u"</" + open.back() + u">";
    open.pop_back();
  }
  return out;
}

bool VisiblyEmpty(U16View html) {
  for (const char16_t c : html) {
    if (c == u'<' || !u_isUWhiteSpace(c)) return false;
  }
  return true;
}

}  // namespace

std::int64_t MarkupBlockRenderer::FindTagEnd(std::u16string_view text, std::size_t start) {
  const std::size_t limit = std::min(text.size(), start + static_cast<std::size_t>(kMaxTagUnits));
  char16_t last = u'a';
  char16_t quote = 0;
  for (std::size_t i = start + 1; i < limit; ++i) {
    const char16_t c = text[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if ((c == u'"' || c == u'\'') && last == u'=') {
      quote = c;
    } else if (c == u'>') {
      return static_cast<std::int64_t>(i);
    }
    if (c > 32) last = c;
  }
  return -1;
}

std::string MarkupBlockRenderer::Render(std::string_view context, std::u16string_view text) {
  return base::Utf16ToUtf8(RenderUnits(context, text));
}

std::string MarkupBlockRenderer::Render(std::string_view context, std::string_view text) {
  return Render(context, std::u16string_view(base::Utf8ToUtf16(text)));
}

std::string MarkupBlockRenderer::RenderLine(std::string_view context, std::u16string_view text) {
  while (!text.empty()) {
    const char16_t c = text.back();
    if (c != u'\t' && c != u'\n' && c != u'\r' && c != u' ' && c != 0x00A0 && c != 0x200B) break;
    text.remove_suffix(1);
  }
  const U16 html = RenderUnits(context, text);
  // Each line takes the direction of its first strong character: an English line in a Hebrew file reads left to
  // right, the file's own direction staying on the page.
  std::string out = "<div class=\"text-line\" dir=\"auto\">";
  out += VisiblyEmpty(html) ? "<br>" : base::Utf16ToUtf8(html);
  out += "</div>";
  return out;
}

std::string MarkupBlockRenderer::RenderLine(std::string_view context, std::string_view text) {
  return RenderLine(context, std::u16string_view(base::Utf8ToUtf16(text)));
}

bool MarkupBlockRenderer::IsVisiblyEmpty(std::string_view html) {
  return VisiblyEmpty(base::Utf8ToUtf16(html));
}

std::string MarkupBlockRenderer::Escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string MarkupBlockRenderer::Sanitize(std::string_view tag, std::string_view name) {
  return base::Utf16ToUtf8(SanitizeTag(base::Utf8ToUtf16(tag), name));
}

bool MarkupBlockRenderer::HasEventAttribute(std::string_view tag) { return HasEvent(base::Utf8ToUtf16(tag)); }

bool MarkupBlockRenderer::IsSafeValue(std::string_view value) {
  return SafeLink(DecodeAttribute(base::Utf8ToUtf16(value)));
}

bool MarkupBlockRenderer::IsSafeLoadValue(std::string_view value) {
  return SafeLoad(DecodeAttribute(base::Utf8ToUtf16(value)));
}

bool MarkupBlockRenderer::IsAppLink(std::string_view value) {
  return AppLink(DecodeAttribute(base::Utf8ToUtf16(value)));
}

bool MarkupBlockRenderer::IsInternalHref(std::string_view value) {
  return InternalHref(DecodeAttribute(base::Utf8ToUtf16(value)));
}

}  // namespace orv::viewer

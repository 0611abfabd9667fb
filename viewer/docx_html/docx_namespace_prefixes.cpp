/*
 * Maps the prefixes a document's root tag declares to the conventional ones, so that code
 * comparing raw names such as "w:p" also works where another prefix or a default namespace is
 * used. The constructor reads the root tag and settles the renames; the other methods only apply
 * them, to single names, attribute lists or a whole stretch of XML. Names keep their written form
 * where a rename would clash. Text given the new prefixes needs the root tag from
 * WithConventionalDeclarations, which declares them.
 */
#include "viewer/docx_html/docx_namespace_prefixes.h"

#include <algorithm>

namespace orv::viewer {
namespace {

// The namespaces the byte-level readers name, each with its conventional prefix (Transitional and Strict URIs).
struct Known {
  std::string_view Prefix;
  std::string_view Uri;
};
// Two URIs can share one prefix, which is why the constructor checks whether a prefix is already
// given to the other URI.
constexpr Known kKnown[] = {
    {"w", "http://schemas.openxmlformats.org/wordprocessingml/2006/main"},
    {"w", "http://purl.oclc.org/ooxml/wordprocessingml/main"},
    {"r", "http://schemas.openxmlformats.org/officeDocument/2006/relationships"},
    {"r", "http://purl.oclc.org/ooxml/officeDocument/relationships"},
    {"wp", "http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing"},
    {"wp", "http://purl.oclc.org/ooxml/drawingml/wordprocessingDrawing"},
    {"a", "http://schemas.openxmlformats.org/drawingml/2006/main"},
    {"a", "http://purl.oclc.org/ooxml/drawingml/main"},
    {"pic", "http://schemas.openxmlformats.org/drawingml/2006/picture"},
    {"pic", "http://purl.oclc.org/ooxml/drawingml/picture"},
    {"c", "http://schemas.openxmlformats.org/drawingml/2006/chart"},
    {"c", "http://purl.oclc.org/ooxml/drawingml/chart"},
    {"dgm", "http://schemas.openxmlformats.org/drawingml/2006/diagram"},
    {"dgm", "http://purl.oclc.org/ooxml/drawingml/diagram"},
    {"mc", "http://schemas.openxmlformats.org/markup-compatibility/2006"},
    {"wps", "http://schemas.microsoft.com/office/word/2010/wordprocessingShape"},
    {"wpg", "http://schemas.microsoft.com/office/word/2010/wordprocessingGroup"},
    {"wpc", "http://schemas.microsoft.com/office/word/2010/wordprocessingCanvas"},
    {"cx", "http://schemas.microsoft.com/office/drawing/2014/chartex"},
    {"v", "urn:schemas-microsoft-com:vml"},
    {"o", "urn:schemas-microsoft-com:office:office"},
    {"w10", "urn:schemas-microsoft-com:office:word"},
};

// The URI must match byte for byte.
std::optional<std::string_view> ConventionalPrefixOf(std::string_view uri) {
  for (const Known& k : kKnown) {
    if (k.Uri == uri) return k.Prefix;
  }
  return std::nullopt;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsNameEnd(char c) { return IsSpace(c) || c == '/' || c == '>' || c == '='; }

// The attributes of a start tag's bytes after its name: (name, value as written) in order, up to the first fault.
std::vector<std::pair<std::string_view, std::string_view>> AttributesOf(std::string_view tag) {
  std::vector<std::pair<std::string_view, std::string_view>> out;
  std::size_t i = 0;
  while (i < tag.size()) {
    while (i < tag.size() && (IsSpace(tag[i]) || tag[i] == '/')) ++i;
    const std::size_t name_start = i;
    while (i < tag.size() && !IsNameEnd(tag[i])) ++i;
    const std::string_view name = tag.substr(name_start, i - name_start);
    while (i < tag.size() && IsSpace(tag[i])) ++i;
    // A name without an equals sign ends the list; the pairs found so far are still returned.
    if (name.empty() || i >= tag.size() || tag[i] != '=') break;
    ++i;
    while (i < tag.size() && IsSpace(tag[i])) ++i;
    if (i >= tag.size() || (tag[i] != '"' && tag[i] != '\'')) break;
    // The value runs to the same kind of quote that opened it, so the other kind may occur inside.
    const std::size_t close = tag.find(tag[i], i + 1);
    if (close == std::string_view::npos) break;
    out.emplace_back(name, tag.substr(i + 1, close - i - 1));
    i = close + 1;
  }
  return out;
}

// Where the root start tag's name ends (after "<" and the name).
std::size_t NameEndOf(std::string_view tag) {
  std::size_t i = tag.find('<');
  i = i == std::string_view::npos ? 0 : i + 1;
  while (i < tag.size() && !IsNameEnd(tag[i])) ++i;
  return i;
}

}  // namespace

// For a root that binds x to the main WordprocessingML URI, x is renamed to w and w is noted as a
// declaration to add. An empty tag leaves no renames at all.
DocxNamespacePrefixes::DocxNamespacePrefixes(std::string_view root_open_tag) {
  if (root_open_tag.empty()) return;
  std::string_view attributes = root_open_tag.substr(NameEndOf(root_open_tag));
  // The last ">" is the tag's end; an earlier one may belong to an attribute value.
  if (const std::size_t gt = attributes.rfind('>'); gt != std::string_view::npos) attributes = attributes.substr(0, gt);
  const auto declared = AttributesOf(attributes);
  // Which URI each prefix of the tag stands for ("" for the default namespace).
  std::vector<std::pair<std::string_view, std::string_view>> bindings;
  for (const auto& [name, value] : declared) {
    if (name == "xmlns") {
      bindings.emplace_back("", value);
    } else if (name.starts_with("xmlns:")) {
      bindings.emplace_back(name.substr(6), value);
    }
  }
  const auto bound = [&](std::string_view prefix) -> std::optional<std::string_view> {
    for (const auto& [p, uri] : bindings) {
      if (p == prefix) return uri;
    }
    return std::nullopt;
  };
  for (const auto& [prefix, uri] : bindings) {
    const std::optional<std::string_view> conventional = ConventionalPrefixOf(uri);
    // Unknown namespaces and prefixes that are already conventional need no rename.
    if (!conventional || *conventional == prefix) continue;
    // The conventional prefix may stand for something else in this document: then the names stay as written.
    const std::optional<std::string_view> taken = bound(*conventional);
    if (taken && *taken != uri) continue;
    const auto added_as = std::ranges::find_if(added_, [&](const auto& a) { return a.first == *conventional; });
    // Covers a root that binds both the Transitional and the Strict URI under other prefixes: the
    // first claims w, and the second keeps its own prefix so that the two are not merged.
    if (added_as != added_.end() && added_as->second != uri) continue;
    if (prefix.empty()) {
      default_prefix_ = std::string(*conventional);
    } else {
      renames_.emplace_back(std::string(prefix), std::string(*conventional));
    }
    // A prefix the root already binds to this URI, or one added for an earlier alias, must not be
    // declared again, as a repeated attribute makes the tag ill-formed.
    if (!taken && added_as == added_.end()) added_.emplace_back(std::string(*conventional), std::string(uri));
  }
}

// Returns false and leaves out untouched if the name stays as it is. With x mapped to w, "x:p"
// becomes "w:p".
bool DocxNamespacePrefixes::Rename(std::string_view qualified_name, bool element, std::string& out) const {
  const std::size_t colon = qualified_name.find(':');
  if (colon == std::string_view::npos) {
    // In XML a default namespace covers elements but not attributes, so an unprefixed attribute is
    // never given a prefix.
    if (!element || !default_prefix_) return false;
    out = *default_prefix_ + ":" + std::string(qualified_name);
    return true;
  }
  const std::string_view prefix = qualified_name.substr(0, colon);
  for (const auto& [from, to] : renames_) {
    if (from == prefix) {
      out = to + std::string(qualified_name.substr(colon));
      return true;
    }
  }
  return false;
}

bool DocxNamespacePrefixes::RenameElement(std::string_view qualified_name, std::string& out) const {
  return Rename(qualified_name, true, out);
}

bool DocxNamespacePrefixes::RenameAttribute(std::string_view qualified_name, std::string& out) const {
  if (qualified_name == "xmlns" || qualified_name.starts_with("xmlns:")) return false;
  return Rename(qualified_name, false, out);
}

// Copies the list byte for byte except for the names, so spacing, quotes and values survive:
// x:val="x:a" becomes w:val="x:a".
std::string DocxNamespacePrefixes::RenameAttributes(std::string_view attributes) const {
  std::string out;
  out.reserve(attributes.size() + 16);
  std::string renamed;
  std::size_t i = 0;
  while (i < attributes.size()) {
    const char c = attributes[i];
    if (c == '"' || c == '\'') {
      const std::size_t close = attributes.find(c, i + 1);
      // Without a closing quote the rest is taken as value and copied unchanged.
      const std::size_t end = close == std::string_view::npos ? attributes.size() : close + 1;
      out.append(attributes.substr(i, end - i));
      i = end;
    } else if (IsNameEnd(c)) {
      out += c;
      ++i;
    } else {
      std::size_t end = i;
      while (end < attributes.size() && !IsNameEnd(attributes[end]) && attributes[end] != '"' &&
             attributes[end] != '\'') {
        ++end;
      }
      const std::string_view name = attributes.substr(i, end - i);
      if (RenameAttribute(name, renamed)) {
        out += renamed;
      } else {
        out.append(name);
      }
      i = end;
    }
  }
  return out;
}

// Returns false, with out untouched, if a tag or other markup does not end within the bytes or if
// a tag declares a namespace. Text between tags is copied as it stands.
bool DocxNamespacePrefixes::Rewrite(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& out) const {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::string result;
  result.reserve(text.size() + text.size() / 8);
  std::string renamed;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t lt = text.find('<', i);
    if (lt == std::string_view::npos) {
      result.append(text.substr(i));
      break;
    }
    result.append(text.substr(i, lt - i));
    // Comments, CDATA, declarations and instructions as they are.
    for (const auto& [open, close] : {std::pair<std::string_view, std::string_view>{"<!--", "-->"},
                                      {"<![CDATA[", "]]>"}, {"<?", "?>"}, {"<!", ">"}}) {
      if (text.substr(lt, open.size()) == open) {
        const std::size_t end = text.find(close, lt + open.size());
        if (end == std::string_view::npos) return false;
        result.append(text.substr(lt, end + close.size() - lt));
        i = end + close.size();
        break;
      }
    }
    // Past lt only if one of the forms above was copied; otherwise i is still at or before the "<"
    // and this is an ordinary tag.
    if (i > lt) continue;
    const bool end_tag = lt + 1 < text.size() && text[lt + 1] == '/';
    const std::size_t name_start = lt + (end_tag ? 2 : 1);
    std::size_t name_end = name_start;
    while (name_end < text.size() && !IsNameEnd(text[name_end])) ++name_end;
    // The tag's end, past quoted values.
    std::size_t gt = name_end;
    while (gt < text.size() && text[gt] != '>') {
      if (text[gt] == '"' || text[gt] == '\'') {
        const std::size_t close = text.find(text[gt], gt + 1);
        if (close == std::string_view::npos) return false;
        // Jumps to the closing quote, so a ">" inside a value does not end the tag.
        gt = close;
      }
      ++gt;
    }
    if (gt >= text.size()) return false;
    const std::string_view name = text.substr(name_start, name_end - name_start);
    const std::string_view attributes = text.substr(name_end, gt - name_end);
    // The renames hold for the root's bindings only. A declaration further down could bind a
    // prefix anew and make them wrong, so the whole rewrite is given up. A root tag with its
    // declarations is refused for the same reason.
    for (const auto& [attribute, value] : AttributesOf(attributes)) {
      if (attribute == "xmlns" || attribute.starts_with("xmlns:")) return false;
    }
    result += end_tag ? "</" : "<";
    if (RenameElement(name, renamed)) {
      result += renamed;
    } else {
      result.append(name);
    }
    // A self-closing tag's slash is part of this stretch and is copied with it.
    result += RenameAttributes(attributes);
    result += '>';
    i = gt + 1;
  }
  // Assigned only after everything has succeeded, which keeps out unchanged on each early return.
  out.assign(result.begin(), result.end());
  return true;
}

// The new declarations go right after the root's name, and those already there remain, so names
// left with their old prefix still resolve. For x bound to U, <x:document xmlns:x="U"> becomes
// <x:document xmlns:w="U" xmlns:x="U">; the root's own name is not changed.
std::string DocxNamespacePrefixes::WithConventionalDeclarations(std::string_view root_open_tag) const {
  std::string out(root_open_tag);
  if (added_.empty()) return out;
  std::string declarations;
  for (const auto& [prefix, uri] : added_) declarations += " xmlns:" + prefix + "=\"" + uri + "\"";
  out.insert(NameEndOf(root_open_tag), declarations);
  return out;
}

}  // namespace orv::viewer

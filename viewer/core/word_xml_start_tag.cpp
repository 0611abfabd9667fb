/*
 * Parses the text of one start tag in a single forward pass and writes reduced or extended copies
 * of it. Read fills the name, the declarations and the attributes, and reports a fault by
 * throwing; the constructor lets the error through, while Tolerant swallows it. The lookups scan
 * these lists in written order, and attribute prefixes are resolved through NamespaceOf. Reduced
 * and WithDeclarationsOf paste values back exactly as written, quotes included, so nothing has to
 * be escaped again.
 */
#include "viewer/core/word_xml_start_tag.h"

#include <unordered_map>
#include <unordered_set>

#include "base/errors.h"
#include "viewer/core/word_xml_bytes.h"
#include "viewer/core/word_xml_reader.h"

namespace orv::viewer {
namespace {

// The cast matters where char is signed: a byte above 0x7F would otherwise be a negative number.
bool IsSpace(char c) { return WordXmlBytes::IsSpace(static_cast<std::uint8_t>(c)); }

// Read relies on this not returning: several of its checks guard the index used right after them.
[[noreturn]] void Malformed(std::string_view what) {
  throw base::XmlError("Start tag: " + std::string(what) + ".");
}

std::string_view PrefixOf(std::string_view qualified_name) {
  const std::size_t colon = qualified_name.find(':');
  return colon == std::string_view::npos ? std::string_view() : qualified_name.substr(0, colon);
}

// The value between the quotes of a written value.
std::string_view Inner(std::string_view written) { return written.substr(1, written.size() - 2); }

}  // namespace

WordXmlStartTag::WordXmlStartTag(std::string_view tag) { Read(tag); }

// Works because Read appends to the members as it goes, so they hold everything before the fault.
// Errors other than XmlError still pass through.
WordXmlStartTag WordXmlStartTag::Tolerant(std::string_view tag) {
  WordXmlStartTag read;
  try {
    read.Read(tag);
  } catch (const base::XmlError&) {
    // What came before the fault stays.
  }
  return read;
}

void WordXmlStartTag::Read(std::string_view tag) {
  std::size_t lt = tag.find('<');
  // The XML declaration, comments, processing instructions and a document type declaration before it.
  while (lt != std::string_view::npos && lt + 1 < tag.size() && (tag[lt + 1] == '?' || tag[lt + 1] == '!')) {
    // A comment ends only at "-->", so a ">" inside it does not count. The search starts after the
    // four opening characters, so that their dashes cannot be taken for the closing ones.
    const std::size_t close = tag.compare(lt, 4, "<!--") == 0 ? tag.find("-->", lt + 4) : tag.find('>', lt + 2);
    if (close == std::string_view::npos) Malformed("the markup before the tag does not end");
    tag.remove_prefix(close + 1);
    lt = tag.find('<');
  }
  // Text without a tag is accepted only if it is blank; the name and both lists then stay empty.
  if (lt == std::string_view::npos) {
    for (const char c : tag) {
      if (!IsSpace(c)) Malformed("no \"<\"");
    }
    return;
  }
  const std::size_t n = tag.size();
  std::size_t i = lt + 1;
  while (i < n && !WordXmlBytes::IsNameEnd(static_cast<std::uint8_t>(tag[i]))) ++i;
  name_.assign(tag.substr(lt + 1, i - lt - 1));
  if (name_.empty()) Malformed("no element name");
  // Holds views into tag, which outlives the call, and compares names as written, prefix included.
  std::unordered_set<std::string_view> seen;
  for (;;) {
    // Remembered to tell whether white space was skipped. The test comes after those for ">" and
    // "/", because a="1"> and a="1"/> need no space while a="1"b="2" does.
    const std::size_t before = i;
    while (i < n && IsSpace(tag[i])) ++i;
    if (i >= n) Malformed("the tag does not end");
    if (tag[i] == '>') return;
    if (tag[i] == '/') {
      if (i + 1 < n && tag[i + 1] == '>') return;
      Malformed("\"/\" inside the tag");
    }
    if (i == before) Malformed("no white space before an attribute");
    const std::size_t name_start = i;
    while (i < n && !IsSpace(tag[i]) && tag[i] != '=' && tag[i] != '>' && tag[i] != '/') ++i;
    const std::string_view name = tag.substr(name_start, i - name_start);
    while (i < n && IsSpace(tag[i])) ++i;
    if (name.empty() || i >= n || tag[i] != '=') Malformed("an attribute without a value");
    ++i;
    while (i < n && IsSpace(tag[i])) ++i;
    if (i >= n || (tag[i] != '"' && tag[i] != '\'')) Malformed("an attribute value without quotes");
    // Only the same kind of quote closes the value, so the other kind, and a ">", may stand inside
    // it.
    const std::size_t close = tag.find(tag[i], i + 1);
    if (close == std::string_view::npos) Malformed("an attribute value that does not end");
    const std::string_view written = tag.substr(i, close + 1 - i);
    i = close + 1;
    if (!seen.insert(name).second) Malformed("the attribute " + std::string(name) + " is written twice");
    if (Inner(written).find('<') != std::string_view::npos) Malformed("a \"<\" in an attribute value");
    constexpr std::string_view kPrefixed = "xmlns:";
    if (name == "xmlns" || name.starts_with(kPrefixed)) {
      const std::string_view prefix = name == "xmlns" ? std::string_view() : name.substr(kPrefixed.size());
      if (name != "xmlns" && prefix.empty()) Malformed("a declaration without prefix");
      // The value is decoded before it is stored, so a bad entity throws and the declaration is
      // not kept. Ordinary attributes stay undecoded until AttributeValue is asked for one.
      declarations_.push_back(
          {std::string(prefix), WordXmlBytes::DecodeAttribute(WordXmlBytes::AsBytes(Inner(written))),
           std::string(written)});
    } else {
      attributes_.push_back({std::string(name), std::string(written)});
    }
  }
}

// An empty view and nullopt differ: xmlns="" gives the first, a prefix that is not declared the
// second. The view points into this tag's declarations and must not outlive them.
std::optional<std::string_view> WordXmlStartTag::NamespaceOf(std::string_view prefix) const {
  if (prefix == "xml") return WordXmlReader::kXmlNamespace;
  for (const Declaration& d : declarations_) {
    if (d.Prefix == prefix) return std::string_view(d.Uri);
  }
  return std::nullopt;
}

std::optional<std::string> WordXmlStartTag::AttributeValue(std::string_view namespace_uri,
                                                           std::string_view local_name) const {
  for (const Attribute& a : attributes_) {
    const std::string_view name = a.Name;
    const std::string_view prefix = PrefixOf(name);
    const std::string_view local = prefix.empty() ? name : name.substr(prefix.size() + 1);
    if (local != local_name) continue;
    // The default namespace does not apply to attributes, so a name without prefix gets the empty
    // namespace. An undeclared prefix gives nullopt, which matches no namespace, not even the
    // empty one.
    const std::optional<std::string_view> uri =
        prefix.empty() ? std::optional<std::string_view>(std::string_view()) : NamespaceOf(prefix);
    if (uri && *uri == namespace_uri) return WordXmlBytes::DecodeAttribute(WordXmlBytes::AsBytes(Inner(a.Written)));
  }
  return std::nullopt;
}

std::string WordXmlStartTag::Reduced(const NamespaceFilter& read) const {
  std::string out = "<" + name_;
  const std::string_view own = PrefixOf(name_);
  std::unordered_map<std::string_view, std::size_t> kept;
  for (std::size_t i = 0; i < declarations_.size(); ++i) {
    const Declaration& d = declarations_[i];
    // Declarations kept for this reason skip the test below and do not use up their namespace's
    // allowance there.
    const bool named = d.Prefix == own || i < kKeptDeclarations;
    // The order of the conditions matters: a prefix is counted only if the filter accepts it. With
    // a limit of 8, the ninth prefix of a namespace makes the count 9 and is left out.
    if (!named && (!read(d.Prefix, d.Uri) || ++kept[d.Uri] > kMaxPrefixesPerNamespace)) continue;
    out += d.Prefix.empty() ? " xmlns=" : " xmlns:" + d.Prefix + "=";
    out += d.Written;
  }
  for (const Attribute& a : attributes_) {
    if (PrefixOf(a.Name) != "xml") continue;
    out += ' ' + a.Name + '=' + a.Written;
  }
  // Ends in ">" even when the tag read was self-closing, so whoever wraps blocks in the copy must
  // add the end tag.
  out += '>';
  return out;
}

std::string WordXmlStartTag::WithDeclarationsOf(std::string_view tag, const WordXmlStartTag& inner,
                                                const NamespaceFilter& read) const {
  // Unlike in Reduced, this tag's own declarations count towards the limit: a namespace it binds
  // to 8 prefixes gets none from inner.
  std::unordered_map<std::string_view, std::size_t> bound;
  for (const Declaration& d : declarations_) ++bound[d.Uri];
  std::unordered_set<std::string_view> added_prefixes;
  std::string added;
  for (const Declaration& d : inner.declarations_) {
    if (NamespaceOf(d.Prefix) || !added_prefixes.insert(d.Prefix).second || !read(d.Prefix, d.Uri) ||
        ++bound[d.Uri] > kMaxPrefixesPerNamespace) {
      continue;
    }
    added += d.Prefix.empty() ? " xmlns=" : " xmlns:" + d.Prefix + "=";
    added += d.Written;
  }
  if (added.empty()) return {};
  // The last ">" is taken for the end of the tag, as values may contain one; tag must therefore
  // hold nothing after the start tag.
  std::size_t end = tag.rfind('>');
  if (end == std::string_view::npos) return {};
  // Steps back over the slash of "/>", so that the declarations land before it.
  if (end > 0 && tag[end - 1] == '/') --end;
  std::string out(tag.substr(0, end));
  out += added;
  out += tag.substr(end);
  return out;
}

}  // namespace orv::viewer

/*
 * Collects the style definitions of a document's style sections and answers lookups on them: style
 * chains, graphic properties, list styles, font families, master pages and section backgrounds.
 * AddSection indexes the children of a section's root, and the tables for styles, default styles
 * and drawing styles point into that section's tree, which sections_ keeps alive. Where two
 * definitions share a key, the later one replaces the earlier. Add all sections before the first
 * MasterPageNameOf, because its answers are cached and AddSection does not clear them. For
 * rendering, each section is copied down to its fonts, styles and drawing styles with filtered
 * attributes, and XmlText can write such a copy out as text.
 */
#include "viewer/odt/odt_style_cascade.h"

#include <algorithm>
#include <array>
#include <map>
#include <span>
#include <set>

#include "viewer/core/word_xml_element.h"
#include "viewer/core/word_xml_reader.h"
#include "viewer/html/word_html_text.h"
#include "viewer/odt/odt_invariant_number.h"
#include "viewer/odt/odt_namespaces.h"

namespace orv::viewer {
namespace {

// Elements and attributes are matched by namespace URI, so a document that binds other prefixes to
// these namespaces reads the same.
constexpr std::string_view kDraw = "urn:oasis:names:tc:opendocument:xmlns:drawing:1.0";
constexpr std::string_view kTable = "urn:oasis:names:tc:opendocument:xmlns:table:1.0";
constexpr std::string_view kSvg = "urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0";

// Strips quotes and spaces from both ends only; those inside the name stay. For "'David CLM' " the
// first kept index is 1 and the last is 9, so 9 - 1 + 1 = 9 characters remain: David CLM. A value
// of nothing but quotes and spaces gives an empty string.
std::string TrimFamily(std::string_view family) {
  constexpr std::string_view kTrimmed = "'\" ";
  const auto first = family.find_first_not_of(kTrimmed);
  if (first == std::string_view::npos) return {};
  return std::string(family.substr(first, family.find_last_not_of(kTrimmed) - first + 1));
}

// The attributes that the rendering copy keeps, by the kind of properties element.
constexpr std::array<std::string_view, 28> kTextProperties = {
    "fo:font-weight", "style:font-weight-complex", "fo:font-style", "style:font-style-complex",
    "style:text-underline-style", "style:text-underline-type", "style:text-underline-width",
    "style:text-underline-color", "style:text-underline-mode", "style:text-line-through-style",
    "style:text-line-through-type", "fo:font-size", "style:font-size-complex", "style:font-name",
    "style:font-name-complex", "fo:font-family", "style:font-family-complex", "fo:color", "fo:background-color",
    "style:text-position", "fo:text-transform", "fo:font-variant", "fo:letter-spacing", "text:display",
    "style:text-outline", "fo:text-shadow", "style:font-relief", "fo:border"};
// Entries here and in the other lists are compared with the result of QualifiedName, so they must
// use its fixed prefixes, not those of the document. An entry under a prefix that QualifiedName
// does not produce would never match; add the namespace there first.
constexpr std::array<std::string_view, 22> kParagraphProperties = {
    "fo:text-align", "style:writing-mode", "fo:margin", "fo:margin-left", "fo:margin-right", "fo:margin-top",
    "fo:margin-bottom", "fo:text-indent", "fo:line-height", "style:line-height-at-least", "fo:background-color",
    "fo:border", "fo:border-top", "fo:border-bottom", "fo:border-left", "fo:border-right", "fo:padding",
    "fo:padding-top", "fo:padding-bottom", "fo:padding-left", "fo:padding-right", "fo:break-before"};
constexpr std::array<std::string_view, 1> kSectionProperties = {"fo:background-color"};
// One list serves table, cell and column properties alike.
constexpr std::array<std::string_view, 20> kTableProperties = {
    "style:width", "style:rel-width", "table:align", "style:writing-mode", "fo:margin-left", "fo:margin-right",
    "fo:background-color", "style:column-width", "style:rel-column-width", "fo:border", "fo:border-top",
    "fo:border-bottom", "fo:border-left", "fo:border-right", "fo:padding", "fo:padding-top", "fo:padding-bottom",
    "fo:padding-left", "fo:padding-right", "style:vertical-align"};

// Which attributes of a properties child the copy keeps; an empty span with `all` for graphic properties, and
// null for a child that is not copied.
struct PropertyFilter {
  // Views one of the constant arrays above, which live as long as the program, so the filter can
  // be returned by value.
  std::span<const std::string_view> Names;
  // When set, Names is not consulted and each attribute except namespace declarations is kept.
  bool All = false;
};
// Properties elements not named here, such as table-row-properties, give nullopt, and CopyStyle
// then drops them with their whole content.
std::optional<PropertyFilter> FilterOf(const WordXmlElement& child) {
  if (child.NamespaceUri() != odt_ns::kStyle) return std::nullopt;
  const auto name = child.LocalName();
  if (name == "text-properties") return PropertyFilter{kTextProperties};
  if (name == "paragraph-properties") return PropertyFilter{kParagraphProperties};
  if (name == "table-properties" || name == "table-cell-properties" || name == "table-column-properties")
    return PropertyFilter{kTableProperties};
  if (name == "section-properties") return PropertyFilter{kSectionProperties};
  if (name == "graphic-properties") return PropertyFilter{{}, true};
  return std::nullopt;
}

// Recognises both forms of declaration: xmlns:prefix, reported in the xmlns namespace, and a plain
// xmlns without a namespace. Copies leave them out because names carry their URI, and XmlText
// writes declarations of its own.
bool IsDeclaration(const WordXmlAttribute& attribute) {
  return attribute.namespaceUri == WordXmlReader::kXmlnsNamespace ||
         (attribute.namespaceUri.empty() && attribute.localName == "xmlns");
}

// The prefix is carried along as a hint for XmlText, which reuses it when no other namespace has
// taken it.
void CopyAttribute(WordXmlDocument& doc, WordXmlElement& to, const WordXmlAttribute& attribute) {
  doc.AddAttribute(to, attribute.namespaceUri, attribute.localName, attribute.prefix, attribute.value);
}

// Appends a copy of the whole subtree as the last child of parent. Unlike CopyStyle it filters
// nothing but namespace declarations; nodes that are neither elements nor text are left behind.
void DeepCopy(WordXmlDocument& doc, WordXmlElement& parent, const WordXmlElement& from) {
  // Iterative, so that a deep drawing style cannot exhaust the stack.
  std::vector<std::pair<const WordXmlElement*, WordXmlElement*>> pending{
      {&from, &doc.AppendElement(parent, from.NamespaceUri(), from.LocalName(), from.Prefix())}};
  while (!pending.empty()) {
    // Taken by value, since pop_back destroys the entry on the next line.
    const auto [source, target] = pending.back();
    pending.pop_back();
    for (const WordXmlAttribute& attribute : source->Attributes())
      if (!IsDeclaration(attribute)) CopyAttribute(doc, *target, attribute);
    // A child's copy is appended as soon as the child is met and only its content is left for
    // later. So siblings keep their document order although the stack takes the last one first.
    // The stack holds pointers to copies while further siblings are appended, which relies on
    // AppendElement never moving existing elements.
    for (const WordXmlNode& node : source->Nodes()) {
      if (const WordXmlElement* child = node.Element())
        pending.emplace_back(child, &doc.AppendElement(*target, child->NamespaceUri(), child->LocalName(),
                                                       child->Prefix()));
      else if (node.IsText())
        doc.AppendText(*target, node.Kind(), node.Text());
    }
  }
}

// Copies a style or default style in reduced form: the attributes that identify and link it, then
// those of its properties children that FilterOf accepts. Attributes such as master-page-name do
// not reach the copy; MasterPageNameOf reads them from the original section.
void CopyStyle(WordXmlDocument& doc, WordXmlElement& parent, const WordXmlElement& style) {
  WordXmlElement& copy = doc.AppendElement(parent, style.NamespaceUri(), style.LocalName(), style.Prefix());
  for (const WordXmlAttribute& attribute : style.Attributes())
    if (attribute.namespaceUri == odt_ns::kStyle &&
        (attribute.localName == "name" || attribute.localName == "family" ||
         attribute.localName == "parent-style-name" || attribute.localName == "list-style-name"))
      CopyAttribute(doc, copy, attribute);
  for (const WordXmlElement& child : style.Elements()) {
    const auto filter = FilterOf(child);
    if (!filter) continue;
    // Attributes are gathered before the element is created, so that a properties child with
    // nothing to keep leaves no empty element in the copy.
    std::vector<const WordXmlAttribute*> kept;
    for (const WordXmlAttribute& attribute : child.Attributes()) {
      if (IsDeclaration(attribute)) continue;
      if (filter->All ||
          std::ranges::find(filter->Names, OdtStyleCascade::QualifiedName(attribute.namespaceUri,
                                                                           attribute.localName)) !=
              filter->Names.end())
        kept.push_back(&attribute);
    }
    // A paragraph's tab stops lay out its last tab.
    const WordXmlElement* tab_stops =
        child.LocalName() == "paragraph-properties" ? child.FirstElement(odt_ns::kStyle, "tab-stops") : nullptr;
    // Tab stops alone are reason enough to keep the element, even when no attribute passed the
    // filter.
    if (kept.empty() && tab_stops == nullptr) continue;
    WordXmlElement& properties = doc.AppendElement(copy, child.NamespaceUri(), child.LocalName(), child.Prefix());
    for (const WordXmlAttribute* attribute : kept) CopyAttribute(doc, properties, *attribute);
    if (tab_stops != nullptr) DeepCopy(doc, properties, *tab_stops);
  }
}

}  // namespace

OdtStyleCascade::OdtStyleCascade() = default;
OdtStyleCascade::~OdtStyleCascade() = default;

// A null section or one without a root is ignored, so later code may dereference the root of each
// entry in sections_. Children without the name or family they are filed under are skipped.
void OdtStyleCascade::AddSection(std::shared_ptr<const WordXmlDocument> section) {
  if (!section || section->Root() == nullptr) return;
  const WordXmlElement& root = *section->Root();
  // The root reference stays valid after the move because the document itself does not move; only
  // its owner changes. Storing it is also what keeps the element pointers in the tables below
  // alive.
  sections_.push_back(std::move(section));
  for (const WordXmlElement& child : root.Elements()) {
    const auto attr = [&](std::string_view ns, std::string_view local) { return child.AttributeValue(ns, local); };
    if (child.Is(odt_ns::kStyle, "font-face")) {
      const auto name = attr(odt_ns::kStyle, "name");
      const auto family = attr(kSvg, "font-family");
      if (name && family) {
        std::string trimmed = TrimFamily(*family);
        const std::optional<std::string_view> generic = attr(odt_ns::kStyle, "font-family-generic");
        static constexpr std::string_view kGenerics[] = {"", "roman", "swiss", "modern", "script", "decorative"};
        // The index in kGenerics is the family number passed on: "swiss" gives 2. A missing or
        // unlisted generic family leaves 0; the empty entry at index 0 is never compared.
        int kind = 0;
        for (int i = 1; i < 6; ++i) {
          if (generic == kGenerics[i]) kind = i;
        }
        const bool fixed = attr(odt_ns::kStyle, "font-pitch") == std::optional<std::string_view>("fixed");
        // Filed under the trimmed family name, while font_faces_ maps the face name to that
        // family. This call has to come before the next line, which moves trimmed away.
        generic_fonts_.Add(trimmed, WordGenericFonts::FromFamilyAndPitch(kind, fixed ? 1 : 0));
        font_faces_.insert_or_assign(std::string(*name), std::move(trimmed));
      }
    } else if (child.Is(odt_ns::kStyle, "style")) {
      const auto family = attr(odt_ns::kStyle, "family");
      const auto name = attr(odt_ns::kStyle, "name");
      // The family is part of the key, so a paragraph style and a text style may share a name
      // without replacing each other.
      if (family && name) styles_.insert_or_assign(Key(*family, *name), &child);
    } else if (child.Is(odt_ns::kStyle, "default-style")) {
      if (const auto family = attr(odt_ns::kStyle, "family"))
        default_styles_.insert_or_assign(std::string(*family), &child);
    } else if (IsDrawingStyle(child)) {
      // Keyed by element name as well, so a gradient and a hatch of the same name are both found
      // by DrawingStyle.
      if (const auto name = attr(kDraw, "name"))
        drawing_styles_.insert_or_assign(Key(child.LocalName(), *name), &child);
    } else if (child.Is(odt_ns::kText, "list-style")) {
      if (const auto name = attr(odt_ns::kStyle, "name"))
        list_styles_.insert_or_assign(std::string(*name), OdtListStyle(child));
    } else if (child.Is(odt_ns::kText, "outline-style")) {
      // The outline style is filed under a fixed name of its own, so ListStyle finds it like any
      // other list style.
      list_styles_.insert_or_assign(std::string(kOutlineStyleName), OdtListStyle(child));
    } else if (child.Is(odt_ns::kText, "notes-configuration")) {
      // Missing attributes take defaults: format "1", no prefix or suffix, and a start value of 0,
      // which also replaces a number that cannot be parsed.
      OdtNotesConfiguration configuration;
      configuration.NumFormat = std::string(attr(odt_ns::kStyle, "num-format").value_or("1"));
      configuration.NumPrefix = std::string(attr(odt_ns::kStyle, "num-prefix").value_or(""));
      configuration.NumSuffix = std::string(attr(odt_ns::kStyle, "num-suffix").value_or(""));
      configuration.StartValue = OdtInvariantNumber::ParseInt32(attr(odt_ns::kText, "start-value")).value_or(0);
      configuration.RestartsEachChapter = attr(odt_ns::kText, "start-numbering-at") == "chapter";
      // Slot 1 holds endnotes; any other note class, or none, goes to slot 0. A later
      // configuration for the same slot replaces the whole earlier one, not single fields.
      notes_[attr(odt_ns::kText, "note-class") == std::optional<std::string_view>("endnote") ? 1 : 0] =
          std::move(configuration);
    }
  }
}

// Replaces a list style of the same name, whether it came from a section or from an earlier call.
void OdtStyleCascade::AddListStyle(const std::string& name, OdtListStyle style) {
  list_styles_.insert_or_assign(name, std::move(style));
}

// The result points into the cascade's own table, so it must not outlive the cascade. No name and
// an unknown name both give null.
const OdtListStyle* OdtStyleCascade::ListStyle(std::optional<std::string_view> name) const {
  if (!name) return nullptr;
  const auto it = list_styles_.find(*name);
  return it == list_styles_.end() ? nullptr : &it->second;
}

// Finds only the named style itself, without its parents or the family's default; Chain adds
// those. The element belongs to a section held in sections_.
const WordXmlElement* OdtStyleCascade::StyleElement(std::string_view family,
                                                    std::optional<std::string_view> name) const {
  if (!name) return nullptr;
  const auto it = styles_.find(Key(family, *name));
  return it == styles_.end() ? nullptr : it->second;
}

const WordXmlElement* OdtStyleCascade::DefaultStyle(std::string_view family) const {
  const auto it = default_styles_.find(family);
  return it == default_styles_.end() ? nullptr : it->second;
}

// The kind is the local name of the element, such as "gradient", exactly as AddSection files it.
const WordXmlElement* OdtStyleCascade::DrawingStyle(std::string_view kind, std::optional<std::string_view> name) const {
  if (!name) return nullptr;
  const auto it = drawing_styles_.find(Key(kind, *name));
  return it == drawing_styles_.end() ? nullptr : it->second;
}

// Decides both what AddSection indexes and what the rendering copy takes over whole, so a kind
// added here takes effect in both.
bool OdtStyleCascade::IsDrawingStyle(const WordXmlElement& element) {
  if (element.NamespaceUri() != kDraw) return false;
  const auto name = element.LocalName();
  return name == "gradient" || name == "hatch" || name == "fill-image" || name == "opacity" || name == "marker" ||
         name == "stroke-dash";
}

std::optional<std::string> OdtStyleCascade::FontFamily(std::string_view name) const {
  const auto it = font_faces_.find(name);
  if (it == font_faces_.end()) return std::nullopt;
  return it->second;
}

// Returns the styles from the most general to the most specific: the family's default if asked
// for, then the oldest ancestor, down to the named style. A caller that applies them in order lets
// later values override earlier ones. Without a name, or with an unknown one, only the default can
// be in the result.
std::vector<const WordXmlElement*> OdtStyleCascade::Chain(std::string_view family,
                                                          std::optional<std::string_view> name,
                                                          bool include_default) const {
  std::vector<const WordXmlElement*> chain;
  std::set<std::string, std::less<>> visited;
  std::optional<std::string> current = name ? std::optional<std::string>(*name) : std::nullopt;
  // The visited set ends a loop of parents: if A names B and B names A, the walk takes A and B and
  // stops on meeting A again. kMaxChain bounds long chains. A parent that does not exist ends the
  // walk, and the styles found so far are kept.
  while (current && chain.size() < kMaxChain && visited.insert(*current).second) {
    const WordXmlElement* style = StyleElement(family, *current);
    if (style == nullptr) break;
    chain.push_back(style);
    const auto parent = style->AttributeValue(odt_ns::kStyle, "parent-style-name");
    current = parent ? std::optional<std::string>(*parent) : std::nullopt;
  }
  if (include_default)
    if (const WordXmlElement* fallback = DefaultStyle(family)) chain.push_back(fallback);
  // The walk collected the named style first and the default last; reversing puts the default in
  // front.
  std::ranges::reverse(chain);
  return chain;
}

// The nearest definition wins: the named style, then its parents, then the default graphic style.
// An attribute that is present but empty counts as found and ends the search.
std::optional<std::string> OdtStyleCascade::GraphicProperty(std::optional<std::string_view> style_name,
                                                            std::string_view namespace_uri,
                                                            std::string_view local_name) const {
  std::optional<std::string> current = style_name ? std::optional<std::string>(*style_name) : std::nullopt;
  // The step limit also ends a loop of parents, so no visited set is needed; the default style is
  // still consulted afterwards.
  for (int step = 0; step < 64 && current; ++step) {
    const WordXmlElement* style = StyleElement("graphic", *current);
    if (style == nullptr) break;
    if (const WordXmlElement* properties = style->FirstElement(odt_ns::kStyle, "graphic-properties"))
      if (const auto value = properties->AttributeValue(namespace_uri, local_name)) return std::string(*value);
    const auto parent = style->AttributeValue(odt_ns::kStyle, "parent-style-name");
    current = parent ? std::optional<std::string>(*parent) : std::nullopt;
  }
  if (const WordXmlElement* fallback = DefaultStyle("graphic"))
    if (const WordXmlElement* properties = fallback->FirstElement(odt_ns::kStyle, "graphic-properties"))
      if (const auto value = properties->AttributeValue(namespace_uri, local_name)) return std::string(*value);
  return std::nullopt;
}

// Searches the named style and its parents, but not the family's default style.
std::optional<std::string> OdtStyleCascade::MasterPageNameOf(std::string_view family,
                                                             std::optional<std::string_view> name) {
  if (!name) return std::nullopt;
  Key key(family, *name);
  if (const auto it = master_pages_.find(key); it != master_pages_.end()) return it->second;
  std::optional<std::string> answer;
  const auto chain = Chain(family, name, false);
  // Chain puts the named style last, so walking backwards starts at it and the nearest name wins.
  // An empty name does not count, and the search goes on to the parent.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const auto master = (*it)->AttributeValue(odt_ns::kStyle, "master-page-name");
    if (master && !master->empty()) {
      answer = std::string(*master);
      break;
    }
  }
  // A missing answer is cached too, so a style without a master page is walked only once.
  master_pages_.emplace(std::move(key), answer);
  return answer;
}

// Gives one new document per section, in the order they were added. List styles, the outline style
// and notes configurations are not copied. Definitions repeated across sections are not merged.
std::vector<std::shared_ptr<const WordXmlDocument>> OdtStyleCascade::SectionElementsForRendering() const {
  std::vector<std::shared_ptr<const WordXmlDocument>> copies;
  copies.reserve(sections_.size());
  for (const auto& section : sections_) {
    const WordXmlElement& root = *section->Root();
    auto doc = std::make_shared<WordXmlDocument>();
    WordXmlElement& copy = doc->SetRoot(root.NamespaceUri(), root.LocalName(), root.Prefix());
    for (const WordXmlElement& child : root.Elements()) {
      if (child.Is(odt_ns::kStyle, "font-face")) {
        WordXmlElement& face = doc->AppendElement(copy, child.NamespaceUri(), child.LocalName(), child.Prefix());
        for (const WordXmlAttribute& attribute : child.Attributes())
          if ((attribute.namespaceUri == odt_ns::kStyle &&
               (attribute.localName == "name" || attribute.localName == "font-family-generic" ||
                attribute.localName == "font-pitch")) ||
              (attribute.namespaceUri == kSvg && attribute.localName == "font-family"))
            CopyAttribute(*doc, face, attribute);
      } else if (child.Is(odt_ns::kStyle, "style") || child.Is(odt_ns::kStyle, "default-style")) {
        CopyStyle(*doc, copy, child);
      } else if (IsDrawingStyle(child)) {
        DeepCopy(*doc, copy, child);
      }
    }
    copies.push_back(std::move(doc));
  }
  return copies;
}

// The same copies as text, one string per section in the same order.
std::vector<std::string> OdtStyleCascade::SectionsForRendering() const {
  std::vector<std::string> texts;
  for (const auto& copy : SectionElementsForRendering()) texts.push_back(XmlText(*copy->Root()));
  return texts;
}

// Works in two passes: the first gives each namespace in the tree a prefix, the second writes the
// tags. All declarations stand on the root tag, so the prefixes must be complete before anything
// is written.
std::string OdtStyleCascade::XmlText(const WordXmlElement& root) {
  // One prefix per namespace for the whole text.
  std::map<std::string_view, std::string, std::less<>> prefixes;
  // Both are reserved by XML and may not be handed out for other namespaces.
  std::set<std::string, std::less<>> taken{"xml", "xmlns"};
  // The first prefix seen for a namespace is kept if it is free. Otherwise n0, n1 and so on are
  // tried: if two namespaces both use "a", the first keeps it and the second gets n0. An
  // unprefixed element in a namespace also gets such a prefix, so no default namespace is ever
  // declared.
  const auto note = [&](std::string_view uri, std::string_view written) {
    if (uri.empty() || uri == WordXmlReader::kXmlNamespace || prefixes.contains(uri)) return;
    std::string prefix(written);
    for (int k = 0; prefix.empty() || taken.contains(prefix); ++k) prefix = "n" + std::to_string(k);
    taken.insert(prefix);
    prefixes.emplace(uri, std::move(prefix));
  };
  const auto visit = [&](const WordXmlElement& element) {
    note(element.NamespaceUri(), element.Prefix());
    for (const WordXmlAttribute& attribute : element.Attributes())
      if (!IsDeclaration(attribute)) note(attribute.namespaceUri, attribute.prefix);
  };
  visit(root);
  for (const WordXmlElement& element : root.Descendants()) visit(element);

  const auto name = [&](std::string_view uri, std::string_view local) {
    if (uri.empty()) return std::string(local);
    if (uri == WordXmlReader::kXmlNamespace) return "xml:" + std::string(local);
    // The lookup is not checked: it relies on the first pass having noted the namespace of each
    // element and attribute written here. Anything newly written by the second pass must be noted
    // by the first.
    return prefixes.find(uri)->second + ":" + std::string(local);
  };
  std::string out;
  // Open tags on the way down, end tags when a subtree is done: (element, next node index).
  std::vector<std::pair<const WordXmlElement*, std::size_t>> stack;
  const auto open = [&](const WordXmlElement& element) {
    out += '<';
    out += name(element.NamespaceUri(), element.LocalName());
    // The stack is empty only while the root is being opened, so the declarations are written
    // once.
    if (stack.empty())
      for (const auto& [uri, prefix] : prefixes) {
        out += " xmlns:" + prefix + "=\"";
        WordHtmlText::AppendEncoded(out, uri);
        out += '"';
      }
    for (const WordXmlAttribute& attribute : element.Attributes()) {
      if (IsDeclaration(attribute)) continue;
      out += ' ';
      out += name(attribute.namespaceUri, attribute.localName);
      out += "=\"";
      WordHtmlText::AppendEncoded(out, attribute.value);
      out += '"';
    }
    // An element without nodes is closed at once and not pushed, so the loop below writes no end
    // tag for it.
    if (element.Nodes().empty()) {
      out += "/>";
      return;
    }
    out += '>';
    stack.emplace_back(&element, 0);
  };
  open(root);
  while (!stack.empty()) {
    auto& [element, next] = stack.back();
    if (next == element->Nodes().size()) {
      out += "</" + name(element->NamespaceUri(), element->LocalName()) + ">";
      stack.pop_back();
      continue;
    }
    // The index has to advance before open is called: open may grow the stack and so invalidate
    // the references element and next, which are not used after it. The node itself lives in the
    // tree and is not affected.
    const WordXmlNode& node = element->Nodes()[next++];
    if (const WordXmlElement* child = node.Element()) open(*child);
    else if (node.IsText()) WordHtmlText::AppendEncoded(out, node.Text());
  }
  return out;
}

// Takes names as written in code, such as "draw:fill". The prefixes are the fixed ones below,
// whatever the document itself binds; a name without a colon or with another prefix gives nullopt.
std::optional<std::string> OdtStyleCascade::GraphicProperty(std::optional<std::string_view> style_name,
                                                            std::string_view qualified_name) const {
  const auto colon = qualified_name.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view prefix = qualified_name.substr(0, colon), local = qualified_name.substr(colon + 1);
  std::string_view ns;
  if (prefix == "draw") ns = kDraw;
  else if (prefix == "svg") ns = kSvg;
  else if (prefix == "fo") ns = odt_ns::kFo;
  else if (prefix == "style") ns = odt_ns::kStyle;
  else if (prefix == "text") ns = odt_ns::kText;
  else if (prefix == "table") ns = kTable;
  else if (prefix == "loext") ns = odt_ns::kLoext;
  else if (prefix == "dr3d") ns = "urn:oasis:names:tc:opendocument:xmlns:dr3d:1.0";
  else return std::nullopt;
  return GraphicProperty(style_name, ns, local);
}

// The reverse of the mapping above for the namespaces that the property lists use. Others get "?",
// which stands in none of the lists, so CopyStyle drops such attributes unless the filter keeps
// all.
std::string OdtStyleCascade::QualifiedName(std::string_view namespace_uri, std::string_view local_name) {
  std::string_view prefix = "?";
  if (namespace_uri == odt_ns::kFo) prefix = "fo";
  else if (namespace_uri == odt_ns::kStyle) prefix = "style";
  else if (namespace_uri == odt_ns::kText) prefix = "text";
  else if (namespace_uri == kTable) prefix = "table";
  else if (namespace_uri == kSvg) prefix = "svg";
  else if (namespace_uri == kDraw) prefix = "draw";
  return std::string(prefix) + ":" + std::string(local_name);
}

std::optional<std::string> OdtStyleCascade::SectionBackground(std::optional<std::string_view> name) const {
  std::optional<std::string> color;
  if (!name) return color;
  // Chain runs from the oldest ancestor to the named style, so the last background found wins. If
  // the parent sets #ff0000 and the child sets none, the parent's colour stays. The family's
  // default style is not consulted.
  for (const WordXmlElement* style : Chain("section", name, false)) {
    const WordXmlElement* properties = style->FirstElement(odt_ns::kStyle, "section-properties");
    if (properties == nullptr) continue;
    // "transparent" clears an inherited colour.
    if (const auto value = properties->AttributeValue(odt_ns::kFo, "background-color")) color = ColorHex(*value);
  }
  return color;
}

}  // namespace orv::viewer

/*
 * Reads what the viewer needs of a DOCX package besides its body text: styles, theme, settings,
 * relationships, content types, numbering and pictures. The constructor resolves the part names
 * and loads the small parts at once; numbering is parsed at first use and other parts are read
 * from package_ when asked for, so the stream has to outlive the object. Labellers from
 * CreateListLabeller share the numbering definitions and the style cascade but hold their own
 * counters, and must meet the paragraphs in document order. Helpers copy XML trees, write them
 * back to text and step over a document type declaration.
 */
#include "viewer/docx/docx_document_parts.h"

#include <algorithm>
#include <span>

#include "base/errors.h"
#include "viewer/core/word_document_xml.h"
#include "viewer/core/word_xml_reader.h"
#include "viewer/docx/docx_entry_stream.h"
#include "viewer/docx_html/docx_font_table.h"
#include "viewer/docx_html/docx_namespaces.h"
#include "viewer/html/word_picture_html.h"

namespace orv::viewer {
namespace {

constexpr std::string_view kW = DocxNamespaces::kWordprocessingMl;

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool StartsWithIgnoringAsciiCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (LowerAscii(text[i]) != LowerAscii(prefix[i])) return false;
  }
  return true;
}

// Used on relationship types, which are URIs whose leading part differs between the transitional
// and strict forms of the format; comparing the tail accepts both.
bool EndsWithIgnoringAsciiCase(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  text = text.substr(text.size() - suffix.size());
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    if (LowerAscii(text[i]) != LowerAscii(suffix[i])) return false;
  }
  return true;
}

// Copies `from` with its subtree under `parent` of another document; comments and processing instructions are
// left out. The reader bounds the depth of every tree it builds, so the recursion is bounded too.
void CopyInto(WordXmlDocument& doc, WordXmlElement& parent, const WordXmlElement& from) {
  WordXmlElement& to = doc.AppendElement(parent, from.NamespaceUri(), from.LocalName(), from.Prefix());
  for (const WordXmlAttribute& a : from.Attributes()) {
    doc.AddAttribute(to, a.namespaceUri, a.localName, a.prefix, a.value);
  }
  for (const WordXmlNode& node : from.Nodes()) {
    if (const WordXmlElement* child = node.Element()) {
      CopyInto(doc, to, *child);
    } else if (node.IsText()) {
      doc.AppendText(to, node.Kind(), node.Text());
    }
  }
}

// Shared by the streaming read and the tolerant fallback of the styles part, so that both keep the
// same children. Other children of the root, such as latentStyles, are dropped to save memory.
bool IsKeptStyleChild(std::string_view namespace_uri, std::string_view local_name) {
  return namespace_uri == kW && (local_name == "docDefaults" || local_name == "style");
}

// A double quote is escaped in attribute values and otherwise falls through to the default case:
// a"b<c becomes a&quot;b&lt;c in an attribute and a"b&lt;c in text.
void AppendEscaped(std::string& out, std::string_view text, bool attribute) {
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        if (attribute) {
          out += "&quot;";
          break;
        }
        [[fallthrough]];
      default:
        out += c;
    }
  }
}

void AppendQualified(std::string& out, std::string_view prefix, std::string_view local) {
  if (!prefix.empty()) {
    out += prefix;
    out += ':';
  }
  out += local;
}

// Writes the namespace declarations that stand among the element's own attributes or those of its
// descendants. A prefix bound on an ancestor is written without its binding, so whoever parses the
// fragment has to supply it.
void AppendElementXml(std::string& out, const WordXmlElement& e) {
  out += '<';
  AppendQualified(out, e.Prefix(), e.LocalName());
  for (const WordXmlAttribute& a : e.Attributes()) {
    out += ' ';
    if (a.namespaceUri == WordXmlReader::kXmlnsNamespace) {
      AppendQualified(out, "xmlns", a.localName);
    } else {
      AppendQualified(out, a.prefix, a.localName);
    }
    out += "=\"";
    AppendEscaped(out, a.value, true);
    out += '"';
  }
  // The start tag stays open until the first child that is really written. An element holding
  // nothing but comments or processing instructions, which are skipped, thus ends up as an
  // empty-element tag.
  bool any = false;
  for (const WordXmlNode& node : e.Nodes()) {
    if (node.Element() == nullptr && !node.IsText()) continue;
    if (!any) out += '>';
    any = true;
    if (node.Element() != nullptr) {
      AppendElementXml(out, *node.Element());
    } else {
      AppendEscaped(out, node.Text(), false);
    }
  }
  if (!any) {
    out += "/>";
    return;
  }
  out += "</";
  AppendQualified(out, e.Prefix(), e.LocalName());
  out += '>';
}

}  // namespace

// ---- Records ----

std::string DocxNoteReference::ToString() const {
  return "DocxNoteReference { BlockIndex = " + std::to_string(BlockIndex) +
         ", Kind = " + (Kind == WordDocumentNoteKind::Endnote ? "Endnote" : "Footnote") +
         ", NoteId = " + std::to_string(NoteId) + ", Number = " + std::to_string(Number) + " }";
}

// ---- Document type declarations ----

bool DocxDocumentTypeDeclarationSkipper::Feed(std::uint8_t byte) {
  // Inside a comment, quotes, brackets and '>' have no meaning; it ends at a '>' that directly
  // follows two or more dashes. The count stops at 2, so a longer run such as "--->" ends the
  // comment too.
  if (in_comment_) {
    if (byte == '-') {
      if (dash_count_ < 2) ++dash_count_;
    } else {
      if (byte == '>' && dash_count_ == 2) in_comment_ = false;
      dash_count_ = 0;
    }
    return false;
  }
  // A literal ends only at the quote character that opened it, so an apostrophe or '>' inside
  // double quotes is passed over.
  if (open_quote_ != 0) {
    if (byte == open_quote_) open_quote_ = 0;
    return false;
  }
  // markup_progress_ counts how much of "<!--" has been matched: 1 after '<', 2 after '!', 3 and 4
  // after the dashes. Another byte sets it back to 0, as the 'E' of "<!ENTITY" does, and is then
  // still handled by the switch below, so a quote can open a literal.
  if (in_internal_subset_) {
    if (byte == '<') {
      markup_progress_ = 1;
    } else if (byte == '!' && markup_progress_ == 1) {
      markup_progress_ = 2;
    } else if (byte == '-' && (markup_progress_ == 2 || markup_progress_ == 3)) {
      ++markup_progress_;
    } else {
      markup_progress_ = 0;
    }
    if (markup_progress_ == 4) {
      in_comment_ = true;
      markup_progress_ = 0;
      return false;
    }
  }
  switch (byte) {
    case '"':
    case '\'':
      open_quote_ = byte;
      return false;
    case '[':
      in_internal_subset_ = true;
      return false;
    case ']':
      in_internal_subset_ = false;
      return false;
    case '>':
      // Within the internal subset a '>' closes an inner declaration and not the whole one. For
      // <!DOCTYPE a [<!ENTITY b "c>">]> the first '>' is in a literal, the second is in the
      // subset, ']' leaves the subset, and the last '>' returns true.
      return !in_internal_subset_;
    default:
      return false;
  }
}

// ---- Loading ----

DocxDocumentParts::DocxDocumentParts(ISeekableReadStream& package)
    : package_(package), part_names_(DocxPackagePartNames::Resolve(package)) {
  const DocxZipReader reader(package_);
  const std::optional<WordXmlDocument> settings = reader.LoadPart(part_names_.Settings);
  // Points into `settings`, which therefore stays alive until the theme, the compatibility
  // settings and the note formats below have been built from it.
  const WordXmlElement* settings_root = settings ? settings->Root() : nullptr;
  {
    // The inner scope frees the theme's XML as soon as DocxTheme has been built.
    const std::optional<WordXmlDocument> theme = reader.LoadPart(part_names_.Theme);
    theme_ = std::make_unique<DocxTheme>(theme ? theme->Root() : nullptr, settings_root);
  }
  compatibility_ = std::make_unique<DocxCompatibilitySettings>(settings_root);
  // The cascade receives a raw pointer to the theme, so theme_ has to be set before this line.
  style_cascade_ = std::make_unique<DocxStyleCascade>(LoadStyles(reader, part_names_.Styles), theme_.get());
  style_cascade_->SetCompatibility(*compatibility_);
  note_number_formats_ = std::make_unique<DocxNoteNumberFormats>(settings_root);

  const std::optional<std::string> document(part_names_.Document);
  // Relationship ids are unique only within one source part: the same id can mean different
  // targets in the document, the footnotes and the endnotes. Each of the three therefore has its
  // own maps.
  hyperlink_targets_ = LoadHyperlinkTargets(reader, document);
  footnote_hyperlink_targets_ = LoadHyperlinkTargets(reader, part_names_.Footnotes);
  endnote_hyperlink_targets_ = LoadHyperlinkTargets(reader, part_names_.Endnotes);
  image_parts_ = LoadImageParts(reader, document);
  footnote_image_parts_ = LoadImageParts(reader, part_names_.Footnotes);
  endnote_image_parts_ = LoadImageParts(reader, part_names_.Endnotes);
  related_parts_ = LoadRelatedParts(reader, document);
  footnote_related_parts_ = LoadRelatedParts(reader, part_names_.Footnotes);
  endnote_related_parts_ = LoadRelatedParts(reader, part_names_.Endnotes);
  for (const auto& [id, related] : related_parts_) {
    const std::string_view type = related.first;
    if (!EndsWithIgnoringAsciiCase(type, "/fontTable")) continue;
    // The font table only refines the fallback families: a table that cannot be read leaves the common names.
    try {
      const std::optional<WordXmlDocument> fonts = reader.LoadPart(related.second);
      if (fonts) style_cascade_->SetGenericFonts(DocxFontTable::Read(fonts->Root()));
    } catch (const std::exception&) {
    }
    // The search ends at the first font table found, whether or not it could be read.
    break;
  }
  content_types_ = DocxContentTypes::Load(reader);
}

// Tries three sources in order of authority: the type declared by the package, the extension of
// the part name, and the first bytes of the data. A declaration that is neither showable nor an
// image type, such as a generic binary one, does not decide and leaves the question to the name
// and the bytes. The caller may pass bytes it already has, which saves opening the entry.
std::optional<std::string> DocxDocumentParts::PictureType(std::string_view part_name,
                                                         std::optional<std::span<const std::uint8_t>> bytes) {
  if (const std::optional<std::string_view> declared = content_types_.Of(part_name)) {
    if (std::optional<std::string> shown = WordPictureHtml::ShownContentType(*declared)) return shown;
    // An image the page cannot show (a metafile, TIFF) stays one, whatever its name says.
    if (StartsWithIgnoringAsciiCase(*declared, "image/")) return std::nullopt;
  }
  if (std::optional<std::string> named = WordPictureHtml::ContentTypeOf(part_name)) return named;
  // Declared outside the block below because `bytes` is made to point into it and is read after
  // the block ends.
  std::vector<std::uint8_t> head;
  if (!bytes) {
    const DocxZipReader reader(package_);
    const auto entry = reader.Find(part_name);
    if (!entry) return std::nullopt;
    head.resize(16);
    head.resize(reader.OpenEntry(*entry)->Read(head));  // a stream fills the buffer unless the part ends first
    bytes = head;
  }
  // The signature is turned into an extension first, so that name and content go through the same
  // mapping to a type.
  const std::string extension = WordPictureHtml::ExtensionOf(*bytes);
  return extension.empty() ? std::nullopt : WordPictureHtml::ContentTypeOf(extension);
}

// Tries the streaming read first, which avoids holding the tree of the whole part. Only an XML
// error leads to the tolerant load; other exceptions, such as one for a part over the size limit,
// reach the caller. A well-formed part with another root gives nothing and is not tried again.
std::optional<WordXmlDocument> DocxDocumentParts::LoadStyles(const DocxZipReader& reader,
                                                             const std::optional<std::string>& name) {
  if (!name) return std::nullopt;
  const auto entry = reader.Find(*name);
  if (!entry) return std::nullopt;
  try {
    return ReadStyles(reader, *entry);
  } catch (const base::XmlError&) {
    // Fall back to the tolerant load below.
  }
  std::optional<WordXmlDocument> whole = reader.LoadPart(name);
  if (!whole || whole->Root() == nullptr || !whole->Root()->Is(kW, "styles")) return std::nullopt;
  // The wanted children are copied to a new document, so the full tree can be freed on return.
  WordXmlDocument kept;
  const WordXmlElement& old_root = *whole->Root();
  WordXmlElement& root = kept.SetRoot(old_root.NamespaceUri(), old_root.LocalName(), old_root.Prefix());
  for (const WordXmlElement& child : old_root.Elements()) {
    if (IsKeptStyleChild(child.NamespaceUri(), child.LocalName())) CopyInto(kept, root, child);
  }
  return kept;
}

// Builds the reduced styles document one child at a time: a style is loaded into a small document
// of its own, copied under the new root and released before the next one is read.
std::optional<WordXmlDocument> DocxDocumentParts::ReadStyles(const DocxZipReader& reader,
                                                             const ZipEntryLocation& entry) {
  // Checked before the entry is opened, so an oversized part costs no decompression.
  DocxZipReader::RequireWithinLimit(entry, DocxZipReader::kSmallPartLimit);
  const std::unique_ptr<ISeekableReadStream> stream = reader.OpenEntry(entry);
  WordXmlReaderSettings settings = WordDocumentXml::Settings(true);
  settings.ignoreComments = true;
  WordXmlReader xml(*stream, settings);
  // Steps over whatever precedes the root element. The loop also stops at the end of the input,
  // which is why the node type is tested again below.
  while (xml.Read() && xml.NodeType() != WordXmlNodeType::Element) {
  }
  if (xml.NodeType() != WordXmlNodeType::Element || !(xml.NamespaceUri() == kW && xml.LocalName() == "styles")) {
    return std::nullopt;
  }
  WordXmlDocument doc;
  WordXmlElement& root = doc.SetRoot(kW, "styles", xml.Prefix());
  if (xml.IsEmptyElement()) return doc;
  bool more = xml.Read();
  while (more) {
    // The root has depth 0, so depth 1 selects its direct children. Both branches must leave the
    // reader on the last node of the child: the Read at the end of the loop moves on from there,
    // and a reader already on the next sibling would lose it.
    if (xml.NodeType() == WordXmlNodeType::Element && xml.Depth() == 1) {
      if (IsKeptStyleChild(xml.NamespaceUri(), xml.LocalName())) {
        const WordXmlDocument element = WordDocumentXml::LoadElement(xml);
        CopyInto(doc, root, *element.Root());
      } else {
        xml.SkipSubtree();
      }
    } else if (xml.NodeType() == WordXmlNodeType::EndElement && xml.Depth() == 0) {
      // Stops at the end of the root, so nothing after it is parsed here.
      break;
    }
    more = xml.Read();
  }
  return doc;
}

// Targets are kept as written, without resolving them to a part or looking at TargetMode, since a
// hyperlink usually leads out of the package. If an id is repeated, the last one wins.
DocxDocumentParts::TargetMap DocxDocumentParts::LoadHyperlinkTargets(const DocxZipReader& reader,
                                                                     const std::optional<std::string>& source) {
  TargetMap map;
  if (!source) return map;
  const auto rels = reader.LoadPart(DocxPackagePartNames::RelationshipsPartName(*source));
  if (!rels || rels->Root() == nullptr) return map;
  for (const WordXmlElement& r : rels->Root()->Elements()) {
    const auto type = r.AttributeValue("", "Type"), id = r.AttributeValue("", "Id"),
               target = r.AttributeValue("", "Target");
    if (type && id && target && EndsWithIgnoringAsciiCase(*type, "/hyperlink")) {
      map.insert_or_assign(std::string(*id), std::string(*target));
    }
  }
  return map;
}

namespace {

// Passes on the relationships that lead to a part of the same package, with the target resolved
// against the source part. A missing TargetMode means internal. Entries without a type, an id or a
// non-empty target are skipped. The type passed to `accept` is a view into the local XML document,
// so a callback that keeps it has to copy it.
template <typename Accept>
void ForEachInternalRelationship(const DocxZipReader& reader, const std::string& source, const Accept& accept) {
  const auto rels = reader.LoadPart(DocxPackagePartNames::RelationshipsPartName(source));
  if (!rels || rels->Root() == nullptr) return;
  for (const WordXmlElement& r : rels->Root()->Elements()) {
    const auto type = r.AttributeValue("", "Type"), id = r.AttributeValue("", "Id"),
               target = r.AttributeValue("", "Target");
    if (!id || !target || target->empty() || !type) continue;
    if (r.AttributeValue("", "TargetMode") == "External") continue;
    accept(*type, std::string(*id), DocxPackagePartNames::ResolveTarget(source, *target));
  }
}

}  // namespace

DocxDocumentParts::TargetMap DocxDocumentParts::LoadImageParts(const DocxZipReader& reader,
                                                               const std::optional<std::string>& source) {
  TargetMap map;
  if (!source) return map;
  ForEachInternalRelationship(reader, *source, [&](std::string_view type, std::string id, std::string part) {
    if (IsImageType(type)) map.insert_or_assign(std::move(id), std::move(part));
  });
  return map;
}

// Takes relationships of any type, images included, and stores the type with the part name, so
// callers can select by type later as the font table search does.
DocxDocumentParts::RelatedPartMap DocxDocumentParts::LoadRelatedParts(const DocxZipReader& reader,
                                                                      const std::optional<std::string>& source) {
  RelatedPartMap map;
  if (!source) return map;
  ForEachInternalRelationship(reader, *source, [&](std::string_view type, std::string id, std::string part) {
    map.insert_or_assign(std::move(id), std::make_pair(std::string(type), std::move(part)));
  });
  return map;
}

bool DocxDocumentParts::IsImageType(std::string_view type) { return EndsWithIgnoringAsciiCase(type, "/image"); }

std::string DocxDocumentParts::ElementXml(const WordXmlElement& element) {
  std::string out;
  AppendElementXml(out, element);
  return out;
}

// ---- Later reads ----

std::optional<std::vector<std::uint8_t>> DocxDocumentParts::ReadPartBytes(std::string_view part_name) {
  const DocxZipReader reader(package_);
  const auto entry = reader.Find(part_name);
  if (!entry) return std::nullopt;
  return reader.ReadEntry(*entry);
}

std::optional<std::vector<std::uint8_t>> DocxDocumentParts::ReadPictureBytes(std::string_view part_name,
                                                                           std::int64_t limit_bytes,
                                                                           bool& too_large) {
  // Set on entry so that an empty result can be told apart: true means the entry exists but is
  // over the limit, false means there is no such entry. A size equal to the limit is accepted.
  too_large = false;
  const DocxZipReader reader(package_);
  const auto entry = reader.Find(part_name);
  if (!entry) return std::nullopt;
  if (entry->UncompressedSize > limit_bytes) {
    too_large = true;
    return std::nullopt;
  }
  // A declared size is only a claim: memory grows with the bytes that arrive.
  constexpr std::size_t kFirstBuffer = 1 << 20;
  const auto declared = static_cast<std::size_t>(entry->UncompressedSize);
  DocxEntryStream stream(package_, *entry);
  std::vector<std::uint8_t> bytes(std::min(declared, kFirstBuffer));
  std::size_t filled = 0;
  while (filled < declared) {
    // Doubles the buffer up to the declared size: for 5 MiB it grows through 1, 2, 4 and 5 MiB,
    // and a part that ends early does not cost its full claim.
    if (filled == bytes.size()) bytes.resize(std::min(declared, bytes.size() * 2));
    const std::size_t n = stream.Read(std::span(bytes.data() + filled, bytes.size() - filled));
    // A part shorter than declared is not rejected here; the bytes that arrived are returned after
    // the final resize.
    if (n == 0) break;
    filled += n;
  }
  // The declared end must be the data's end as well.
  std::uint8_t probe = 0;
  stream.Read(std::span(&probe, 1));
  bytes.resize(filled);
  return bytes;
}

std::optional<WordXmlDocument> DocxDocumentParts::ReadPart(std::string_view part_name) {
  const DocxZipReader reader(package_);
  return reader.LoadPart(std::string(part_name));
}

std::optional<WordXmlDocument> DocxDocumentParts::ReadPart(std::string_view part_name, bool& too_large) {
  too_large = false;
  const DocxZipReader reader(package_);
  const auto entry = reader.Find(part_name);
  if (!entry) return std::nullopt;
  if (entry->UncompressedSize > DocxZipReader::kSmallPartLimit) {
    too_large = true;
    return std::nullopt;
  }
  // Checked outside the tolerant load, so that an unsupported compression method is raised as an
  // error and not taken for a document that breaks off at its start.
  DocxEntryStream::RequireSupportedMethod(*entry);
  return WordDocumentXml::LoadPartKeepingContentBeforeFirstError([&] { return reader.OpenEntry(*entry); });
}

DocxDocumentParts::RelatedPartMap DocxDocumentParts::ReadRelationshipsOf(std::string_view part_name) {
  const DocxZipReader reader(package_);
  return LoadRelatedParts(reader, std::string(part_name));
}

// Parses the numbering part on the first call and returns the same object afterwards. Without such
// a part the definitions are built from an empty optional, so callers get a valid reference either
// way.
docx_html::DocxNumberingDefinitions& DocxDocumentParts::Numbering() {
  if (numbering_) return *numbering_;
  std::optional<std::vector<std::uint8_t>> bytes;
  if (part_names_.Numbering) {
    const DocxZipReader reader(package_);
    if (const auto entry = reader.Find(*part_names_.Numbering)) bytes = reader.ReadEntry(*entry);
  }
  // The callback holds a reference to the cascade itself, so style_cascade_ must not be replaced
  // while numbering_ exists.
  DocxStyleCascade& cascade = *style_cascade_;
  numbering_ = std::make_unique<docx_html::DocxNumberingDefinitions>(
      std::move(bytes),
      [&cascade](std::string_view style_id) { return cascade.ResolveParagraphStyle(style_id).NumberingId; });
  return *numbering_;
}

// A new labeller has counters of its own, so separate scans do not disturb each other's numbers.
// It refers to the numbering and the cascade of this object and must not outlive it.
std::unique_ptr<DocxDocumentParts::DocxListLabeller> DocxDocumentParts::CreateListLabeller() {
  return std::make_unique<DocxListLabeller>(Numbering(), *style_cascade_);
}

// ---- Labeller ----

DocxDocumentParts::DocxListLabeller::DocxListLabeller(docx_html::DocxNumberingDefinitions& numbering,
                                                      DocxStyleCascade& cascade)
    : cascade_(cascade) {
  // Without definitions the counter stays empty; Resolve then gives no label and ExportState no
  // bytes.
  if (!numbering.IsEmpty()) counter_.emplace(numbering);
}

// To be called once for each paragraph in document order, since a label depends on the paragraphs
// counted before it. Negative values of num_id and level mean "not given".
std::optional<DocxListLabel> DocxDocumentParts::DocxListLabeller::Resolve(std::optional<std::string_view> style_id,
                                                                          std::int32_t num_id, std::int32_t level,
                                                                          bool counted_only) {
  if (!counter_) return std::nullopt;
  // The list and the level each come from the paragraph when it gives them, else from its style.
  if ((num_id < 0 || level < 0) && style_id) {
    // List and level are filled in separately: a paragraph that gives only level 2, with a style
    // naming list 5 and level 0, resolves to list 5 at level 2.
    const WordParagraphFormatting& style = cascade_.ResolveParagraphStyle(style_id);
    if (num_id < 0) num_id = style.NumberingId;
    if (level < 0) level = style.NumberingLevel;
  }
  // Zero is an explicit "no list": it is not negative, so the style did not replace it above, and
  // a paragraph can thus switch off the numbering of its style.
  if (num_id <= 0) return std::nullopt;
  level = std::max(level, 0);
  // The counter is called for counted_only paragraphs as well, so that they take their place in
  // the sequence although no label is returned for them.
  docx_html::DocxListCounter::Next next = counter_->NextWithDefinition(num_id, level, !counted_only);
  if (!next.Found || counted_only) return std::nullopt;
  DocxListLabel label;
  const docx_html::LevelDefinition* d = next.Definition;
  if (d != nullptr) {
    // The CSS and the paragraph XML are derived once per level definition and reused for later
    // paragraphs of that level, as a long list would otherwise repeat the work for each item.
    const docx_html::LevelDefinitionReference key{d};
    auto css = level_css_.find(key);
    if (css == level_css_.end()) {
      // A bullet whose label differs from the text in the definition has had its character
      // replaced, and the CSS has to be made for the replacement.
      const bool substituted_bullet = d->Format == "bullet" && next.Label != d->Text;
      css = level_css_.emplace(key, cascade_.LevelRunCss(d->RunProperties.get(), substituted_bullet)).first;
    }
    label.LevelCss = css->second;
    auto xml = level_paragraph_xml_.find(key);
    if (xml == level_paragraph_xml_.end()) {
      // A level without paragraph properties is stored as an empty string, so that it counts as
      // cached too.
      xml = level_paragraph_xml_
                .emplace(key, d->ParagraphProperties ? ElementXml(*d->ParagraphProperties) : std::string())
                .first;
    }
    label.LevelParagraphXml = xml->second;
    label.Suffix = DocxListLabel::SuffixOf(d->Suffix);
    label.Alignment = DocxListLabel::AlignmentOf(d->Justification);
  }
  // Read after the counter has moved on, so the context includes this paragraph. The entries are
  // joined with the character U+0001, which XML 1.0 text cannot contain: "1" and "a" become "1",
  // U+0001, "a".
  const std::vector<std::string> context = counter_->ContextOf(num_id, level);
  for (std::size_t i = 0; i < context.size(); ++i) {
    if (i > 0) label.Context += '\x01';
    label.Context += context[i];
  }
  // Moved out last, because the bullet comparison above still needs next.Label.
  label.Text = std::move(next.Label);
  return label;
}

// The returned function holds a plain pointer to this labeller, which must stay alive and in place
// for as long as a scanner uses it.
DocxListLabelResolver DocxDocumentParts::DocxListLabeller::Resolver() {
  return [this](std::optional<std::string_view> style_id, std::int32_t num_id, std::int32_t level, bool counted_only) {
    return Resolve(style_id, num_id, level, counted_only);
  };
}

std::vector<std::uint8_t> DocxDocumentParts::DocxListLabeller::ExportState() const {
  return counter_ ? counter_->ExportState() : std::vector<std::uint8_t>{};
}

// Depends on the order of its arguments, so swapping two field values normally changes the hash.
// The unsigned arithmetic may wrap, which is well defined.
static std::size_t HashMix(std::size_t h, std::size_t v) {
  return h ^ (v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}

}  // namespace orv::viewer

// Starts from the block index and mixes in the other three fields in turn. A field added to the
// equality comparison should be mixed in here too, and one left out of it must not be, or equal
// references could hash differently.
std::size_t std::hash<orv::viewer::DocxNoteReference>::operator()(
    const orv::viewer::DocxNoteReference& r) const noexcept {
  std::size_t h = std::hash<std::int32_t>{}(r.BlockIndex);
  h = orv::viewer::HashMix(h, static_cast<std::size_t>(r.Kind));
  h = orv::viewer::HashMix(h, std::hash<std::int32_t>{}(r.NoteId));
  return orv::viewer::HashMix(h, std::hash<std::int32_t>{}(r.Number));
}

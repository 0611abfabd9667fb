/*
 * Finds the entry names of a .docx package's parts by following relationships instead of assuming
 * fixed paths. Resolve drives the rest: ReadRelationships turns one relationships part into a list
 * of types and resolved targets, TargetOf picks from that list by type, and RelationshipsPartName
 * leads from the main document to its own relationships. ResolveTarget and PercentDecode turn
 * target text into entry names on the way. A resolved name is not checked against the package's
 * entries.
 */
#include "viewer/docx/docx_package_part_names.h"

#include <functional>

#include "base/errors.h"
#include "base/utf.h"
#include "viewer/core/word_document_xml.h"
#include "viewer/core/word_xml_reader.h"
#include "viewer/deflate/zip_entry_locator.h"
#include "viewer/docx/docx_entry_stream.h"
#include "viewer/docx/docx_zip_reader.h"

namespace orv::viewer {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string OptionalText(const std::optional<std::string>& text) { return text ? *text : "null"; }

// The length test comes first: it keeps substr from throwing on a type shorter than the namespace
// and stops a longer type from matching by its beginning.
bool HasTypeWithSuffix(std::string_view type, std::string_view ns, std::string_view suffix) {
  return type.size() == ns.size() + suffix.size() &&
         ZipEntryLocator::NamesEqualIgnoringCase(type.substr(0, ns.size()), ns) &&
         ZipEntryLocator::NamesEqualIgnoringCase(type.substr(ns.size()), suffix);
}

}  // namespace

std::string DocxPackagePartNames::ToString() const {
  return "DocxPackagePartNames { Document = " + Document + ", Footnotes = " + OptionalText(Footnotes) +
         ", Endnotes = " + OptionalText(Endnotes) + ", Styles = " + OptionalText(Styles) +
         ", Numbering = " + OptionalText(Numbering) + ", Settings = " + OptionalText(Settings) +
         ", Theme = " + OptionalText(Theme) + " }";
}

// Built once, on the first call. The strings follow the declaration order of the fields. The six
// optional names are filled in too, so a name from here does not show that the package has such a
// part.
const DocxPackagePartNames& DocxPackagePartNames::Defaults() {
  static const DocxPackagePartNames kDefaults{"word/document.xml", "word/footnotes.xml", "word/endnotes.xml",
                                              "word/styles.xml",   "word/numbering.xml", "word/settings.xml",
                                              "word/theme/theme1.xml"};
  return kDefaults;
}

DocxPackagePartNames DocxPackagePartNames::Resolve(ISeekableReadStream& package) {
  const auto package_relationships = ReadRelationships(package, "_rels/.rels", "");
  if (!package_relationships) return Defaults();
  auto document = TargetOf(*package_relationships, "officeDocument");
  if (!document) return Defaults();
  // From here on the defaults no longer apply: a main document without a relationships part gives
  // an empty list, and the six other names stay empty. This must run before document is moved from
  // below.
  const RelationshipList list =
      ReadRelationships(package, RelationshipsPartName(*document), *document).value_or(RelationshipList{});
  DocxPackagePartNames names;
  names.Document = std::move(*document);
  names.Footnotes = TargetOf(list, "footnotes");
  names.Endnotes = TargetOf(list, "endnotes");
  names.Styles = TargetOf(list, "styles");
  names.Numbering = TargetOf(list, "numbering");
  names.Settings = TargetOf(list, "settings");
  names.Theme = TargetOf(list, "theme");
  return names;
}

std::string DocxPackagePartNames::RelationshipsPartName(std::string_view part_name) {
  const std::size_t slash = part_name.rfind('/');
  const std::size_t split = slash == std::string_view::npos ? 0 : slash + 1;
  return std::string(part_name.substr(0, split)) + "_rels/" + std::string(part_name.substr(split)) + ".rels";
}

std::string DocxPackagePartNames::PercentDecode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text: in %41 the last index is 2 and 2 < 3 holds, while %4
    // fails the test and is copied as it stands.
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      bytes += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      bytes += text[i];
    }
  }
  // Repair waits until the whole text is decoded, because one character can span several escapes,
  // as %D7%90 does.
  return base::RepairUtf8(bytes);
}

std::string DocxPackagePartNames::ResolveTarget(std::string_view source, std::string_view target) {
  // Decoding before the split makes %2e%2e act as .. and %2F as a separator.
  const std::string decoded = PercentDecode(target);
  if (!decoded.empty() && decoded.front() == '/') return decoded.substr(1);
  std::vector<std::string_view> segments;
  const auto split = [](std::string_view text, auto&& each) {
    std::size_t start = 0;
    // The <= gives an empty text one empty segment, so the pop_back for the source's own name has
    // something to remove even for the package itself.
    while (start <= text.size()) {
      const std::size_t end = std::min(text.find('/', start), text.size());
      each(text.substr(start, end - start));
      start = end + 1;
    }
  };
  split(source, [&](std::string_view segment) { segments.push_back(segment); });
  segments.pop_back();  // the source's own name (nothing of the package's empty name remains)
  // For word/document.xml and ../customXml/item1.xml the list starts as word, .. empties it, and
  // the result is customXml/item1.xml.
  split(std::string_view(decoded), [&](std::string_view segment) {
    if (segment.empty() || segment == ".") return;
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
      return;
    }
    segments.push_back(segment);
  });
  std::string joined;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) joined += '/';
    joined += segments[i];
  }
  return joined;
}

std::optional<DocxPackagePartNames::RelationshipList> DocxPackagePartNames::ReadRelationships(
    ISeekableReadStream& package, std::string_view relationships_part_name, std::string_view source_part_name) {
  auto entry = ZipEntryLocator::Locate(package, relationships_part_name);
  if (!entry) return std::nullopt;
  // Errors name the part as it was asked for.
  entry->Name = std::string(relationships_part_name);
  DocxEntryStream::RequireSupportedMethod(*entry);
  DocxZipReader::RequireWithinLimit(*entry, DocxZipReader::kSmallPartLimit);
  DocxEntryStream stream(package, *entry);
  WordXmlReader reader(stream, WordDocumentXml::Settings(true));
  RelationshipList list;
  // An XmlError is restated with the part's name; errors from the stream, such as an entry longer
  // than declared, pass through unchanged.
  try {
    while (reader.Read()) {
      if (reader.NodeType() != WordXmlNodeType::Element || reader.LocalName() != "Relationship" ||
          reader.NamespaceUri() != kRelationshipsNamespace) {
        continue;
      }
      const auto type = reader.Attribute({}, "Type");
      const auto target = reader.Attribute({}, "Target");
      if (!type || !target || target->empty() || reader.Attribute({}, "TargetMode") == "External") continue;
      list.emplace_back(std::string(*type), ResolveTarget(source_part_name, *target));
    }
  } catch (const base::XmlError& error) {
    throw WordDocumentXml::Malformed(relationships_part_name, error);
  }
  return list;
}

std::optional<std::string> DocxPackagePartNames::TargetOf(const RelationshipList& list, std::string_view suffix) {
  for (const auto& [type, target] : list) {
    if (HasTypeWithSuffix(type, kTransitionalTypes, suffix) || HasTypeWithSuffix(type, kStrictTypes, suffix)) {
      return target;
    }
  }
  return std::nullopt;
}

}  // namespace orv::viewer

// Covers the same seven fields that the defaulted equality compares, so equal values hash alike.
// An absent part adds a fixed constant, and the shifts of the running seed make the result depend
// on which field holds a name.
std::size_t std::hash<orv::viewer::DocxPackagePartNames>::operator()(
    const orv::viewer::DocxPackagePartNames& names) const noexcept {
  std::size_t seed = std::hash<std::string>{}(names.Document);
  for (const auto* part : {&names.Footnotes, &names.Endnotes, &names.Styles, &names.Numbering, &names.Settings,
                           &names.Theme}) {
    const std::size_t h = part->has_value() ? std::hash<std::string>{}(**part) : 0x9e3779b9u;
    seed ^= h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
  }
  return seed;
}

/*
 * Reads styles.xml out of the package and fills a style cascade from it. ReadStyles pulls the zip
 * entry through the list-style filter into an XML reader, so list styles reach the cascade through
 * the filter's sink while the reader is still asking for bytes. Font faces and named styles are
 * loaded as trees and added as sections, and other elements go to the page-setup collector. In
 * both read loops every branch must leave the reader on the next unhandled node, with "more"
 * telling whether there is one.
 */
#include <utility>
#include <vector>

#include "base/errors.h"
#include "viewer/core/word_document_xml.h"
#include "viewer/odt/odt_entry_stream.h"
#include "viewer/odt/odt_namespaces.h"
#include "viewer/odt/odt_package.h"
#include "viewer/odt/odt_style_cascade.h"
#include "viewer/odt/odt_styles_list_style_filter_stream.h"

namespace orv::viewer {
namespace {

// Copies an element with everything below it into a tree, without recursion.
void CopyInto(WordXmlDocument& document, WordXmlElement& parent, const WordXmlElement& source) {
  // Each pair holds raw pointers into both trees, so elements must stay where they are while the
  // target grows.
  std::vector<std::pair<const WordXmlElement*, WordXmlElement*>> pending{
      {&source, &document.AppendElement(parent, source.NamespaceUri(), source.LocalName(), source.Prefix())}};
  while (!pending.empty()) {
    const auto [from, to] = pending.back();
    pending.pop_back();
    for (const auto& attribute : from->Attributes())
      document.AddAttribute(*to, attribute.namespaceUri, attribute.localName, attribute.prefix, attribute.value);
    for (const auto& node : from->Nodes()) {
      if (const WordXmlElement* child = node.Element()) {
        // The copy is appended when its source is met, not when it is popped. Siblings a and b
        // thus keep their order although the stack fills b first.
        pending.emplace_back(child, &document.AppendElement(*to, child->NamespaceUri(), child->LocalName(),
                                                           child->Prefix()));
      } else {
        document.AppendText(*to, node.Kind(), node.Text(), node.Target());
      }
    }
  }
}

}  // namespace

bool OdtPackage::ReadNamedStyles(WordXmlReader& reader, OdtStyleCascade& cascade) {
  auto section = std::make_shared<WordXmlDocument>();
  WordXmlElement& root = section->SetRoot(reader.NamespaceUri(), reader.LocalName(), reader.Prefix());
  // An empty element still adds a section, holding its root alone.
  if (reader.IsEmptyElement()) {
    const bool more = reader.Read();
    cascade.AddSection(std::move(section));
    return more;
  }
  const int depth = reader.Depth();
  bool more = reader.Read();
  while (more && reader.Depth() > depth) {
    if (reader.NodeType() != WordXmlNodeType::Element) {
      more = reader.Read();
      continue;
    }
    // Only list styles that the filter passed on get here. The name is copied before Read moves
    // the reader past the element, so no further reader.Read() follows; one would skip the next
    // sibling.
    if (reader.NamespaceUri() == odt_ns::kText && reader.LocalName() == "list-style") {
      const auto name = reader.Attribute(odt_ns::kStyle, "name");
      const std::optional<std::string> kept = name ? std::optional<std::string>(*name) : std::nullopt;
      OdtListStyle style = OdtListStyle::Read(reader);
      if (kept) cascade.AddListStyle(*kept, std::move(style));
      more = reader.NodeType() != WordXmlNodeType::None;
      continue;
    }
    const WordXmlDocument child = WordDocumentXml::LoadElement(reader);
    CopyInto(*section, root, *child.Root());
    more = reader.Read();
  }
  // Steps over the section's own end tag, so that the caller resumes on the node after it.
  if (more && reader.NodeType() == WordXmlNodeType::EndElement && reader.Depth() == depth) more = reader.Read();
  cascade.AddSection(std::move(section));
  return more;
}

void OdtPackage::ReadStyles(ISeekableReadStream& stream, OdtStyleCascade& cascade) {
  const auto entry = ZipEntryLocator::Locate(stream, "styles.xml");
  if (!entry) {
    cascade.PageSetup = OdtPageSetup::Default();
    return;
  }
  // The filter is declared before the reader that uses it and so outlives it.
  OdtStylesListStyleFilterStream filter(
      std::make_unique<OdtEntryStream>(stream, *entry),
      [&cascade](const std::string& name, OdtListStyle style) { cascade.AddListStyle(name, std::move(style)); });
  OdtPageSetup::Collector collector;
  try {
    auto reader = WordDocumentXml::CreateReader(filter, true, true);
    bool more = reader.Read();
    while (more) {
      if (reader.NodeType() != WordXmlNodeType::Element) {
        more = reader.Read();
        continue;
      }
      // Depth 1 means a direct child of the root element.
      const bool office = reader.NamespaceUri() == odt_ns::kOffice && reader.Depth() == 1;
      if (office && reader.LocalName() == "font-face-decls") {
        cascade.AddSection(std::make_shared<WordXmlDocument>(WordDocumentXml::LoadElement(reader)));
        more = reader.Read();
      } else if (office && reader.LocalName() == "styles") {
        more = ReadNamedStyles(reader, cascade);
      } else {
        // The loop steps node by node from here, so the collector also sees the elements nested
        // below this one.
        collector.Visit(reader);
        more = reader.Read();
      }
    }
  } catch (const base::XmlError&) {
    // A damaged styles.xml keeps what was read before the fault.
  }
  cascade.PageSetup = collector.Finish();
}

}  // namespace orv::viewer

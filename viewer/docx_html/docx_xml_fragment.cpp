#include "viewer/docx_html/docx_xml_fragment.h"

#include "base/errors.h"
#include "viewer/core/word_document_xml.h"
#include "viewer/core/word_xml_block_root_tag.h"
#include "viewer/core/word_xml_bytes.h"
#include "viewer/docx_html/docx_drawing_stripper.h"
#include "viewer/docx_html/docx_namespace_prefixes.h"

namespace orv::viewer {

namespace {

// The prefixes of the last root start tag seen on this thread: a window parses its blocks in the same one.
const DocxNamespacePrefixes& PrefixesOf(std::string_view root_open_tag) {
  thread_local std::string root;
  thread_local DocxNamespacePrefixes prefixes;
  if (root != root_open_tag) {
    root.assign(root_open_tag);
    prefixes = DocxNamespacePrefixes(root_open_tag);
  }
  return prefixes;
}

// The last root start tag a block was read in on this thread, cut down block by block.
WordXmlBlockRootTag& BlockRootOf(std::string_view root_open_tag) {
  thread_local std::string root;
  thread_local WordXmlBlockRootTag tag;
  if (root != root_open_tag) {
    root.assign(root_open_tag);
    tag = WordXmlBlockRootTag(root_open_tag);
  }
  return tag;
}

}  // namespace

WordXmlDocument DocxXmlFragment::Parse(std::string_view root_open_tag, std::string_view root_name,
                                       std::span<const std::uint8_t> bytes, std::string_view description) {
  // The drawing stripper knows elements by their conventional names: a part that binds the namespaces to other
  // prefixes is read under those, declared beside its own.
  std::vector<std::uint8_t> renamed;
  std::string conventional_root;
  if (const DocxNamespacePrefixes& prefixes = PrefixesOf(root_open_tag);
      !prefixes.IsConventional() && prefixes.Rewrite(bytes, renamed)) {
    bytes = renamed;
    conventional_root = prefixes.WithConventionalDeclarations(root_open_tag);
    root_open_tag = conventional_root;
  }
  std::vector<std::uint8_t> buffer;
  const std::span<const std::uint8_t> stripped = DocxDrawingStripper::Strip(bytes, buffer);
  const std::string close = "</" + std::string(root_name) + ">";
  return WordDocumentXml::ReadFirstChildElement(
      {WordXmlBytes::AsBytes(BlockRootOf(root_open_tag).For(stripped)), stripped, WordXmlBytes::AsBytes(close)},
      WordXmlLoadOptions{},
      /*tolerant=*/true, description, /*recover=*/false);
}

std::string DocxXmlFragment::RootElementName(std::string_view open_tag) {
  return std::string(WordXmlBytes::RootElementName(open_tag));
}

std::vector<std::uint8_t> DocxXmlFragment::ReadRange(ISeekableReadStream& stream, std::int64_t start,
                                                     std::int64_t end, std::int64_t part_length) {
  if (start < 0 || end < start || end - start > kMaxRangeBytes || end > part_length) {
    throw base::InvalidDataError("Word index: block range out of bounds.");
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(end - start));
  if (bytes.empty()) return bytes;
  stream.SetPosition(start);
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const std::size_t read = stream.Read(std::span<std::uint8_t>(bytes).subspan(filled));
    if (read == 0) throw base::EndOfDataError("Part ended inside an element.");
    filled += read;
  }
  return bytes;
}

}  // namespace orv::viewer

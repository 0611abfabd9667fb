#include "viewer/odt/odt_package.h"

#include <array>
#include <vector>

#include "base/errors.h"
#include "viewer/core/word_document_exceptions.h"
#include "viewer/core/word_document_xml.h"
#include "viewer/odt/odt_entry_stream.h"
#include "viewer/odt/odt_namespaces.h"

namespace orv::viewer {
namespace {

constexpr std::string_view kManifestPath = "META-INF/manifest.xml";

std::string_view Trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

bool ReadableMethod(const ZipEntryLocation& entry) { return entry.IsStored() || entry.IsDeflate(); }

// Restores a stream's position when a read is done, however it ends.
class PositionRestorer {
 public:
  explicit PositionRestorer(ISeekableReadStream& stream) : stream_(stream), position_(stream.Position()) {}
  ~PositionRestorer() {
    try {
      stream_.SetPosition(position_);
    } catch (...) {
      // A stream that cannot seek back has nothing more to lose here.
    }
  }

 private:
  ISeekableReadStream& stream_;
  std::int64_t position_;
};

// The text content of the element the reader stands on, read to its end.
std::string ElementText(WordXmlReader& reader) {
  std::string text;
  if (reader.IsEmptyElement()) return text;
  const int depth = reader.Depth();
  while (reader.Read()) {
    const auto type = reader.NodeType();
    if (type == WordXmlNodeType::EndElement && reader.Depth() == depth) break;
    if (type == WordXmlNodeType::Text || type == WordXmlNodeType::CData || type == WordXmlNodeType::Whitespace ||
        type == WordXmlNodeType::SignificantWhitespace)
      text += reader.Value();
  }
  return text;
}

std::optional<std::string> GeneratorOf(WordXmlReader& reader) {
  while (reader.Read()) {
    if (reader.NodeType() != WordXmlNodeType::Element) continue;
    const auto name = reader.LocalName();
    if (reader.NamespaceUri() == odt_ns::kOffice &&
        (name == "body" || name == "styles" || name == "automatic-styles" || name == "master-styles"))
      return std::nullopt;
    if (reader.NamespaceUri() == odt_ns::kMeta && name == "generator") return ElementText(reader);
  }
  return std::nullopt;
}

}  // namespace

bool OdtPackage::IsOpenDocumentTextPackage(ISeekableReadStream& stream) {
  const auto type = ReadMimeType(stream);
  return type && odt_ns::IsTextMediaType(*type);
}

std::optional<std::string> OdtPackage::ReadMimeType(ISeekableReadStream& stream) {
  std::optional<ZipEntryLocation> entry;
  try {
    entry = ZipEntryLocator::Locate(stream, "mimetype");
  } catch (const base::InvalidDataError&) {
    return std::nullopt;
  } catch (const base::EndOfDataError&) {
    return std::nullopt;
  }
  if (!entry) return ReadManifestRootMediaType(stream);
  if (!ReadableMethod(*entry)) return std::nullopt;
  std::string text;
  try {
    OdtEntryStream bytes(stream, *entry);
    std::array<std::uint8_t, 1024> buffer{};
    std::size_t total = 0;
    while (total < buffer.size()) {
      const std::size_t n = bytes.Read(std::span(buffer).subspan(total));
      if (n == 0) break;
      total += n;
    }
    for (std::size_t i = 0; i < total; ++i) text.push_back(buffer[i] > 127 ? '?' : static_cast<char>(buffer[i]));
  } catch (const base::InvalidDataError&) {
    return std::nullopt;
  } catch (const base::IoError&) {
    return std::nullopt;
  }
  const std::string_view trimmed = Trim(text);
  if (trimmed.empty()) return ReadManifestRootMediaType(stream);
  return std::string(trimmed);
}

std::optional<std::string> OdtPackage::ReadManifestRootMediaType(ISeekableReadStream& stream) {
  try {
    const auto entry = ZipEntryLocator::Locate(stream, kManifestPath);
    if (!entry || !ReadableMethod(*entry)) return std::nullopt;
    OdtEntryStream bytes(stream, *entry);
    auto reader = WordDocumentXml::CreateReader(bytes, true, false);
    while (reader.Read()) {
      if (reader.NodeType() != WordXmlNodeType::Element || reader.LocalName() != "file-entry") continue;
      if (reader.Attribute(odt_ns::kManifest, "full-path") != std::optional<std::string_view>("/")) continue;
      const auto type = reader.Attribute(odt_ns::kManifest, "media-type");
      if (!type) return std::nullopt;
      return std::string(Trim(*type));
    }
  } catch (const base::InvalidDataError&) {
  } catch (const base::IoError&) {
  } catch (const base::XmlError&) {
  }
  return std::nullopt;
}

bool OdtPackage::IsFlatOpenDocumentText(ISeekableReadStream& stream) {
  stream.SetPosition(0);
  try {
    auto reader = WordDocumentXml::CreateReader(stream, true, true);
    while (reader.Read()) {
      const auto type = reader.NodeType();
      if (type == WordXmlNodeType::Comment || type == WordXmlNodeType::ProcessingInstruction ||
          type == WordXmlNodeType::Whitespace || type == WordXmlNodeType::SignificantWhitespace)
        continue;
      if (type != WordXmlNodeType::Element || reader.NamespaceUri() != odt_ns::kOffice ||
          reader.LocalName() != "document")
        return false;
      const auto type_text = reader.Attribute(odt_ns::kOffice, "mimetype");
      return type_text && odt_ns::IsTextMediaType(Trim(*type_text));
    }
  } catch (const base::XmlError&) {
  }
  return false;
}

void OdtPackage::ThrowWhenEncrypted(ISeekableReadStream& stream) {
  const auto entry = ZipEntryLocator::Locate(stream, kManifestPath);
  // A manifest we cannot read cannot mark anything; content.xml itself then tells whether it is readable.
  if (!entry || !ReadableMethod(*entry)) return;
  OdtEntryStream bytes(stream, *entry);
  auto reader = WordDocumentXml::CreateReader(bytes, true, true);
  std::string full_path;
  try {
    while (reader.Read()) {
      if (reader.NodeType() != WordXmlNodeType::Element) continue;
      const auto name = reader.LocalName();
      if (name == "file-entry") {
        full_path = std::string(reader.Attribute(odt_ns::kManifest, "full-path").value_or(std::string_view()));
      } else if (name == "encryption-data" && full_path == "content.xml") {
        throw WordDocumentEncryptedException("password-protected OpenDocument is not supported");
      }
    }
  } catch (const base::XmlError& error) {
    throw WordDocumentXml::Malformed(kManifestPath, error);
  }
}

ZipEntryLocation OdtPackage::LocateContentEntry(ISeekableReadStream& stream) {
  ThrowWhenEncrypted(stream);
  const auto entry = ZipEntryLocator::Locate(stream, "content.xml");
  if (!entry) throw base::InvalidDataError("Not an OpenDocument text (no content.xml).");
  if (!ReadableMethod(*entry))
    throw base::InvalidDataError("Unsupported zip compression method " + std::to_string(entry->CompressionMethod) +
                                 " for content.xml.");
  return *entry;
}

std::unique_ptr<ISeekableReadStream> OdtPackage::OpenEntry(ISeekableReadStream& stream,
                                                           const ZipEntryLocation& entry) {
  return std::make_unique<OdtEntryStream>(stream, entry);
}

OdtPageSetup OdtPackage::ReadPageSetup(ISeekableReadStream& stream, bool flat) {
  if (flat) {
    PositionRestorer restore(stream);
    stream.SetPosition(0);
    auto reader = WordDocumentXml::CreateReader(stream, true, true);
    return OdtPageSetup::Read(reader);
  }
  const auto entry = ZipEntryLocator::Locate(stream, "styles.xml");
  if (!entry) return OdtPageSetup::Default();
  OdtEntryStream bytes(stream, *entry);
  auto reader = WordDocumentXml::CreateReader(bytes, true, true);
  return OdtPageSetup::Read(reader);
}

std::optional<std::string> OdtPackage::ReadGenerator(ISeekableReadStream& stream, bool flat) {
  PositionRestorer restore(stream);
  try {
    if (flat) {
      stream.SetPosition(0);
      auto reader = WordDocumentXml::CreateReader(stream, true, false);
      return GeneratorOf(reader);
    }
    const auto entry = ZipEntryLocator::Locate(stream, "meta.xml");
    if (!entry) return std::nullopt;
    OdtEntryStream bytes(stream, *entry);
    auto reader = WordDocumentXml::CreateReader(bytes, true, false);
    return GeneratorOf(reader);
  } catch (const base::XmlError&) {
  } catch (const base::InvalidDataError&) {
  } catch (const base::IoError&) {
  }
  return std::nullopt;
}

}  // namespace orv::viewer

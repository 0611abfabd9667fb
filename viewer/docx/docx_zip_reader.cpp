/*
 * Lists a zip package's entries once at construction, then serves lookups and reads from that
 * list. Find and Entries return copies whose data offset is worked out on request, and those
 * copies are what OpenEntry and ReadEntry take. LoadPart chains lookup, size check and XML
 * parsing.
 */
#include "viewer/docx/docx_zip_reader.h"

#include "base/errors.h"
#include "viewer/core/word_document_xml.h"
#include "viewer/docx/docx_entry_stream.h"

namespace orv::viewer {
namespace {

std::string LimitText(std::int64_t bytes) {
  constexpr std::int64_t kMiB = 1024 * 1024;
  // 67108864 gives "64 MiB", while 1500000 stays "1500000 bytes"; zero also takes the byte form.
  if (bytes > 0 && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  return std::to_string(bytes) + " bytes";
}

}  // namespace

DocxZipReader::DocxZipReader(ISeekableReadStream& package) : package_(package) {
  ZipEntryEnumerator entries(package_, false);
  while (auto entry = entries.Next()) {
    entries_.push_back(std::move(*entry));
    // Pushed in step with entries_, so one index serves both lists.
    local_headers_.push_back(entries.LocalHeaderOffset());
  }
}

ZipEntryLocation DocxZipReader::Resolved(std::size_t i) const {
  // Works on a copy, so entries_ keeps its unresolved offset and each call reads the local header
  // again.
  ZipEntryLocation entry = entries_[i];
  entry.DataOffset = ZipEntryLocator::DataOffsetOf(package_, local_headers_[i]);
  return entry;
}

std::vector<ZipEntryLocation> DocxZipReader::Entries() const {
  std::vector<ZipEntryLocation> all;
  all.reserve(entries_.size());
  for (std::size_t i = 0; i < entries_.size(); ++i) all.push_back(Resolved(i));
  return all;
}

std::optional<ZipEntryLocation> DocxZipReader::Find(std::string_view name) const {
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].Name == name) return Resolved(i);
  }
  return std::nullopt;
}

std::unique_ptr<ISeekableReadStream> DocxZipReader::OpenEntry(const ZipEntryLocation& entry) const {
  return std::make_unique<DocxEntryStream>(package_, entry);
}

void DocxZipReader::RequireWithinLimit(const ZipEntryLocation& entry, std::int64_t limit_bytes) {
  if (entry.UncompressedSize > limit_bytes) {
    throw base::InvalidDataError(entry.Name + " is larger than " + LimitText(limit_bytes) + ".");
  }
}

std::vector<std::uint8_t> DocxZipReader::ReadEntry(const ZipEntryLocation& entry, std::int64_t limit_bytes) const {
  // Must precede the buffer allocation, which is sized from the entry's declared size.
  RequireWithinLimit(entry, limit_bytes);
  DocxEntryStream stream(package_, entry);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(entry.UncompressedSize));
  const std::size_t n = bytes.empty() ? 0 : stream.Read(bytes);
  // The declared end must be the data's end as well.
  std::uint8_t probe = 0;
  stream.Read(std::span(&probe, 1));
  bytes.resize(n);
  return bytes;
}

std::optional<WordXmlDocument> DocxZipReader::LoadPart(const std::optional<std::string>& name) const {
  if (!name) return std::nullopt;
  const auto entry = Find(*name);
  if (!entry) return std::nullopt;
  // Both checks run before the loader gets its callback, so an oversized or unsupported entry
  // throws from here.
  RequireWithinLimit(*entry, kSmallPartLimit);
  DocxEntryStream::RequireSupportedMethod(*entry);
  return WordDocumentXml::LoadPartKeepingContentBeforeFirstError([&] { return OpenEntry(*entry); });
}

}  // namespace orv::viewer

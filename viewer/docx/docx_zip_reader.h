#pragma once
// The general zip reader of the DOCX and ODT readers, over the viewer's own locator and inflater: the central
// directory read once, entries found by exact name, their uncompressed bytes streamed or read whole, never past
// the size the directory declares. Small parts (relationships, settings, theme, styles, numbering, properties,
// the parts drawings relate to) are held whole, so they are refused above a limit. The package stream is not
// owned; it stays open.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "viewer/core/seekable_read_stream.h"
#include "viewer/core/word_xml_element.h"
#include "viewer/deflate/zip_entry_locator.h"

namespace orv::viewer {

class DocxZipReader {
 public:
  static constexpr std::int64_t kSmallPartLimit = 64LL * 1024 * 1024;

  // Reads the central directory: damaged structures fail with the locator's "Zip: " errors. An entry's local
  // header is read when the entry is found, so a package of many parts costs one header per part asked for.
  explicit DocxZipReader(ISeekableReadStream& package);

  // Every entry, with its data offset.
  std::vector<ZipEntryLocation> Entries() const;
  // The first entry whose name equals `name` byte for byte (case-sensitive), or none; a damaged local header of
  // that entry fails with "Zip: bad local file header.".
  std::optional<ZipEntryLocation> Find(std::string_view name) const;
  // A stream of the entry's uncompressed bytes (DocxEntryStream: stops at the declared size; an unsupported
  // method fails here).
  std::unique_ptr<ISeekableReadStream> OpenEntry(const ZipEntryLocation& entry) const;
  // The whole entry; one declared above limit_bytes is the InvalidDataError "<name> is larger than <limit>.".
  std::vector<std::uint8_t> ReadEntry(const ZipEntryLocation& entry, std::int64_t limit_bytes = kSmallPartLimit) const;
  // A small part loaded as an XML tree, keeping what comes before its first XML fault; none for no name, no such
  // entry or nothing readable. Refused above the small-part limit like ReadEntry.
  std::optional<WordXmlDocument> LoadPart(const std::optional<std::string>& name) const;

  // Throws "<name> is larger than <limit>." when the entry declares more than limit_bytes.
  static void RequireWithinLimit(const ZipEntryLocation& entry, std::int64_t limit_bytes);

 private:
  ISeekableReadStream& package_;
  std::vector<ZipEntryLocation> entries_;  // DataOffset -1 until found
  std::vector<std::int64_t> local_headers_;

  ZipEntryLocation Resolved(std::size_t i) const;
};

}  // namespace orv::viewer

#pragma once
// The door to an OpenDocument text file: format detection of packages and flat files, refusal of encrypted
// packages, the content entry, entry streams, the page setup and the producer string. Every operation works on the
// document's own seekable file stream, opens its own entry streams and readers, and never closes that stream.
#include <memory>
#include <optional>
#include <string>

#include "viewer/core/seekable_read_stream.h"
#include "viewer/deflate/zip_entry_locator.h"
#include "viewer/odt/odt_page_setup.h"

namespace orv::viewer {

class OdtStyleCascade;
class WordXmlReader;

class OdtPackage {
 public:
  // A zip whose media type is the OpenDocument text or text template; false also for damaged zip directories
  // and unreadable mimetype or manifest entries. Other failures of the directory pass through.
  static bool IsOpenDocumentTextPackage(ISeekableReadStream& stream);
  // The mimetype entry's text (at most its first 1024 bytes, trimmed), or the manifest's root media type when
  // the entry is missing or blank; none for an entry of another method than stored or deflated.
  static std::optional<std::string> ReadMimeType(ISeekableReadStream& stream);
  // The media type of the manifest's file-entry whose full path is "/".
  static std::optional<std::string> ReadManifestRootMediaType(ISeekableReadStream& stream);
  // An XML file whose root is office:document with a text media type. Reads from position 0 and leaves the
  // position where the reader stopped.
  static bool IsFlatOpenDocumentText(ISeekableReadStream& stream);

  // Refuses encrypted packages, then finds content.xml: InvalidDataErrors "Not an OpenDocument text (no
  // content.xml)." and "Unsupported zip compression method N for content.xml.".
  static ZipEntryLocation LocateContentEntry(ISeekableReadStream& stream);
  // WordDocumentEncryptedException "password-protected OpenDocument is not supported" when the manifest gives
  // content.xml encryption data; a malformed manifest is the WordXmlMalformedError of "META-INF/manifest.xml".
  // The manifest is walked forward whatever its size.
  static void ThrowWhenEncrypted(ISeekableReadStream& stream);
  // The entry's uncompressed bytes, bounded by its declared size (see OdtEntryStream).
  static std::unique_ptr<ISeekableReadStream> OpenEntry(ISeekableReadStream& stream, const ZipEntryLocation& entry);

  // The page setup from styles.xml of a package (OdtPageSetup::Default without one), or from the whole flat
  // file, whose stream position is restored. Damaged XML keeps what was read before the fault.
  static OdtPageSetup ReadPageSetup(ISeekableReadStream& stream, bool flat);
  // Reads styles.xml into the cascade through the list-style filter: font faces and named styles as sections,
  // list styles by name, and the page setup (OdtPageSetup::Default without styles.xml). Damaged XML keeps what
  // was read before the fault; errors of the entry stream pass through.
  static void ReadStyles(ISeekableReadStream& stream, OdtStyleCascade& cascade);
  // The office:styles element the reader stands on, as one section; its list styles go to the list-style table.
  // Leaves the reader on the node after the element; returns false at the end of the input.
  static bool ReadNamedStyles(WordXmlReader& reader, OdtStyleCascade& cascade);

  // The meta:generator text, untrimmed; none when missing or unreadable. The stream position is restored.
  static std::optional<std::string> ReadGenerator(ISeekableReadStream& stream, bool flat);
};

}  // namespace orv::viewer

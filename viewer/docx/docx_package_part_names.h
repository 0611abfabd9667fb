#pragma once
// The names of the seven parts a .docx is read from (main document, footnotes, endnotes, styles, numbering,
// settings, theme), found through the package's relationships: "_rels/.rels" to the main document, then the
// main document's relationships to the other six, in Transitional or Strict relationship types. Relationship
// parts are read with the viewer's hardened XML reader, never past their declared size nor above 64 MiB.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "viewer/core/seekable_read_stream.h"

namespace orv::viewer {

struct DocxPackagePartNames {
  // Zip entry names, percent-decoded, without a leading "/". The six surrounding parts are none when the main
  // document has no relationship of their type.
  std::string Document;
  std::optional<std::string> Footnotes;
  std::optional<std::string> Endnotes;
  std::optional<std::string> Styles;
  std::optional<std::string> Numbering;
  std::optional<std::string> Settings;
  std::optional<std::string> Theme;

  bool operator==(const DocxPackagePartNames&) const = default;
  std::string ToString() const;

  // (relationship type as written, resolved target part name), in document order.
  using RelationshipList = std::vector<std::pair<std::string, std::string>>;

  static constexpr std::string_view kTransitionalTypes =
      "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
  static constexpr std::string_view kStrictTypes = "http://purl.oclc.org/ooxml/officeDocument/relationships/";
  static constexpr std::string_view kRelationshipsNamespace =
      "http://schemas.openxmlformats.org/package/2006/relationships";

  // The names of a package without a main-document relationship.
  static const DocxPackagePartNames& Defaults();

  // The package's part names (Defaults when it has no "_rels/.rels" or no main-document relationship). Fails with
  // the locator's and the inflater's errors, an unsupported method, a relationship part above 64 MiB or one that
  // is not well-formed XML. The stream is positioned freely and left open.
  static DocxPackagePartNames Resolve(ISeekableReadStream& package);
  // word/document.xml -> word/_rels/document.xml.rels; a name without "/" gets "_rels/" in front.
  static std::string RelationshipsPartName(std::string_view part_name);
  // The part a relationship target of `source` points to (the package itself is the source ""): percent-decoded,
  // "/" at the start taken from the root, else resolved against the source's folder with "." and ".." applied
  // (".." at the root is dropped) and empty segments left out.
  static std::string ResolveTarget(std::string_view source, std::string_view target);
  // RFC 3986 escapes decoded as UTF-8: an invalid escape stays as written, bytes that are not UTF-8 become U+FFFD.
  static std::string PercentDecode(std::string_view text);

  // The internal relationships of a relationships part (found ignoring case), or none when there is no such part.
  // Relationships with TargetMode "External" (exactly), without Type or with an empty Target are left out.
  static std::optional<RelationshipList> ReadRelationships(ISeekableReadStream& package,
                                                           std::string_view relationships_part_name,
                                                           std::string_view source_part_name);
  // The target of the first relationship whose type is a Transitional or Strict type with that suffix (ignoring
  // case), or none.
  static std::optional<std::string> TargetOf(const RelationshipList& list, std::string_view suffix);
};

}  // namespace orv::viewer

template <>
struct std::hash<orv::viewer::DocxPackagePartNames> {
  std::size_t operator()(const orv::viewer::DocxPackagePartNames& names) const noexcept;
};

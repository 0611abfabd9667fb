#pragma once
// Builds OpenDocument text files for tests, fuzz seeds and benchmarks: a package (mimetype, manifest with or
// without encryption data and a root entry, styles.xml, content.xml, meta.xml, pictures and any other entry, each
// with its zip options) or the same content as one flat file. Parts are given as the inner XML of their sections
// and wrapped in root elements that declare the namespaces with the chosen prefixes (an empty prefix declares the
// default namespace); a part given whole is written as it is.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testing/zip_writer.h"

namespace orv::testing {

struct OdtPrefixes {
  std::string Office = "office", Style = "style", Text = "text", Fo = "fo", Meta = "meta", Loext = "loext",
              Draw = "draw", Table = "table", Svg = "svg", Xlink = "xlink", Manifest = "manifest";
};

struct OdtManifestEntry {
  std::string FullPath;
  std::string MediaType;
  bool Encrypted = false;  // an encryption-data child
};

class OdtPackageBuilder {
 public:
  using BodyWriter = std::function<void(const std::function<void(std::string_view)>& write)>;

  OdtPackageBuilder();

  OdtPrefixes Prefixes;
  // Declarations written before those of Prefixes in the roots of styles.xml, content.xml, meta.xml and the flat
  // file (a second prefix of a namespace, as some writers bind one), each with a leading space.
  std::string LeadingDeclarations;
  // The mimetype entry's text (none: no entry), written first with these options (stored by default).
  std::optional<std::string> MimeType = "application/vnd.oasis.opendocument.text";
  ZipEntryOptions MimeTypeOptions{.Name = "mimetype", .Method = 0};
  // Manifest entries (the root "/" entry among them when wanted); none: no manifest. ManifestPadding bytes of
  // white space between the entries make a large manifest.
  std::optional<std::vector<OdtManifestEntry>> Manifest;
  std::size_t ManifestPadding = 0;
  // Inner XML of the sections.
  std::string Meta;             // inside office:meta
  std::string FontFaceDecls;    // inside office:font-face-decls
  std::string Styles;           // inside office:styles
  std::string AutomaticStyles;  // inside office:automatic-styles (of styles.xml; of the flat file too)
  std::string MasterStyles;     // inside office:master-styles
  std::string ContentAutomaticStyles;  // inside office:automatic-styles of content.xml
  std::string Body;                    // inside office:text
  BodyWriter BodyStream;               // instead of Body, for huge bodies
  // Whole parts instead of the generated ones; an empty optional writes the generated part, and HasX = false
  // leaves the entry out.
  std::optional<std::string> StylesXml, ContentXml, MetaXml;
  bool HasStyles = true, HasContent = true, HasMeta = true;
  ZipEntryOptions StylesOptions{.Name = "styles.xml"};
  ZipEntryOptions ContentOptions{.Name = "content.xml"};
  ZipEntryOptions MetaOptions{.Name = "meta.xml"};
  // Further entries (Pictures/…), after the parts.
  std::vector<std::pair<ZipEntryOptions, std::string>> Extra;
  // The office:version of every root.
  std::string Version = "1.3";

  // The xmlns declarations of every prefix, each with a leading space.
  std::string Declarations() const;
  // The generated parts.
  std::string StylesPart() const;
  std::string MetaPart() const;
  std::string ManifestPart() const;
  std::string ContentPart() const;  // not with BodyStream

  std::vector<std::uint8_t> Build() const;
  void BuildTo(const std::filesystem::path& path) const;
  // The flat file: office:document with office:mimetype (the MimeType, or none when absent).
  std::string BuildFlat() const;
  void BuildFlatTo(const std::filesystem::path& path) const;

 private:
  void WriteEntries(ZipWriter& writer) const;
  std::string Qualified(const std::string& prefix, std::string_view local) const;
  void WriteBody(const std::function<void(std::string_view)>& write) const;
  void WriteFlat(const std::function<void(std::string_view)>& write) const;
};

}  // namespace orv::testing

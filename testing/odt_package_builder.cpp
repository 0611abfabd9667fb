/*
 * Assembles OpenDocument text as XML strings and hands them to a ZipWriter for a package, or to a
 * write callback for one flat file. Build and BuildTo differ in where the ZipWriter puts its
 * bytes; both go through WriteEntries, which takes a whole part where one is given and a generated
 * one otherwise. BuildFlat and BuildFlatTo share WriteFlat in the same way. Section text, prefixes
 * and attribute values are inserted unescaped, so they must already be valid XML where they land.
 */
#include "testing/odt_package_builder.h"

#include <fstream>
#include <stdexcept>

namespace orv::testing {
namespace {

// Pairs a member pointer with a URI, so the table stays constant while the prefix itself is read
// from the builder's Prefixes at the time of writing.
struct Namespace {
  std::string OdtPrefixes::*Prefix;
  std::string_view Uri;
};

// The order here is the order of the declarations in a root. These prefixes must all differ, so at
// most one may be empty: two equal ones would put the same attribute on a root twice, which XML
// forbids. Manifest is not listed because ManifestPart declares it by itself.
constexpr Namespace kNamespaces[] = {
    {&OdtPrefixes::Office, "urn:oasis:names:tc:opendocument:xmlns:office:1.0"},
    {&OdtPrefixes::Style, "urn:oasis:names:tc:opendocument:xmlns:style:1.0"},
    {&OdtPrefixes::Text, "urn:oasis:names:tc:opendocument:xmlns:text:1.0"},
    {&OdtPrefixes::Fo, "urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"},
    {&OdtPrefixes::Meta, "urn:oasis:names:tc:opendocument:xmlns:meta:1.0"},
    {&OdtPrefixes::Loext, "urn:org:documentfoundation:names:experimental:office:xmlns:loext:1.0"},
    {&OdtPrefixes::Draw, "urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"},
    {&OdtPrefixes::Table, "urn:oasis:names:tc:opendocument:xmlns:table:1.0"},
    {&OdtPrefixes::Svg, "urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"},
    {&OdtPrefixes::Xlink, "http://www.w3.org/1999/xlink"},
};

constexpr std::string_view kManifestNs = "urn:oasis:names:tc:opendocument:xmlns:manifest:1.0";
constexpr std::string_view kXmlDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

}  // namespace

OdtPackageBuilder::OdtPackageBuilder() = default;

std::string OdtPackageBuilder::Qualified(const std::string& prefix, std::string_view local) const {
  return prefix.empty() ? std::string(local) : prefix + ":" + std::string(local);
}

std::string OdtPackageBuilder::Declarations() const {
  std::string out = LeadingDeclarations;
  for (const auto& ns : kNamespaces) {
    // The member pointer picks this builder's prefix: "fo" gives xmlns:fo="…", an empty one gives
    // xmlns="…".
    const std::string& prefix = Prefixes.*ns.Prefix;
    out += prefix.empty() ? " xmlns=\"" : " xmlns:" + prefix + "=\"";
    out += ns.Uri;
    out += '"';
  }
  return out;
}

std::string OdtPackageBuilder::StylesPart() const {
  const auto o = [&](std::string_view local) { return Qualified(Prefixes.Office, local); };
  std::string out(kXmlDecl);
  out += "<" + o("document-styles") + Declarations() + " " + o("version") + "=\"" + Version + "\">";
  out += "<" + o("font-face-decls") + ">" + FontFaceDecls + "</" + o("font-face-decls") + ">";
  out += "<" + o("styles") + ">" + Styles + "</" + o("styles") + ">";
  out += "<" + o("automatic-styles") + ">" + AutomaticStyles + "</" + o("automatic-styles") + ">";
  out += "<" + o("master-styles") + ">" + MasterStyles + "</" + o("master-styles") + ">";
  out += "</" + o("document-styles") + ">";
  return out;
}

std::string OdtPackageBuilder::MetaPart() const {
  const auto o = [&](std::string_view local) { return Qualified(Prefixes.Office, local); };
  return std::string(kXmlDecl) + "<" + o("document-meta") + Declarations() + " " + o("version") + "=\"" + Version +
         "\"><" + o("meta") + ">" + Meta + "</" + o("meta") + "></" + o("document-meta") + ">";
}

// Called directly without a Manifest, this gives a root with no entries; WriteEntries calls it
// only when there is one.
std::string OdtPackageBuilder::ManifestPart() const {
  const auto m = [&](std::string_view local) { return Qualified(Prefixes.Manifest, local); };
  const std::string decl = Prefixes.Manifest.empty() ? " xmlns=\"" : " xmlns:" + Prefixes.Manifest + "=\"";
  std::string out(kXmlDecl);
  out += "<" + m("manifest") + decl + std::string(kManifestNs) + "\" " + m("version") + "=\"" + Version + "\">\n";
  if (ManifestPadding > 0) out += std::string(ManifestPadding, ' ');
  for (const auto& entry : Manifest.value_or(std::vector<OdtManifestEntry>{})) {
    out += " <" + m("file-entry") + " " + m("full-path") + "=\"" + entry.FullPath + "\" " + m("media-type") + "=\"" +
           entry.MediaType + "\"";
    // Encrypted changes only this description: fixed sample values go into the child elements,
    // while WriteEntries writes the entry's bytes as they were given.
    if (!entry.Encrypted) {
      out += "/>\n";
      continue;
    }
    out += "><" + m("encryption-data") + " " + m("checksum-type") + "=\"SHA1/1K\" " + m("checksum") +
           "=\"AAAA\"><" + m("algorithm") + " " + m("algorithm-name") + "=\"Blowfish CFB\" " +
           m("initialisation-vector") + "=\"AAAA\"/></" + m("encryption-data") + "></" + m("file-entry") + ">\n";
  }
  out += "</" + m("manifest") + ">\n";
  return out;
}

// BodyStream wins when both are set and may call write any number of times; Body goes out in one
// call, even when empty.
void OdtPackageBuilder::WriteBody(const std::function<void(std::string_view)>& write) const {
  if (BodyStream) {
    BodyStream(write);
  } else {
    write(Body);
  }
}

// Holds the whole part in memory. WriteEntries repeats the same wrapper for a streamed body, so a
// change to the markup has to be made in both places.
std::string OdtPackageBuilder::ContentPart() const {
  std::string out;
  const auto o = [&](std::string_view local) { return Qualified(Prefixes.Office, local); };
  out += kXmlDecl;
  out += "<" + o("document-content") + Declarations() + " " + o("version") + "=\"" + Version + "\">";
  out += "<" + o("automatic-styles") + ">" + ContentAutomaticStyles + "</" + o("automatic-styles") + ">";
  out += "<" + o("body") + "><" + o("text") + ">";
  WriteBody([&](std::string_view piece) { out += piece; });
  out += "</" + o("text") + "></" + o("body") + "></" + o("document-content") + ">";
  return out;
}

// OpenDocument wants mimetype as the first entry, so it is added before the rest. A HasX of false
// leaves its part out even when the whole text is given.
void OdtPackageBuilder::WriteEntries(ZipWriter& writer) const {
  if (MimeType) writer.Add(MimeTypeOptions, *MimeType);
  if (Manifest) writer.Add(ZipEntryOptions{.Name = "META-INF/manifest.xml"}, ManifestPart());
  if (HasMeta) writer.Add(MetaOptions, MetaXml ? *MetaXml : MetaPart());
  if (HasStyles) writer.Add(StylesOptions, StylesXml ? *StylesXml : StylesPart());
  if (HasContent) {
    if (ContentXml) {
      writer.Add(ContentOptions, *ContentXml);
    } else if (!BodyStream) {
      writer.Add(ContentOptions, ContentPart());
    } else {
      // The body passes through piece by piece between Begin and End, so it is never joined into
      // one string here. Head, body and tail must keep this order within the one open entry.
      const auto o = [&](std::string_view local) { return Qualified(Prefixes.Office, local); };
      writer.Begin(ContentOptions);
      writer.Write(std::string(kXmlDecl) + "<" + o("document-content") + Declarations() + " " + o("version") +
                   "=\"" + Version + "\"><" + o("automatic-styles") + ">" + ContentAutomaticStyles + "</" +
                   o("automatic-styles") + "><" + o("body") + "><" + o("text") + ">");
      WriteBody([&](std::string_view piece) { writer.Write(piece); });
      writer.Write("</" + o("text") + "></" + o("body") + "></" + o("document-content") + ">");
      writer.End();
    }
  }
  for (const auto& [options, bytes] : Extra) writer.Add(options, bytes);
}

std::vector<std::uint8_t> OdtPackageBuilder::Build() const {
  ZipWriter writer;
  WriteEntries(writer);
  writer.Finish();
  return writer.TakeBytes();
}

void OdtPackageBuilder::BuildTo(const std::filesystem::path& path) const {
  ZipWriter writer(path);
  WriteEntries(writer);
  writer.Finish();
}

// Manifest, Extra, the HasX flags and the whole-part strings have no effect here. The callback
// gets the head, then the body's pieces, then the tail.
void OdtPackageBuilder::WriteFlat(const std::function<void(std::string_view)>& write) const {
  const auto o = [&](std::string_view local) { return Qualified(Prefixes.Office, local); };
  std::string head(kXmlDecl);
  head += "<" + o("document") + Declarations() + " " + o("version") + "=\"" + Version + "\"";
  if (MimeType) head += " " + o("mimetype") + "=\"" + *MimeType + "\"";
  head += "><" + o("meta") + ">" + Meta + "</" + o("meta") + ">";
  head += "<" + o("font-face-decls") + ">" + FontFaceDecls + "</" + o("font-face-decls") + ">";
  head += "<" + o("styles") + ">" + Styles + "</" + o("styles") + ">";
  // One root holds the automatic styles that a package splits between styles.xml and content.xml,
  // so style names must not clash between the two strings.
  head += "<" + o("automatic-styles") + ">" + AutomaticStyles + ContentAutomaticStyles + "</" +
          o("automatic-styles") + ">";
  head += "<" + o("master-styles") + ">" + MasterStyles + "</" + o("master-styles") + ">";
  head += "<" + o("body") + "><" + o("text") + ">";
  write(head);
  WriteBody(write);
  write("</" + o("text") + "></" + o("body") + "></" + o("document") + ">");
}

std::string OdtPackageBuilder::BuildFlat() const {
  std::string out;
  WriteFlat([&](std::string_view piece) { out += piece; });
  return out;
}

void OdtPackageBuilder::BuildFlatTo(const std::filesystem::path& path) const {
  std::ofstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot write " + path.string());
  WriteFlat([&](std::string_view piece) { file.write(piece.data(), static_cast<std::streamsize>(piece.size())); });
  // A failed write leaves the stream's error state set, so this one check after the flush also
  // reports failures of earlier pieces.
  if (!file.flush()) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace orv::testing

#include "viewer/odt/odt_package.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/errors.h"
#include "viewer/core/word_document_exceptions.h"
#include "viewer/core/word_document_open_failures.h"
#include "viewer/core/word_document_page_setup.h"
#include "viewer/core/word_document_xml.h"
#include "testing/memory_read_stream.h"
#include "testing/odt_package_builder.h"

namespace orv::viewer {
namespace {

using testing::MemoryReadStream;
using testing::OdtManifestEntry;
using testing::OdtPackageBuilder;

constexpr std::string_view kText = "application/vnd.oasis.opendocument.text";

std::vector<std::uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

std::string ReadAll(ISeekableReadStream& stream) {
  std::string out;
  std::vector<std::uint8_t> buffer(4096);
  while (const std::size_t n = stream.Read(buffer)) out.append(buffer.begin(), buffer.begin() + n);
  return out;
}

TEST(OdtPackageTest, DetectsTextPackages) {
  struct Case {
    const char* what;
    std::function<void(OdtPackageBuilder&)> make;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"plain", [](OdtPackageBuilder&) {}, true},
      {"mimetype between white space", [](OdtPackageBuilder& b) { b.MimeType = " \r\n" + std::string(kText) + "\n "; },
       true},
      {"template", [](OdtPackageBuilder& b) { b.MimeType = "application/vnd.oasis.opendocument.text-template"; },
       true},
      {"deflated mimetype", [](OdtPackageBuilder& b) { b.MimeTypeOptions.Method = 8; }, true},
      {"spreadsheet, manifest not consulted",
       [](OdtPackageBuilder& b) {
         b.MimeType = "application/vnd.oasis.opendocument.spreadsheet";
         b.Manifest = std::vector<OdtManifestEntry>{{"/", std::string(kText)}};
       },
       false},
      {"no mimetype, manifest root after content.xml",
       [](OdtPackageBuilder& b) {
         b.MimeType.reset();
         b.Manifest = std::vector<OdtManifestEntry>{{"content.xml", "text/xml"}, {"/", " " + std::string(kText)}};
       },
       true},
      {"no mimetype, manifest names only content.xml",
       [](OdtPackageBuilder& b) {
         b.MimeType.reset();
         b.Manifest = std::vector<OdtManifestEntry>{{"content.xml", std::string(kText)}};
       },
       false},
      {"blank mimetype falls back to the manifest",
       [](OdtPackageBuilder& b) {
         b.MimeType = "  ";
         b.Manifest = std::vector<OdtManifestEntry>{{"/", std::string(kText)}};
       },
       true},
      {"mimetype with method 12",
       [](OdtPackageBuilder& b) {
         b.MimeTypeOptions.Method = 12;
         b.Manifest = std::vector<OdtManifestEntry>{{"/", std::string(kText)}};
       },
       false},
      {"renamed manifest prefix",
       [](OdtPackageBuilder& b) {
         b.MimeType.reset();
         b.Prefixes.Manifest = "mf";
         b.Manifest = std::vector<OdtManifestEntry>{{"/", std::string(kText)}};
       },
       true},
  };
  for (const auto& c : cases) {
    OdtPackageBuilder builder;
    c.make(builder);
    MemoryReadStream stream(builder.Build());
    EXPECT_EQ(OdtPackage::IsOpenDocumentTextPackage(stream), c.expected) << c.what;
  }
  // Damaged zips are no packages rather than failures.
  MemoryReadStream junk(Bytes("PK\x03\x04 not really a zip"));
  EXPECT_FALSE(OdtPackage::IsOpenDocumentTextPackage(junk));
  MemoryReadStream empty(std::vector<std::uint8_t>{});
  EXPECT_FALSE(OdtPackage::IsOpenDocumentTextPackage(empty));
}

TEST(OdtPackageTest, DetectsFlatTextDocuments) {
  OdtPackageBuilder renamed;
  renamed.Prefixes.Office = "o";
  renamed.Prefixes.Text = "";
  OdtPackageBuilder template_type;
  template_type.MimeType = "application/vnd.oasis.opendocument.text-template";
  OdtPackageBuilder no_type;
  no_type.MimeType.reset();
  OdtPackageBuilder sheet;
  sheet.MimeType = "application/vnd.oasis.opendocument.spreadsheet";
  const std::string ns = "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\"";
  const struct {
    const char* what;
    std::string text;
    bool expected;
  } cases[] = {
      {"built", OdtPackageBuilder().BuildFlat(), true},
      {"renamed prefixes, text as default namespace", renamed.BuildFlat(), true},
      {"text template", template_type.BuildFlat(), true},
      {"no mimetype attribute", no_type.BuildFlat(), false},
      {"spreadsheet", sheet.BuildFlat(), false},
      {"comment and byte-order mark first",
       "\xEF\xBB\xBF<!-- c --><?pi x?><office:document " + ns + " office:mimetype=\" " + std::string(kText) +
           " \"/>",
       true},
      {"document-content root", "<office:document-content " + ns + " office:mimetype=\"" + std::string(kText) + "\"/>",
       false},
      {"another namespace", "<office:document xmlns:office=\"urn:x\" office:mimetype=\"" + std::string(kText) + "\"/>",
       false},
      {"not XML", "<office:document " + ns + " office:mimetype=\"", false},
  };
  for (const auto& c : cases) {
    MemoryReadStream stream(Bytes(c.text));
    stream.SetPosition(5);
    EXPECT_EQ(OdtPackage::IsFlatOpenDocumentText(stream), c.expected) << c.what;
  }
}

TEST(OdtPackageTest, RefusesEncryptedContentAndNamesMissingOrOddContent) {
  auto locate = [](OdtPackageBuilder& builder) {
    MemoryReadStream stream(builder.Build());
    return OdtPackage::LocateContentEntry(stream);
  };
  auto failure_code = [&](OdtPackageBuilder& builder) {
    try {
      locate(builder);
    } catch (const std::exception& e) {
      return WordDocumentOpenFailures::Classify(e);
    }
    return -1;
  };
  OdtPackageBuilder encrypted;
  encrypted.Manifest = std::vector<OdtManifestEntry>{{"/", std::string(kText)}, {"content.xml", "text/xml", true}};
  EXPECT_THROW(
      {
        try {
          locate(encrypted);
        } catch (const WordDocumentEncryptedException& e) {
          EXPECT_STREQ(e.what(), "password-protected OpenDocument is not supported");
          throw;
        }
      },
      WordDocumentEncryptedException);
  // A manifest well above 4 MiB is still examined.
  encrypted.ManifestPadding = 5 << 20;
  EXPECT_THROW(locate(encrypted), WordDocumentEncryptedException);

  OdtPackageBuilder styles_only;
  styles_only.Manifest = std::vector<OdtManifestEntry>{{"styles.xml", "text/xml", true}, {"content.xml", "text/xml"}};
  EXPECT_EQ(locate(styles_only).Name, "content.xml");

  OdtPackageBuilder missing;
  missing.HasContent = false;
  OdtPackageBuilder method9;
  method9.ContentOptions.Method = 9;
  OdtPackageBuilder stored;
  stored.ContentOptions.Method = 0;
  EXPECT_EQ(locate(stored).CompressionMethod, 0);
  const std::pair<OdtPackageBuilder*, std::string_view> damaged[] = {
      {&missing, "Not an OpenDocument text (no content.xml)."},
      {&method9, "Unsupported zip compression method 9 for content.xml."},
  };
  for (const auto& [builder, message] : damaged) {
    try {
      locate(*builder);
      ADD_FAILURE() << message;
    } catch (const base::InvalidDataError& e) {
      EXPECT_EQ(e.what(), message);
    }
    EXPECT_EQ(WordDocumentOpenFailures::CodeText(failure_code(*builder)), "corrupt") << message;
  }
  EXPECT_EQ(WordDocumentOpenFailures::CodeText(failure_code(encrypted)), "encrypted");

  OdtPackageBuilder malformed;
  malformed.Manifest = std::vector<OdtManifestEntry>{{"content.xml\"<", "text/xml"}};
  try {
    locate(malformed);
    ADD_FAILURE();
  } catch (const WordXmlMalformedError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("META-INF/manifest.xml is not well-formed XML: ", 0), 0u) << e.what();
  }
}

TEST(OdtPackageTest, EntriesStopAtTheirDeclaredSize) {
  for (const std::uint16_t method : {0, 8}) {
    OdtPackageBuilder builder;
    builder.Styles = "<style:style style:name=\"a\"/>";
    builder.StylesOptions.Method = method;
    const std::string styles = builder.StylesPart();
    {
      MemoryReadStream stream(builder.Build());
      const auto entry = ZipEntryLocator::Locate(stream, "STYLES.XML");
      ASSERT_TRUE(entry);
      EXPECT_EQ(ReadAll(*OdtPackage::OpenEntry(stream, *entry)), styles);
    }
    builder.StylesOptions.DeclaredUncompressedSize = styles.size() - 10;
    if (method == 0) builder.StylesOptions.DeclaredCompressedSize = styles.size();
    MemoryReadStream stream(builder.Build());
    const auto entry = ZipEntryLocator::Locate(stream, "styles.xml");
    ASSERT_TRUE(entry);
    auto bytes = OdtPackage::OpenEntry(stream, *entry);
    try {
      ReadAll(*bytes);
      ADD_FAILURE() << method;
    } catch (const base::InvalidDataError& e) {
      EXPECT_STREQ(e.what(), "Zip: entry larger than declared.");
    }
    EXPECT_EQ(bytes->Position(), static_cast<std::int64_t>(styles.size() - 10));
  }
}

constexpr std::string_view kLayouts =
    "<style:page-layout style:name=\"pm1\"><style:page-layout-properties fo:page-width=\"21cm\" fo:margin=\"2cm\" "
    "fo:margin-left=\"2.5cm\"/></style:page-layout>"
    "<style:page-layout style:name=\"narrow\"><style:page-layout-properties fo:page-width=\"0.3in\"/>"
    "</style:page-layout>"
    "<style:page-layout style:name=\"nowidth\"><style:page-layout-properties fo:margin=\"1in\"/>"
    "</style:page-layout>"
    "<style:page-layout style:name=\"gutter\"><style:page-layout-properties fo:page-width=\"8.5in\" "
    "fo:margin-left=\"1in\" fo:margin-right=\"1in\" loext:margin-gutter=\"0.5in\"/>"
    "<style:header-style><style:page-layout-properties fo:page-width=\"1in\"/></style:header-style>"
    "</style:page-layout>";

TEST(OdtPackageTest, ReadsPageSetupPerMasterPage) {
  const auto cm = [](double value) { return *WordDocumentPageSetup::ParseTwips(std::to_string(value) + "cm"); };
  OdtPackageBuilder builder;
  builder.AutomaticStyles = std::string(kLayouts);
  builder.MasterStyles =
      "<style:master-page style:name=\"First\" style:page-layout-name=\"narrow\"/>"
      "<style:master-page style:name=\"Standard\" style:page-layout-name=\"pm1\"/>"
      "<style:master-page style:name=\"Standard\" style:page-layout-name=\"gutter\"/>"
      "<style:master-page style:name=\"NoWidth\" style:page-layout-name=\"nowidth\"/>"
      "<style:master-page style:name=\"Gutter\" style:page-layout-name=\"gutter\"/>"
      "<style:master-page style:name=\"Lost\"/>";
  MemoryReadStream stream(builder.Build());
  const OdtPageSetup setup = OdtPackage::ReadPageSetup(stream, false);
  EXPECT_EQ(setup.TextWidthOfMasterPage("Standard"), cm(21) - cm(2.5) - cm(2));
  EXPECT_EQ(setup.ColumnLeftOfMasterPage("Standard"), cm(2.5));
  EXPECT_EQ(setup.DefaultTextWidth, cm(21) - cm(2.5) - cm(2));
  EXPECT_EQ(setup.DefaultColumnLeft, cm(2.5));
  EXPECT_EQ(setup.TextWidthOfMasterPage("First"), 9360);
  EXPECT_EQ(setup.TextWidthOfMasterPage("NoWidth"), 9360);
  EXPECT_EQ(setup.ColumnLeftOfMasterPage("NoWidth"), std::nullopt);
  // The header's properties are not the layout's.
  EXPECT_EQ(setup.TextWidthOfMasterPage("Gutter"), 8.5 * 1440 - 2 * 1440 - 720);
  EXPECT_EQ(setup.ColumnLeftOfMasterPage("Gutter"), 1440 + 720);
  EXPECT_EQ(setup.TextWidthOfMasterPage("Lost"), std::nullopt);
  EXPECT_EQ(setup.TextWidthOfMasterPage("Missing"), std::nullopt);

  // Without "Standard" the first master page gives the defaults; without master pages they stay.
  builder.MasterStyles = "<style:master-page style:name=\"G\" style:page-layout-name=\"gutter\"/>";
  MemoryReadStream first(builder.Build());
  EXPECT_EQ(OdtPackage::ReadPageSetup(first, false).DefaultColumnLeft, 2160);
  builder.MasterStyles.clear();
  MemoryReadStream none(builder.Build());
  const auto defaults = OdtPackage::ReadPageSetup(none, false);
  EXPECT_EQ(defaults.DefaultTextWidth, 9360);
  EXPECT_EQ(defaults.DefaultColumnLeft, -1);
  builder.HasStyles = false;
  MemoryReadStream no_styles(builder.Build());
  const auto no_setup = OdtPackage::ReadPageSetup(no_styles, false);
  EXPECT_EQ(no_setup.DefaultTextWidth, 9360);
  EXPECT_EQ(no_setup.DefaultColumnLeft, -1);
  EXPECT_TRUE(no_setup.TextWidthByMasterPage.empty());
}

TEST(OdtPackageTest, FlatReadsKeepThePositionAndDamageKeepsWhatWasRead) {
  OdtPackageBuilder builder;
  builder.Meta = "<meta:generator> LibreOffice/7.4.7.2$Linux_X86_64 </meta:generator>";
  builder.AutomaticStyles = std::string(kLayouts);
  builder.MasterStyles = "<style:master-page style:name=\"Standard\" style:page-layout-name=\"gutter\"/>";
  MemoryReadStream flat(Bytes(builder.BuildFlat()));
  flat.SetPosition(17);
  EXPECT_EQ(OdtPackage::ReadPageSetup(flat, true).DefaultColumnLeft, 2160);
  EXPECT_EQ(flat.Position(), 17);
  EXPECT_EQ(OdtPackage::ReadGenerator(flat, true), " LibreOffice/7.4.7.2$Linux_X86_64 ");
  EXPECT_EQ(flat.Position(), 17);

  MemoryReadStream package(builder.Build());
  EXPECT_EQ(OdtPackage::ReadGenerator(package, false), " LibreOffice/7.4.7.2$Linux_X86_64 ");

  // The generator after the styles of a flat file is not looked for; a package without meta.xml has none.
  OdtPackageBuilder late;
  late.Body = "<meta:generator>x</meta:generator>";
  MemoryReadStream late_flat(Bytes(late.BuildFlat()));
  EXPECT_EQ(OdtPackage::ReadGenerator(late_flat, true), std::nullopt);
  late.HasMeta = false;
  MemoryReadStream no_meta(late.Build());
  EXPECT_EQ(OdtPackage::ReadGenerator(no_meta, false), std::nullopt);

  // A styles.xml cut off after the layouts keeps them.
  OdtPackageBuilder cut = builder;
  cut.StylesXml = builder.StylesPart().substr(0, builder.StylesPart().find("</office:master-styles>"));
  MemoryReadStream damaged(cut.Build());
  EXPECT_EQ(OdtPackage::ReadPageSetup(damaged, false).DefaultColumnLeft, 2160);
}

}  // namespace
}  // namespace orv::viewer

/*
 * Checks how a .docx package's part names are found, by building packages in memory, resolving
 * them and comparing the whole result or single names. The package tests go through ResolveBytes,
 * with kFull as the expected answer for a package from Full whatever its packaging. Target and
 * relationship part names are checked directly, failures by their message, and the last test
 * covers equality, hashing and printing.
 */
#include "viewer/docx/docx_package_part_names.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <unordered_set>

#include "base/errors.h"
#include "testing/docx_package_builder.h"
#include "testing/memory_read_stream.h"

namespace orv::viewer {
namespace {

using testing::DocxPackageBuilder;
using testing::DocxPackageOptions;
using testing::DocxRelationshipForm;
using testing::MemoryReadStream;

// The stream lives only for this call, which is enough because the result owns its strings.
DocxPackagePartNames ResolveBytes(std::vector<std::uint8_t> bytes) {
  MemoryReadStream stream(std::move(bytes));
  return DocxPackagePartNames::Resolve(stream);
}

// Adds the six surrounding parts to a one-paragraph document, so the options can vary the
// packaging while the expected names stay the same.
DocxPackageBuilder Full(DocxPackageOptions options = {}) {
  DocxPackageBuilder b(std::move(options));
  b.Paragraph("x").Styles(DocxPackageBuilder::DefaultStyles(b.MainPrefix())).Numbering("<numbering/>");
  b.Settings(DocxPackageBuilder::SettingsWith("")).Theme(DocxPackageBuilder::DefaultTheme());
  b.FootnoteParagraph("a", "n").EndnoteParagraph("b", "e");
  return b;
}

const DocxPackagePartNames kFull{"word/document.xml", "word/footnotes.xml", "word/endnotes.xml", "word/styles.xml",
                                 "word/numbering.xml", "word/settings.xml", "word/theme/theme1.xml"};

TEST(DocxPackagePartNamesTest, PackagesOfEveryForm) {
  struct Case {
    const char* what;
    DocxPackageOptions options;
  };
  std::vector<Case> cases;
  cases.push_back({"transitional", {}});
  cases.push_back({"strict", {.Form = DocxRelationshipForm::Strict}});
  cases.push_back({"upper-case types", {.UpperCaseTypes = true}});
  cases.push_back({"absolute targets", {.AbsoluteTargets = true}});
  cases.push_back({"doctype", {.DocTypeInRelationships = true}});
  cases.push_back({"other prefix", {.MainPrefix = "wx"}});
  cases.push_back({"_RELS/.RELS", {.PackageRelationshipsName = "_RELS/.RELS"}});
  DocxPackageOptions stored;
  stored.Entry.Method = 0;
  cases.push_back({"stored", stored});
  for (const Case& c : cases) {
    EXPECT_EQ(ResolveBytes(Full(c.options).Build()), kFull) << c.what;
  }
}

TEST(DocxPackagePartNamesTest, DefaultsAndAbsentParts) {
  EXPECT_EQ(ResolveBytes(DocxPackageBuilder({.PackageRelationshipsName = ""}).Paragraph("x").Build()),
            DocxPackagePartNames::Defaults());
  EXPECT_EQ(DocxPackagePartNames::Defaults(), kFull);

  // A package relationships part without a main document relationship.
  DocxPackageBuilder no_main({.PackageRelationshipsName = ""});
  no_main.Paragraph("x").Styles("<s/>").Part(
      "_rels/.rels",
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"a\" Type=\"http://example.com/officeDocument\" Target=\"word/document.xml\"/>"
      "</Relationships>");
  EXPECT_EQ(ResolveBytes(no_main.Build()), DocxPackagePartNames::Defaults());

  DocxPackageBuilder some;
  some.Paragraph("x").Styles("<s/>").Theme("<t/>");
  const DocxPackagePartNames names = ResolveBytes(some.Build());
  EXPECT_EQ(names.Styles, "word/styles.xml");
  EXPECT_EQ(names.Theme, "word/theme/theme1.xml");
  EXPECT_EQ(names.Footnotes, std::nullopt);
  EXPECT_EQ(names.Numbering, std::nullopt);
  EXPECT_EQ(names.Settings, std::nullopt);

  // The styles part is still added here, but without the main document's relationships nothing
  // leads to it and Styles stays empty.
  DocxPackageBuilder bare;
  bare.Paragraph("x").Styles("<s/>").WithoutDocumentRelationships();
  DocxPackagePartNames only_document;
  only_document.Document = "word/document.xml";
  EXPECT_EQ(ResolveBytes(bare.Build()), only_document);
}

TEST(DocxPackagePartNamesTest, MainDocumentElsewhereAndRelationshipChoices) {
  DocxPackageBuilder moved({.AbsoluteTargets = true, .DocumentPartName = "word/main.xml"});
  moved.Paragraph("x").Styles("<s/>");
  EXPECT_EQ(ResolveBytes(moved.Build()).Document, "word/main.xml");

  // First of each type wins; External (exactly) is skipped, "external" is not; Strict and Transitional mix.
  DocxPackageBuilder mixed({.PackageRelationshipsName = ""});
  mixed.Part("_rels/.rels",
             "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
             "<Relationship Id=\"a\" Type=\"http://purl.oclc.org/ooxml/officeDocument/relationships/officeDocument\" "
             "Target=\"word/./document.xml\"/></Relationships>");
  const std::string t = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
  // Styles resolves to styles2.xml: the external entry is passed over, the second type matches in
  // spite of its capital, and styles3.xml comes too late. The settings target starts in word,
  // leaves it, enters word and media, leaves media and ends as word/settings.xml. The empty
  // numbering target counts as no relationship.
  mixed.Paragraph("x")
      .Relationship("word/document.xml", t + "styles", "http://example.com/s.xml", true)
      .Relationship("word/document.xml", t + "Styles", "styles2.xml")
      .Relationship("word/document.xml", t + "styles", "styles3.xml")
      .Relationship("word/document.xml", t + "theme", "theme/t.xml", false, "external")
      .Relationship("word/document.xml", "http://purl.oclc.org/ooxml/officeDocument/relationships/settings",
                    "../word/media/../settings.xml")
      .Relationship("word/document.xml", t + "numbering", "");
  const DocxPackagePartNames names = ResolveBytes(mixed.Build());
  EXPECT_EQ(names.Document, "word/document.xml");
  EXPECT_EQ(names.Styles, "word/styles2.xml");
  EXPECT_EQ(names.Theme, "word/theme/t.xml");
  EXPECT_EQ(names.Settings, "word/settings.xml");
  EXPECT_EQ(names.Numbering, std::nullopt);
}

TEST(DocxPackagePartNamesTest, ResolvesTargets) {
  const struct {
    const char* source;
    const char* target;
    const char* expected;
  } cases[] = {
      {"word/document.xml", "../customXml/item1.xml", "customXml/item1.xml"},
      {"word/document.xml", "media/a%20b.png", "word/media/a b.png"},
      {"word/document.xml", "../../x.xml", "x.xml"},
      {"word/document.xml", "media//img.png", "word/media/img.png"},
      {"word/document.xml", "/word/main.xml", "word/main.xml"},
      {"word/document.xml", "/a/../b.xml", "a/../b.xml"},
      {"", "word/./document.xml", "word/document.xml"},
      {"", "../document.xml", "document.xml"},
      {"word/document.xml", "media/%zz%4", "word/media/%zz%4"},
      {"word/document.xml", "media/%D7%90.png", "word/media/\xD7\x90.png"},
      {"word/document.xml", "media/%FF.png", "word/media/\xEF\xBF\xBD.png"},
      {"word/document.xml", "media/%2e%2e/x", "word/x"},
  };
  // A leading slash takes the rest as written, so /a/../b.xml keeps its dots; a second .. at the
  // root is dropped; %2e%2e is decoded first and then climbs a folder; %zz and a cut-off %4 stay
  // as they are.
  for (const auto& c : cases) {
    EXPECT_EQ(DocxPackagePartNames::ResolveTarget(c.source, c.target), c.expected) << c.source << " " << c.target;
  }
  EXPECT_EQ(DocxPackagePartNames::RelationshipsPartName("word/document.xml"), "word/_rels/document.xml.rels");
  EXPECT_EQ(DocxPackagePartNames::RelationshipsPartName("doc.xml"), "_rels/doc.xml.rels");
  EXPECT_EQ(DocxPackagePartNames::RelationshipsPartName(""), "_rels/.rels");
}

// Returns the message when the failure is of the expected type. A different exception comes back
// with "other: " in front and a success as "no failure", so a wrong type fails the string
// comparison too.
template <typename Error>
std::string PackageFailureOf(const std::vector<std::uint8_t>& bytes) {
  try {
    ResolveBytes(bytes);
  } catch (const Error& e) {
    return e.what();
  } catch (const std::exception& e) {
    return std::string("other: ") + e.what();
  }
  return "no failure";
}

TEST(DocxPackagePartNamesTest, Failures) {
  DocxPackageBuilder method12;
  method12.Paragraph("x").EntryOptions("_rels/.rels", {.Method = 12});
  EXPECT_EQ(PackageFailureOf<base::InvalidDataError>(method12.Build()),
            "Unsupported zip compression method 12 for _rels/.rels.");

  // The inner element is closed by the wrong tag. The builder's own document relationships are
  // switched off so that this hand-written part stands in their place.
  DocxPackageBuilder malformed;
  malformed.Paragraph("x").Part("word/_rels/document.xml.rels", "<Relationships><Relationship></Relationships>");
  malformed.WithoutDocumentRelationships();
  const std::string message = PackageFailureOf<base::InvalidDataError>(malformed.Build());
  // Only the beginning is compared, because the rest is the XML reader's own text.
  EXPECT_EQ(message.rfind("word/_rels/document.xml.rels is not well-formed XML: ", 0), 0u) << message;

  // Only the declared size is raised, to one byte above the limit; the real part stays small, so
  // the declaration alone causes the failure.
  DocxPackageBuilder huge;
  huge.Paragraph("x").Styles("<s/>").EntryOptions("word/_rels/document.xml.rels",
                                                    {.DeclaredUncompressedSize = 64ull * 1024 * 1024 + 1});
  EXPECT_EQ(PackageFailureOf<base::InvalidDataError>(huge.Build()), "word/_rels/document.xml.rels is larger than 64 MiB.");

  // A declared size of 20 passes the limit and fails while the longer XML is being read. The error
  // keeps its own text, since it is not an XML error.
  DocxPackageBuilder lying;
  lying.Paragraph("x").Styles("<s/>").EntryOptions("word/_rels/document.xml.rels", {.DeclaredUncompressedSize = 20});
  EXPECT_EQ(PackageFailureOf<base::InvalidDataError>(lying.Build()), "Zip: entry larger than declared.");

  DocxPackageBuilder damaged;
  damaged.Paragraph("x");
  auto bytes = damaged.Build();
  // Without a comment the zip end record is 22 bytes long, so this is its first byte.
  bytes[bytes.size() - 22] = 'X';  // the end record's signature
  EXPECT_EQ(PackageFailureOf<base::InvalidDataError>(bytes).rfind("Zip: ", 0), 0u);
}

TEST(DocxPackagePartNamesTest, ValueRecord) {
  DocxPackagePartNames a = kFull, b = kFull;
  b.Theme.reset();
  EXPECT_NE(a, b);
  // a and kFull are equal and must share one place, which also needs equal hashes; b lacks the
  // theme and takes the second.
  std::unordered_set<DocxPackagePartNames> set{a, b, kFull};
  EXPECT_EQ(set.size(), 2u);
  EXPECT_NE(b.ToString().find("Theme = null"), std::string::npos);
}

}  // namespace
}  // namespace orv::viewer

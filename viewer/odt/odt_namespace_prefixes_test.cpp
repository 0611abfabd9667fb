// OpenDocument parts read by namespace and local name, whatever prefixes their roots bind and in whatever order:
// content.xml (the block scanner, the renderer, the search), styles.xml (the styles reader and its list-style
// filter) and meta.xml, in a package and in a flat file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/cancel.h"
#include "base/request_cancellation.h"
#include "testing/odt_package_builder.h"
#include "testing/temp_dir.h"
#include "viewer/core/word_document_index_cache.h"
#include "viewer/odt/odt_namespaces.h"
#include "viewer/odt/odt_windowed_document.h"

namespace orv::viewer {
namespace {

using testing::OdtPackageBuilder;

OdtPackageBuilder Standard() {
  OdtPackageBuilder b;
  b.Styles =
      "<style:style style:name=\"Big\" style:family=\"paragraph\"><style:paragraph-properties "
      "fo:text-align=\"center\"/>"
      "<style:text-properties fo:font-size=\"24pt\" fo:font-weight=\"bold\"/></style:style>"
      "<text:list-style style:name=\"L1\"><text:list-level-style-number text:level=\"1\" style:num-format=\"1\" "
      "style:num-suffix=\".\"><style:list-level-properties text:list-level-position-and-space-mode="
      "\"label-alignment\"><style:list-level-label-alignment text:label-followed-by=\"listtab\" "
      "fo:text-indent=\"-0.25in\" fo:margin-left=\"0.5in\"/></style:list-level-properties>"
      "</text:list-level-style-number></text:list-style>";
  b.ContentAutomaticStyles =
      "<style:style style:name=\"P1\" style:family=\"paragraph\" style:parent-style-name=\"Big\">"
      "<style:paragraph-properties fo:text-align=\"end\"/></style:style>";
  b.Meta = "<meta:generator>Writer/1.0</meta:generator>";
  b.Body =
      "<text:h text:outline-level=\"1\" text:style-name=\"Big\">Heading</text:h>"
      "<text:p text:style-name=\"P1\">First <text:span>words</text:span><text:s text:c=\"2\"/>here</text:p>"
      "<text:list text:style-name=\"L1\"><text:list-item><text:p>one</text:p></text:list-item>"
      "<text:list-item><text:p>two</text:p></text:list-item></text:list>"
      "<text:section><text:p text:style-name=\"Big\">in section</text:p></text:section>"
      "<table:table><table:table-row><table:table-cell><text:p>cell</text:p></table:table-cell></table:table-row>"
      "</table:table>";
  return b;
}

// The names of the body (after office:body) from one prefix to another; none writes elements in the default
// namespace and leaves attributes as they are.
std::string Renamed(std::string xml, const std::string& was, const std::string& is) {
  const std::size_t from = xml.find("<office:body>");
  const std::vector<std::string> leads =
      is.empty() ? std::vector<std::string>{"<", "</"} : std::vector<std::string>{"<", "</", " "};
  for (const std::string& lead : leads) {
    for (std::size_t at = from; (at = xml.find(lead + was + ":", at)) != std::string::npos; at += lead.size())
      xml.replace(at + lead.size(), was.size() + 1, is.empty() ? "" : is + ":");
  }
  return xml;
}

class OdtNamespacePrefixesTest : public ::testing::Test {
 protected:
  OdtNamespacePrefixesTest() {
    WordDocumentIndexCache::SetDefaultLimits({.Enabled = false});
    policy_.IndexFolder = (dir_ / "cache").string();
  }
  ~OdtNamespacePrefixesTest() override { WordDocumentIndexCache::SetDefaultLimits({}); }

  // Every block's HTML, the headings and a search, as one text.
  std::string Read(const OdtPackageBuilder& b, bool flat) {
    const std::string path = (dir_ / (flat ? "a.fodt" : "a.odt")).string();
    flat ? b.BuildFlatTo(path) : b.BuildTo(path);
    auto document = OdtWindowedDocument::Open(path, flat, &policy_, nullptr, {});
    std::string out = "blocks " + std::to_string(document->BlockCount()) + "\n";
    for (const auto& block : document->RenderBlocks(0, 100)) out += block.Html + "\n";
    for (const auto& h : document->Headings()) out += "heading " + h.ToString() + "\n";
    out += "words " + document->Search("words here", {}, 0, 100).ToString() + "\n";
    out += "section " + document->Search("in section", {}, 0, 100).ToString() + "\n";
    return out;
  }

  testing::TempDir dir_;
  WordIndexPolicy policy_;
};

TEST_F(OdtNamespacePrefixesTest, PartsThatBindPrefixesTheirOwnWayReadAsTheConventionalOnes) {
  const std::string text = "\"" + std::string(odt_ns::kText) + "\"",
                    office = "\"" + std::string(odt_ns::kOffice) + "\"",
                    style = "\"" + std::string(odt_ns::kStyle) + "\"", fo = "\"" + std::string(odt_ns::kFo) + "\"";
  const OdtPackageBuilder standard = Standard();
  struct Case {
    const char* name;
    OdtPackageBuilder builder;
  };
  std::vector<Case> cases;
  {
    // As one office suite writes: a second prefix of the text namespace before "text" in every root.
    OdtPackageBuilder b = Standard();
    b.LeadingDeclarations = " xmlns:other=" + text;
    cases.push_back({"a second text prefix before text", b});
    // The same prefix, declared after text, used for the body's names.
    b.LeadingDeclarations.clear();
    b.ContentXml = Renamed(b.ContentPart(), "text", "other");
    const std::size_t root_end = b.ContentXml->find("office:version");
    b.ContentXml->insert(root_end, "xmlns:other=" + text + " ");
    cases.push_back({"another prefix for the body's names, declared after text", b});
  }
  {
    OdtPackageBuilder b = Standard();
    b.LeadingDeclarations = " xmlns:o2=" + office;
    b.ContentXml = Renamed(b.ContentPart(), "office", "o2");
    cases.push_back({"an alias of office before office", b});
  }
  {
    // styles.xml under aliases of every namespace its readers name, its list style under them too.
    OdtPackageBuilder b = Standard();
    b.LeadingDeclarations = " xmlns:s2=" + style + " xmlns:t2=" + text + " xmlns:f2=" + fo + " xmlns:o2=" + office;
    std::string styles = b.StylesPart();
    const std::size_t at = styles.find("<text:list-style");
    std::string list = styles.substr(at, styles.find("</text:list-style>") + 18 - at);
    const std::string original = list;
    for (const auto& [was, is] :
         {std::pair<std::string, std::string>{"text:", "t2:"}, {"style:", "s2:"}, {"fo:", "f2:"}}) {
      for (std::size_t k = 0; (k = list.find(was, k)) != std::string::npos;) list.replace(k, was.size(), is);
    }
    styles.replace(at, original.size(), list);
    b.StylesXml = styles;
    cases.push_back({"styles.xml under aliases", b});
  }
  {
    OdtPackageBuilder b = Standard();
    b.ContentXml = Renamed(b.ContentPart(), "text", "t");
    const std::size_t at = b.ContentXml->find("<office:text>");
    b.ContentXml->replace(at, 13, "<office:text xmlns:t=" + text + ">");
    cases.push_back({"declared on office:text", b});
  }
  {
    OdtPackageBuilder b = Standard();
    b.ContentXml = Renamed(b.ContentPart(), "text", "");
    b.ContentXml->insert(b.ContentXml->find("office:version"), "xmlns=" + text + " ");
    cases.push_back({"the text namespace as the default one", b});
  }
  const std::string expected = Read(standard, false);
  EXPECT_NE(expected.find("<h1"), std::string::npos) << expected;
  EXPECT_NE(expected.find("text-align:right;font-weight:bold;font-size:24pt"), std::string::npos) << expected;
  EXPECT_NE(expected.find("1.</span>"), std::string::npos) << expected;
  EXPECT_EQ(Read(standard, true), expected);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Read(c.builder, false), expected);
    if (!c.builder.ContentXml && !c.builder.StylesXml) EXPECT_EQ(Read(c.builder, true), expected);
  }
}

TEST_F(OdtNamespacePrefixesTest, ARootOfThousandsOfDeclarationsReadsAsThePlainOne) {
  const std::string expected = Read(Standard(), false);
  OdtPackageBuilder crowded = Standard();
  for (int i = 0; i < 3000; ++i)
    crowded.LeadingDeclarations += " xmlns:p" + std::to_string(i) + "=\"urn:x:" + std::to_string(i) + "\"";
  const std::string content = crowded.ContentPart();
  const std::string root = content.substr(content.find("<office:document-content"),
                                          content.find('>', content.find("<office:document-content")) + 1 -
                                              content.find("<office:document-content"));
  // Blocks are read in a root start tag of the declarations the readers name.
  EXPECT_LT(odt_ns::BlockRootTag(root).size(), 2000u);
  EXPECT_EQ(Read(crowded, false), expected);
  EXPECT_EQ(Read(crowded, true), expected);
}

TEST_F(OdtNamespacePrefixesTest, AWindowEndsAtOnceWhenItsRequestIsCancelled) {
  const std::string path = (dir_ / "a.odt").string();
  Standard().BuildTo(path);
  auto document = OdtWindowedDocument::Open(path, false, &policy_, nullptr, {});
  std::stop_source stop;
  stop.request_stop();
  const base::RequestCancellation::Scope cancelled(stop.get_token(), nullptr);
  EXPECT_THROW(document->RenderBlocks(0, 100), base::OperationCancelled);
}

}  // namespace
}  // namespace orv::viewer

// Anchored objects of a .doc's main text in its HTML: a floating picture, a text box with its story, a drawing
// whose text is a literal in a font of the document's, WordArt, and anchors that name nothing; hostile font names
// leave no declaration or tag of their own.
#include <gtest/gtest.h>

#include <regex>

#include "testing/doc/doc_drawing_writer.h"
#include "testing/doc/doc_formatting_writer.h"
#include "testing/doc/doc_structures.h"
#include "testing/temp_dir.h"
#include "viewer/core/word_document_index_cache.h"
#include "viewer/doc/doc_binary_windowed_document.h"
#include "viewer/doc/doc_golden_render.h"

namespace orv::viewer {
namespace {

using namespace orv::testing;

constexpr std::string_view kHostileFont = "Evil';background:url(http://example.org/x);x:'\\\"<b>bold</b>&amp;";

DocBytes Shape(std::uint16_t type, std::int32_t spid, std::vector<OfficeArtProperty> properties) {
  return BuildOfficeArtContainer(0xF004, {BuildFsp(type, spid, 0xA00), BuildFopt(properties)});
}

DocBytes Cat(std::initializer_list<DocBytes> parts) {
  DocBytes out;
  for (const DocBytes& p : parts) Append(out, p);
  return out;
}

DocBytes Utf16(std::string_view ascii) {
  std::u16string s(ascii.begin(), ascii.end());
  return OfficeArtString(s);
}

// "Before ⁸ box ⁸ literal ⁸ art ⁸ none ⁸ end ¹¶" with a text box story "Boxed text", each U+0008 a special character;
// the anchors: a grey picture in front of the text (spid 1025), the text box (1026), a shape with a literal text in a hostile font (1027),
// WordArt in the same font (1028), and a shape id that names no shape (1999); U+0001 an inline picture.
DocWriter Document() {
  DocWriter w;
  const std::u16string text = u"Before \x08 box \x08 literal \x08 art \x08 none \x08 end \x01\r";
  w.AddText(text);
  w.AddTextBox(u"Boxed text");
  std::vector<std::int32_t> anchors;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'\x08') anchors.push_back(static_cast<std::int32_t>(i));
  }
  const DocBytes png = BuildBlip(0x6E0, {0x89, 'P', 'N', 'G', 1, 2, 3});
  const DocBytes bstore = BuildOfficeArtContainer(0xF001, {BuildFbse(png, static_cast<std::uint32_t>(png.size()))});
  const std::vector<DocBytes> shapes = {
      BuildOfficeArtContainer(0xF004, {BuildFsp(0, 1024, 5)}),
      Shape(75, 1025, {{0x0104, 1}, {0x013F, 0x00040004}}),
      Shape(202, 1026, {{0x0080, 0x00010000}}),
      Shape(1, 1027, {{0x00C0, 0, Utf16("Literal words")}, {0x00C5, 0, Utf16(kHostileFont)}, {0x0181, 0xFFFFFF}}),
      Shape(136, 1028, {{0x00FF, 0x40004000}, {0x00C0, 0, Utf16("Art")}, {0x00C5, 0, Utf16(kHostileFont)}}),
  };
  DocBytes dgg = BuildOfficeArtContainer(0xF000, {bstore});
  dgg.push_back(0);
  Append(dgg, BuildOfficeArtContainer(0xF002, {BuildOfficeArtContainer(0xF003, shapes)}));
  std::vector<DocBytes> fspas;
  for (std::int32_t spid : {1025, 1026, 1027, 1028, 1999}) {
    fspas.push_back(BuildFspa(spid, 0, 0, 2880, 1440, FspaFlags(0, 0, spid == 1025 ? 3 : 2, 0)));
  }
  std::vector<std::int32_t> cps = anchors;
  cps.pop_back();
  cps.push_back(w.MainLength());
  w.table_extras[kFibDggInfo] = dgg;
  w.table_extras[kFibPlcSpaMom] = BuildPlc(cps, fspas);
  DocFormattingWriter f;
  f.AddParagraph(0, 0);
  f.AddRun(0, {});
  for (const std::int32_t cp : anchors) {
    f.AddRun(cp, DocSprm(0x0855, {1}));
    f.AddRun(cp + 1, {});
  }
  // The inline picture: its PICF at offset 0 of the Data stream.
  const auto inline_at = static_cast<std::int32_t>(text.find(u'\x01'));
  f.AddRun(inline_at, Cat({DocSprm(0x0855, {1}), DocSprm(0x6A03, {0, 0, 0, 0})}));
  f.AddRun(inline_at + 1, {});
  w.extra_streams["Data"] = BuildInlinePicture({}, 0x6E0, {0x89, 'P', 'N', 'G', 9, 9});
  f.InstallInto(w);
  return w;
}

TEST(DocBinaryDrawingsHtmlTest, AnchoredObjectsRenderInTheirParagraph) {
  WordDocumentIndexCache::SetDefaultLimits({.Enabled = false});
  TempDir dir;
  const std::string path = (dir / "drawings.doc").string();
  Document().WriteFile(path);
  WordIndexPolicy policy;
  policy.IndexFolder = (dir / "cache").string();
  auto document = DocBinaryWindowedDocument::Open(path, &policy, nullptr, {});
  WordDocumentIndexCache::SetDefaultLimits({});
  ASSERT_EQ(document->BlockCount(), 1);
  const std::string html = document->RenderBlocks(0, 1).at(0).Html;

  // The picture, read back by the id its HTML carries: on lines of its own, it stands at the paragraph's start
  // rather than inside the text at its anchor, grey as its properties say.
  EXPECT_EQ(html.find("<img class=\"word-picture\" alt=\"\" data-word-picture=\"s1025\""), html.find('>') + 1) << html;
  EXPECT_NE(html.find("filter:grayscale(1);\"/>Before "), std::string::npos) << html;
  ASSERT_TRUE(document->ReadPicture("s1025"));
  EXPECT_EQ(document->ReadPicture("s1025")->ContentType, "image/png");
  // The text box holds its story's paragraph.
  const std::size_t box = html.find("class=\"text-box\"");
  ASSERT_NE(box, std::string::npos) << html;
  EXPECT_NE(html.find("Boxed text", box), std::string::npos) << html;
  // The literal text in its font: the name keeps its letters but nothing that ends the CSS string or the attribute.
  const std::size_t literal = html.find("Literal words");
  ASSERT_NE(literal, std::string::npos) << html;
  // The match points into the text it searched, which lives as long as it.
  const std::string before = html.substr(0, literal);
  std::smatch style;
  std::regex_search(before, style, std::regex("style=\"([^\"]*)\">$"));
  ASSERT_EQ(style.size(), 2u) << html;
  EXPECT_EQ(style[1].str(),
            "display:block;text-align:center;white-space:pre-wrap;"
            "font-family:&#39;Evil&#39;,&#39;background:url(http://example.org/x)&#39;,&#39;x:bbold/bamp&#39;;"
            "font-size:36pt;")
      << html;
  // WordArt draws its text with the font as an encoded attribute value.
  EXPECT_NE(html.find("font-family=\"Evil&#39;;background:url(http://example.org/x);x:&#39;\\&quot;&lt;b&gt;bold&lt;/b&gt;"
                      "&amp;amp;\""),
            std::string::npos)
      << html;
  // No tag of the name's own anywhere; an anchor that names no shape is the unsupported-picture marker.
  EXPECT_EQ(html.find("<b>"), std::string::npos) << html;
  EXPECT_NE(html.find("none <span class=\"unsupported\">[image]</span> end"), std::string::npos) << html;
  EXPECT_NE(html.find("data-word-picture=\"0\""), std::string::npos) << html;
  EXPECT_EQ(document->ReadPicture("0")->ContentType, "image/png");
  // Search sees the story and the literal.
  EXPECT_EQ(document->Search("Boxed", {}, 0, 1).HitBlocks, std::vector<std::int32_t>{0});
  EXPECT_EQ(document->Search("Literal words", {}, 0, 1).HitBlocks, std::vector<std::int32_t>{0});
}

TEST(DocBinaryDrawingsHtmlTest, GoldenHtml) { ExpectGoldenRender(Document(), "drawings"); }

}  // namespace
}  // namespace orv::viewer

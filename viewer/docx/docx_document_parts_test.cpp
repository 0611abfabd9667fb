/*
 * Builds small packages in memory, opens them as document parts and checks what the opening read:
 * defaults, recovered styles, relationship tables, exact-name reads and list labels, along with
 * the byte-wise document type skipper. A test composes XML through the string helpers, hands it to
 * the package builder and wraps the built bytes in a struct that keeps stream and parts together.
 * The labelling steps depend on their order, because each resolved paragraph advances the counter
 * that the next expectation reads.
 */
#include "viewer/docx/docx_document_parts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/docx_package_builder.h"
#include "testing/memory_read_stream.h"

namespace orv::viewer {
namespace {

using testing::DocxPackageBuilder;
using testing::MemoryReadStream;

const std::string kMain = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

// Only the root element and its declaration take the prefix; the inner XML is pasted as written.
// With a prefix other than w, inner names under w: therefore have no declaration to resolve
// through.
std::string StylesPart(const std::string& inner, const std::string& prefix = "w") {
  return "<" + prefix + ":styles xmlns:" + prefix + "=\"" + kMain + "\">" + inner + "</" + prefix + ":styles>";
}

// Writes the part under w first and then rewrites it token by token, so both prefixes carry
// exactly the same numbering and the expectations can be shared between them.
std::string NumberingPart(const std::string& inner, const std::string& prefix = "w") {
  std::string xml = "<w:numbering xmlns:w=\"" + kMain + "\">" + inner + "</w:numbering>";
  if (prefix == "w") return xml;
  std::string out;
  for (std::size_t i = 0; i < xml.size(); ++i) {
    // The two letters count as a name prefix only after '<', '/' or a space, that is, at the start
    // of an element or attribute name. The test for i > 0 keeps the look back at xml[i - 1] inside
    // the string.
    if (xml.compare(i, 2, "w:") == 0 && i > 0 && (xml[i - 1] == '<' || xml[i - 1] == '/' || xml[i - 1] == ' ')) {
      out += prefix + ":";
      ++i;
    } else if (xml.compare(i, 8, "xmlns:w=") == 0) {
      out += "xmlns:" + prefix + "=";
      // Eight characters are consumed here: seven by this step and one by the loop's own
      // increment. The namespace address after the equals sign is then copied unchanged.
      i += 7;
    } else {
      out += xml[i];
    }
  }
  return out;
}

// The member order matters: parts keeps a reference to stream, so stream must be constructed
// before it and destroyed after it. Swapping the two declarations would hand the constructor a
// stream that does not exist yet.
struct Opened {
  explicit Opened(std::vector<std::uint8_t> bytes) : stream(std::move(bytes)), parts(stream) {}
  MemoryReadStream stream;
  DocxDocumentParts parts;
};

// Each level starts at 1. The extra XML goes in after the level text, which is where the tests add
// a suffix, an alignment or formatting.
std::string Lvl(int ilvl, const std::string& fmt, const std::string& text, const std::string& extra = "") {
  return "<w:lvl w:ilvl=\"" + std::to_string(ilvl) + "\"><w:start w:val=\"1\"/><w:numFmt w:val=\"" + fmt +
         "\"/><w:lvlText w:val=\"" + text + "\"/>" + extra + "</w:lvl>";
}

TEST(DocxDocumentPartsTest, PackageWithoutSmallPartsOpensWithDefaults) {
  DocxPackageBuilder b;
  b.Paragraph("x");
  Opened o(b.Build());
  EXPECT_EQ(o.parts.Compatibility(), DocxCompatibilitySettings::Default());
  EXPECT_EQ(o.parts.NoteNumberFormats().FootnoteFormat(), "decimal");
  EXPECT_EQ(o.parts.NoteNumberFormats().EndnoteFormat(), "lowerRoman");
  EXPECT_FALSE(o.parts.Theme().FontFor("minorHAnsi"));
  EXPECT_FALSE(o.parts.StyleCascade().IsDocumentRightToLeft());
  EXPECT_TRUE(o.parts.Numbering().IsEmpty());
  auto labeller = o.parts.CreateListLabeller();
  // An empty numbering part leaves the labeller without a counter. It can still be called:
  // resolving gives no label and the exported state is an empty vector rather than an error.
  EXPECT_EQ(labeller->Counter(), nullptr);
  EXPECT_FALSE(labeller->Resolve("Normal", 1, 0));
  EXPECT_TRUE(labeller->ExportState().empty());
  EXPECT_FALSE(o.parts.ReadPartBytes("word/styles.xml"));
}

TEST(DocxDocumentPartsTest, StylesAreStreamedOrRecoveredKeepingDefaultsAndStyles) {
  const std::string style =
      "<w:style w:type=\"paragraph\" w:styleId=\"A\"><w:pPr><w:jc w:val=\"center\"/></w:pPr>"
      "<w:rPr><w:b/></w:rPr></w:style>";
  const std::string body =
      "<!-- note --><w:latentStyles w:count=\"1\"><w:lsdException w:name=\"x\"/>"
      "</w:latentStyles><w:docDefaults><w:rPrDefault><w:rPr><w:sz w:val=\"30\"/></w:rPr>"
      "</w:rPrDefault></w:docDefaults>" +
      style;
  // Each row gives a styles part and whether style A should come out centred and bold. The row for
  // the other prefix is an exception: the loop builds its part itself and expects both properties.
  const struct {
    const char* name;
    std::string part;
    bool centred, bold;
  } cases[] = {
      {"streamed", StylesPart(body), true, true},
      {"other prefix", StylesPart(body, "x").replace(0, 0, ""), false, false},
      // Cut inside the interrupted style's rPr: what was read stays, the rest of the style is gone.
      {"cut inside a style", StylesPart(body).substr(0, StylesPart(body).find("<w:b/>")) + "<", true, false},
      // Strict is read as its Transitional twin (this part has no defaults).
      {"strict namespace",
       "<w:styles xmlns:w=\"http://purl.oclc.org/ooxml/wordprocessingml/main\">" + style + "</w:styles>", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string part = c.part;
    if (std::string(c.name) == "other prefix") {
      // The same content with the main namespace under x: all names resolve through the declaration.
      part.clear();
      const std::string x = StylesPart(body);
      // The look back at x[i - 1] needs no guard for the first character: the string starts with
      // '<', so the comparison with "w:" has already failed at index 0.
      for (std::size_t i = 0; i < x.size(); ++i) {
        if (x.compare(i, 2, "w:") == 0 && (x[i - 1] == '<' || x[i - 1] == '/' || x[i - 1] == ' ')) {
          part += "x:";
          ++i;
        } else if (x.compare(i, 8, "xmlns:w=") == 0) {
          part += "xmlns:x=";
          i += 7;
        } else {
          part += x[i];
        }
      }
    }
    DocxPackageBuilder b;
    b.Paragraph("x").Styles(part);
    Opened o(b.Build());
    DocxStyleCascade& cascade = o.parts.StyleCascade();
    // The strict row holds the style alone, without docDefaults, so its size stays 0. The other
    // rows must deliver the 30 half-points of their defaults, even the one cut later inside the
    // style.
    const bool defaults = std::string(c.name) != "strict namespace";
    EXPECT_NE(cascade.StyleById("A"), nullptr);
    // The style's jc value of center has to arrive as alignment 1. In the cut part the paragraph
    // properties were complete before the break and survive, while the bold element was never
    // reached.
    const WordParagraphFormatting f = cascade.ResolveParagraph("A", nullptr, std::nullopt, 0, nullptr);
    const bool other_prefix = std::string(c.name) == "other prefix";
    EXPECT_EQ(f.Alignment == 1, c.centred || other_prefix);
    EXPECT_EQ(f.MarkFormatting.Bold, c.bold || other_prefix);
    EXPECT_EQ(f.MarkFormatting.SizeHalfPoints, defaults ? 30 : 0);
  }
}

TEST(DocxDocumentPartsTest, RelationshipMapsAndExactNameReads) {
  DocxPackageBuilder b;
  // The builder's own relationships are switched off so that the part written below is the only
  // one for the main document and its odd entries are what gets read.
  b.Paragraph("x").WithoutDocumentRelationships();
  const std::string rt = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
  b.Part("word/_rels/document.xml.rels",
         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
         "<Relationship Id=\"h1\" Type=\"" +
             rt +
             "hyperlink\" Target=\"http://a.example/%20x\" TargetMode=\"External\"/>"
             "<Relationship Id=\"h1\" Type=\"" +
             rt +
             "HYPERLINK\" Target=\"http://b.example/\" TargetMode=\"External\"/>"
             "<Relationship Id=\"i1\" Type=\"" +
             rt +
             "image\" Target=\"media/a%20b.png\"/>"
             "<Relationship Id=\"i2\" Type=\"" +
             rt +
             "image\" Target=\"http://c.example/x.png\" TargetMode=\"External\"/>"
             "<Relationship Id=\"e1\" Type=\"" +
             rt +
             "chart\" Target=\"\"/>"
             "<Relationship Id=\"c1\" Type=\"" +
             rt +
             "chart\" Target=\"charts/chart1.xml\"/>"
             "<Relationship Id=\"f1\" Type=\"" +
             rt +
             "footnotes\" Target=\"footnotes.xml\"/>"
             "</Relationships>");
  b.Part("word/footnotes.xml", "<w:footnotes xmlns:w=\"" + kMain + "\"/>");
  b.Part("word/_rels/footnotes.xml.rels",
         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
         "<Relationship Id=\"fi\" Type=\"" +
             rt + "image\" Target=\"media/f.png\"/></Relationships>");
  b.Part("word/media/image1.png", "PNG");
  b.Part("word/charts/chart1.xml", "<c:chartSpace xmlns:c=\"urn:c\"><c:chart/></c:chartSpace>");
  Opened o(b.Build());
  const DocxDocumentParts& p = o.parts;
  // Two entries share the id h1: the later one wins, and its type in capitals still counts as a
  // hyperlink.
  EXPECT_EQ(p.HyperlinkTargets(), (DocxDocumentParts::TargetMap{{"h1", "http://b.example/"}}));
  // The target is unescaped and resolved against the folder of the main document, so
  // media/a%20b.png becomes word/media/a b.png. The external picture i2 is left out. No picture of
  // that name is in the package, so the table lists targets without checking that they exist.
  EXPECT_EQ(p.ImageParts(), (DocxDocumentParts::TargetMap{{"i1", "word/media/a b.png"}}));
  EXPECT_EQ(p.FootnoteImageParts(), (DocxDocumentParts::TargetMap{{"fi", "word/media/f.png"}}));
  EXPECT_TRUE(p.EndnoteImageParts().empty());
  EXPECT_TRUE(p.FootnoteHyperlinkTargets().empty());
  // An entry with an empty target names no part and is dropped, and so is the external hyperlink.
  // The chart entry stays, with its full type beside the resolved name.
  EXPECT_FALSE(p.RelatedParts().contains("e1"));
  EXPECT_FALSE(p.RelatedParts().contains("h1"));
  EXPECT_EQ(p.RelatedParts().at("c1"), std::make_pair(rt + "chart", std::string("word/charts/chart1.xml")));
  EXPECT_EQ(o.parts.ReadPartBytes("word/media/image1.png"), (std::vector<std::uint8_t>{'P', 'N', 'G'}));
  EXPECT_FALSE(o.parts.ReadPartBytes("word/Media/image1.png"));
  const auto chart = o.parts.ReadPart("word/charts/chart1.xml");
  ASSERT_TRUE(chart);
  EXPECT_EQ(chart->Root()->LocalName(), "chartSpace");
  EXPECT_FALSE(o.parts.ReadPart("word/charts/Chart1.xml"));
  // Reading the relationships of a part on demand resolves names the same way as the tables filled
  // at opening: this is the picture already seen under the footnotes.
  EXPECT_EQ(o.parts.ReadRelationshipsOf("word/footnotes.xml").at("fi").second, "word/media/f.png");
}

TEST(DocxDocumentPartsTest, ListLabelsThroughTheLabeller) {
  const std::string numbering =
      "<w:abstractNum w:abstractNumId=\"1\">" +
      Lvl(0, "bullet", "\xEF\x82\xB7",
          "<w:suff w:val=\"space\"/><w:lvlJc w:val=\"end\"/><w:pPr><w:ind w:left=\"720\" w:hanging=\"360\"/>"
          "</w:pPr><w:rPr><w:rFonts w:ascii=\"Symbol\"/><w:color w:val=\"FF0000\"/></w:rPr>") +
      "</w:abstractNum><w:abstractNum w:abstractNumId=\"2\">" + Lvl(0, "hebrew1", "%1.") +
      Lvl(1, "decimal", "%1.%2.", "<w:suff w:val=\"Space\"/>") +
      "</w:abstractNum><w:abstractNum w:abstractNumId=\"3\"><w:numStyleLink w:val=\"ListStyle\"/></w:abstractNum>"
      "<w:num w:numId=\"1\"><w:abstractNumId w:val=\"1\"/></w:num>"
      "<w:num w:numId=\"2\"><w:abstractNumId w:val=\"2\"/></w:num>"
      "<w:num w:numId=\"3\"><w:abstractNumId w:val=\"3\"/></w:num>";
  const std::string styles =
      "<w:style w:type=\"paragraph\" w:styleId=\"Numbered\"><w:pPr><w:numPr><w:ilvl w:val=\"1\"/><w:numId "
      "w:val=\"2\"/></w:numPr></w:pPr></w:style>"
      "<w:style w:type=\"numbering\" w:styleId=\"ListStyle\"><w:pPr><w:numPr><w:numId w:val=\"2\"/></w:numPr>"
      "</w:pPr></w:style>";
  // Under w the numbering is not held in whole-part mode, under n it is. Both ways of loading must
  // give the same labels, so every expectation below runs against each.
  for (const std::string& prefix : {std::string("w"), std::string("n")}) {
    SCOPED_TRACE(prefix);
    DocxPackageBuilder b;
    b.Paragraph("x").Styles(StylesPart(styles)).Numbering(NumberingPart(numbering, prefix));
    Opened o(b.Build());
    EXPECT_EQ(o.parts.Numbering().IsWholePartMode(), prefix != "w");
    auto labeller = o.parts.CreateListLabeller();
    const DocxListLabelResolver resolve = labeller->Resolver();
    const auto bullet = resolve(std::nullopt, 1, 0, false);
    ASSERT_TRUE(bullet);
    // The level text is the private-use character U+F0B7 under the Symbol font; the label carries
    // the ordinary bullet U+2022 instead.
    EXPECT_EQ(bullet->Text, "\xE2\x80\xA2");
    EXPECT_EQ(bullet->Suffix, DocxListLabelSuffix::Space);
    EXPECT_EQ(bullet->Alignment, WordListLabelAlignment::End);
    EXPECT_EQ(bullet->LevelCss.find("Symbol"), std::string::npos);  // the substituted bullet drops the symbol font
    EXPECT_NE(bullet->LevelCss.find("FF0000"), std::string::npos);
    const std::string p = prefix;
    // The level's paragraph properties come back under the prefix the part itself used, not one
    // normalised to w.
    EXPECT_EQ(bullet->LevelParagraphXml,
              "<" + p + ":pPr><" + p + ":ind " + p + ":left=\"720\" " + p + ":hanging=\"360\"/></" + p + ":pPr>");
    // The literal is split after \x01 because a hex escape takes every hex digit that follows:
    // written together, \x010 would be read as one character.
    EXPECT_EQ(bullet->Context,
              "#1\x01"
              "0\x02\xE2\x80\xA2");
    EXPECT_EQ(resolve("Numbered", 0, 0, false), std::nullopt);  // numbering id 0: no label even with a numbered style
    // First paragraph of list 2, so the level 0 counter stands at alef. The style's level 1 then
    // gives alef and 1. List 3 reaches the same counters through its style link, so its first
    // paragraph is already bet.
    const auto hebrew = resolve(std::nullopt, 2, 0, false);
    EXPECT_EQ(hebrew->Text, "\xD7\x90.");
    const auto from_style = resolve("Numbered", -1, -1, false);  // list and level from the style
    ASSERT_TRUE(from_style);
    EXPECT_EQ(from_style->Text, "\xD7\x90.1.");
    EXPECT_EQ(from_style->Suffix, DocxListLabelSuffix::Tab);  // "Space" in another case is a tab
    const auto linked = resolve(std::nullopt, 3, 0, false);          // numStyleLink to the style's instance 2
    EXPECT_EQ(linked->Text, "\xD7\x91.");
    const auto state = labeller->ExportState();
    auto second = o.parts.CreateListLabeller();
    // The new labeller continues where the exported state stopped: level 0 is still at bet, and
    // level 1 starts again at 1 because level 0 advanced after its last use.
    second->Counter()->ImportState(state);
    EXPECT_EQ(second->Resolve(std::nullopt, 2, 1)->Text, "\xD7\x91.1.");
  }
}

// Both words are matched exactly, case included. An unknown or absent suffix falls back to a tab
// and an unlisted alignment to the start edge, while end and right mean the same.
TEST(DocxDocumentPartsTest, SuffixAndAlignmentWords) {
  EXPECT_EQ(DocxListLabel::SuffixOf("space"), DocxListLabelSuffix::Space);
  EXPECT_EQ(DocxListLabel::SuffixOf("nothing"), DocxListLabelSuffix::Nothing);
  EXPECT_EQ(DocxListLabel::SuffixOf("Space"), DocxListLabelSuffix::Tab);
  EXPECT_EQ(DocxListLabel::SuffixOf(std::nullopt), DocxListLabelSuffix::Tab);
  EXPECT_EQ(DocxListLabel::AlignmentOf("end"), WordListLabelAlignment::End);
  EXPECT_EQ(DocxListLabel::AlignmentOf("right"), WordListLabelAlignment::End);
  EXPECT_EQ(DocxListLabel::AlignmentOf("center"), WordListLabelAlignment::Center);
  EXPECT_EQ(DocxListLabel::AlignmentOf("both"), WordListLabelAlignment::Start);
  const DocxListLabel label{"1.", DocxListLabelSuffix::Space, "", "", WordListLabelAlignment::End, "#1"};
  EXPECT_EQ(label.ToString(),
            "DocxListLabel { Text = 1., Suffix = Space, LevelCss = , LevelParagraphXml = , Alignment = End, "
            "Context = #1 }");
  EXPECT_EQ(std::hash<DocxListLabel>{}(label), std::hash<DocxListLabel>{}(DocxListLabel(label)));
  EXPECT_EQ((DocxNoteReference{3, WordDocumentNoteKind::Endnote, 7, 2}).ToString(),
            "DocxNoteReference { BlockIndex = 3, Kind = Endnote, NoteId = 7, Number = 2 }");
}

TEST(DocxDocumentPartsTest, DocumentTypeDeclarationSkipper) {
  // Each row hides a closing bracket or angle bracket where it must not count: in quotes, in a
  // comment, in a comment ending with an extra dash, or in quotes of the other kind.
  const struct {
    std::string declaration;  // the bytes after "<!DOCTYPE"
    std::size_t closing;      // index of the byte that closes it
  } cases[] = {
      {" html>", 5},
      {" x [<!ENTITY a \"]>\">]>", 21},
      {" x [<!-- ]> -->]>", 16},
      {" x [<!-- a --->]>", 16},
      {" x SYSTEM 'a>b'>", 15},
      {" x [<!ENTITY b '\"'>]>", 20},
  };
  for (const auto& c : cases) {
    DocxDocumentTypeDeclarationSkipper skipper;
    std::vector<std::size_t> closes;
    const std::string twice = c.declaration + c.declaration;  // the skipper is back at its start after each
    for (std::size_t i = 0; i < twice.size(); ++i) {
      if (skipper.Feed(static_cast<std::uint8_t>(twice[i]))) closes.push_back(i);
    }
    // The closing byte is the last of each declaration, so the second close lies one full length
    // later: for " html>" the results are 5 and 11. A state left over from the first pass would
    // shift or lose the second.
    EXPECT_EQ(closes, (std::vector<std::size_t>{c.closing, c.closing + c.declaration.size()})) << c.declaration;
  }
}

}  // namespace
}  // namespace orv::viewer

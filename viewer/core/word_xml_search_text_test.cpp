/*
 * Feeds small OpenDocument text blocks through WordXmlSearchText into a search matcher and checks
 * the hit count against the text a reader would see. Hits runs one query over one string of blocks
 * with a fresh search and matcher per call, so the table cases share nothing but the root tag. The
 * malformed-input test drives FeedOdf itself, because it needs the matcher's state after an
 * exception and byte ranges other than the whole string. The last two tests call the static
 * classifiers directly, with names, namespace flags and parent contexts in place of markup.
 */
#include "viewer/core/word_xml_search_text.h"

#include <gtest/gtest.h>

#include <string>

#include "base/errors.h"
#include "viewer/core/word_xml_bytes.h"

namespace orv::viewer {
namespace {

// The blocks below carry no declarations of their own, so their office, text, draw, table and svg
// prefixes are bound by this tag. A case that uses a further prefix must have it added here,
// unless it means the prefix to be undeclared, as the foo:x case does.
const std::string kRoot =
    "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
    "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
    "xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\" "
    "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
    "xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\" office:version=\"1.3\">";

// include_notes goes both into the matcher's options and to FeedOdf, so that the two agree on
// whether note text counts. The range passed is the whole string.
int Hits(const std::string& query, const std::string& blocks, bool include_notes = true) {
  const WordXmlSearchText search(kRoot);
  WordDocumentSearchMatcher matcher(query, {false, include_notes});
  search.FeedOdf(WordXmlBytes::AsBytes(blocks), 0, blocks.size(), matcher, include_notes);
  return matcher.HitCount;
}

TEST(WordXmlSearchTextTest, OdfBlocksFeedWhatAReaderSees) {
  // The note sits in the middle of a paragraph, between "body" and " after", and holds a citation
  // and a paragraph of its own. One string can so show whether the note's words are found, whether
  // the citation is left out, and whether the text on both sides of the note joins.
  const std::string note =
      "<text:p>body<text:note text:note-class=\"footnote\"><text:note-citation>1</text:note-citation>"
      "<text:note-body><text:p>note words</text:p></text:note-body></text:note> after</text:p>";
  // One outer paragraph holds a frame with an image, a frame with a text box, a shape and a group.
  // Each piece of text in them has its own words, so a query hits only if the text of that one
  // container was fed.
  const std::string frame =
      "<text:p>x<draw:frame draw:name=\"Image1\"><draw:image/><svg:title>image title</svg:title>"
      "<svg:desc>image description</svg:desc></draw:frame>"
      "<draw:frame><draw:text-box><text:p>boxed words</text:p>"
      "<text:list><text:list-item><text:p>listed words</text:p></text:list-item></text:list></draw:text-box>"
      "</draw:frame>"
      "<draw:custom-shape><svg:title>shape caption</svg:title><text:p>shape words</text:p></draw:custom-shape>"
      "<draw:g><draw:rect><text:p>grouped words</text:p></draw:rect><text:p>loose group words</text:p></draw:g></text:p>";
  const struct {
    const char* name;
    // Case and Hebrew points make no difference to a match: "title" finds "Title", and an
    // unpointed word finds the pointed one. Spaces in the query do count one by one, so "a   b"
    // needs three of them in the text.
    std::string query;
    // Several top-level elements may stand side by side, as in the case with two paragraphs.
    std::string blocks;
    // Hits in the whole string. In the first case "a  b a\t\n b" is fed as "a b a b", which holds
    // "a b" twice. With a huge text:c only the "a b" at the end counts, since the first a and b
    // stand far more than one space apart.
    int hits;
  } cases[] = {
      {"two spaces in one text node match one", "a b", "<text:p>a  b a\t\n b</text:p>", 2},
      {"white space collapses across nodes", "a b", "<text:p>a <text:span> b</text:span></text:p>", 1},
      {"text:s c=3 feeds three spaces", "a   b", "<text:p>a<text:s text:c=\"3\"/>b</text:p>", 1},
      {"text:s without c feeds one", "a b", "<text:p>a<text:s/>b</text:p>", 1},
      {"text:s with an unreadable c feeds one", "a b", "<text:p>a<text:s text:c=\"x\"/>b</text:p>", 1},
      {"text:s with c below 1 feeds one", "a b", "<text:p>a<text:s text:c=\" -4 \"/>b</text:p>", 1},
      {"text:s with a huge c", "a b", "<text:p>a<text:s text:c=\"2000000000\"/>b a b</text:p>", 1},
      {"tab is a space", "a b", "<text:p>a<text:tab/>b</text:p>", 1},
      {"line break breaks", "ab", "<text:p>a<text:line-break/>b</text:p>", 0},
      {"paragraph end breaks", "ab", "<text:p>a</text:p><text:p>b</text:p>", 0},
      {"headings are searched", "title", "<text:h text:outline-level=\"1\">Title</text:h>", 1},
      {"pointed text matches", "בראשית", "<text:p>בְּרֵאשִׁ֖ית</text:p>", 1},
      {"marks do not end a white-space run", "a b", "<text:p>a \u05B0 b</text:p>", 0},
      {"note text with notes", "note words", note, 1},
      {"note citation never", "body1", note, 0},
      {"a note's paragraph breaks the text around it", "body after", note, 0},
      {"annotation never", "remark",
       "<text:p>x<office:annotation><text:p>remark</text:p></office:annotation></text:p>"
       "<office:annotation><text:p>remark</text:p></office:annotation>",
       0},
      {"tracked changes never", "gone",
       "<text:tracked-changes><text:changed-region><text:deletion><text:p>gone</text:p></text:deletion>"
       "</text:changed-region></text:tracked-changes><text:p>kept</text:p>",
       0},
      {"ruby text and hidden text never", "guide",
       "<text:p><text:ruby><text:ruby-base>x</text:ruby-base><text:ruby-text>guide</text:ruby-text></text:ruby>"
       "<text:hidden-text text:string-value=\"guide\">guide</text:hidden-text></text:p>",
       0},
      {"a frame's image title never", "image title", frame, 0},
      {"a frame's image description never", "image description", frame, 0},
      {"a paragraph in a text box", "boxed words", frame, 1},
      {"a list in a text box", "listed words", frame, 1},
      {"a shape's caption never", "shape caption", frame, 0},
      {"a paragraph in a shape", "shape words", frame, 1},
      {"a paragraph in a grouped shape", "grouped words", frame, 1},
      {"a paragraph straight in a group never", "loose group words", frame, 0},
      {"text outside paragraphs never", "loose", "<text:list>loose<text:list-item/></text:list>loose", 0},
      {"control characters are dropped, not fatal", "ab", "<text:p>a\x01" "b&#2;</text:p>", 1},
      {"comments and processing instructions are skipped", "ab", "<text:p>a<!--x--><?p x?>b</text:p>", 1},
      {"undeclared prefixes are searched", "ab", "<text:p foo:x=\"1\">ab</text:p>", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(Hits(c.query, c.blocks), c.hits) << c.name;
  // The same string gave one hit with notes on, so the note's words are dropped by the flag alone.
  EXPECT_EQ(Hits("note words", note, false), 0);
  EXPECT_EQ(Hits("body after", note, false), 1);  // the citation is left out, so the words meet
}

TEST(WordXmlSearchTextTest, SpacesBeyondTheNeedleCountByArithmetic) {
  // A needle of maqafs folds to spaces alone: every one of text:c's spaces counts.
  EXPECT_EQ(Hits("\u05BE\u05BE", "<text:p>a<text:s text:c=\"1000001\"/></text:p>"), 500000);
  // The 7 spaces of text:s and the 2 maqafs after them are one run of 9, so 3 hits of 3. The third
  // hit takes the one space left over from text:s and both maqafs, so a partial match has to
  // survive the step from counted spaces to ordinary text.
  EXPECT_EQ(Hits("\u05BE\u05BE\u05BE", "<text:p><text:s text:c=\"7\"/>\u05BE\u05BE</text:p>"), 3);
}

TEST(WordXmlSearchTextTest, MalformedBlocksEndTheReadWithTheirXmlError) {
  const WordXmlSearchText search(kRoot);
  WordDocumentSearchMatcher matcher("ab");
  // Both paragraphs hold the query, but the second is closed by a tag of another name, so the
  // fault comes only after its text.
  const std::string blocks = "<text:p>ab</text:p><text:p>ab</text:x>";
  EXPECT_THROW(search.FeedOdf(WordXmlBytes::AsBytes(blocks), 0, blocks.size(), matcher, true), base::XmlError);
  EXPECT_EQ(matcher.HitCount, 2);  // the second one's text came before the fault
  // The third argument is a length, not an end: 4 plus the full size runs past the bytes, and the
  // range is refused.
  EXPECT_THROW(search.FeedOdf(WordXmlBytes::AsBytes(blocks), 4, blocks.size(), matcher, true),
               base::ArgumentOutOfRangeError);
  // Only the given range is read.
  WordDocumentSearchMatcher second("ab");
  // 19 bytes are exactly the first paragraph: 8 for the start tag, 2 for the text and 9 for the
  // end tag. The malformed end of the second one is not reached, so nothing is thrown.
  search.FeedOdf(WordXmlBytes::AsBytes(blocks), 0, 19, second, true);
  EXPECT_EQ(second.HitCount, 1);
  // A malformed root tag fails in the constructor, before a block is fed.
  EXPECT_THROW(WordXmlSearchText("<root a=>"), base::XmlError);
}

// IsHiddenOdf gives two answers: the return value tells whether the element is hidden in its
// parent's context, and the out parameter is the element's own context, which can in turn be the
// parent of the elements inside it.
TEST(WordXmlSearchTextTest, IsHiddenOdfClassifiesByParentContext) {
  using S = WordXmlSearchText;
  // Other stands for all three namespace flags being false. Names such as annotation and title,
  // which belong to office and svg, come in that way.
  enum Ns { Text, Drawing, Table, Other };
  const struct {
    // 0 is an element without a context of its own around it; the other values are the constants
    // that earlier calls can give back as a context.
    std::uint16_t parent;
    Ns ns;
    const char* name;
    bool hidden;
    // Checked for hidden rows too: a paragraph straight in a frame is hidden and still yields
    // kParagraph.
    std::uint16_t context;
  } rows[] = {
      // Paragraphs and headings, hidden straight in a frame or a group.
      {0, Text, "p", false, S::kParagraph},
      {0, Text, "h", false, S::kParagraph},
      {S::kFrame, Text, "p", true, S::kParagraph},
      {S::kShapeGroup, Text, "h", true, S::kParagraph},
      {S::kTextBox, Text, "p", false, S::kParagraph},
      {S::kDrawnShape, Text, "p", false, S::kParagraph},
      {S::kListSectionOrTable, Text, "p", false, S::kParagraph},
      {S::kNoteBody, Text, "p", false, S::kParagraph},
      // Note bodies take their context wherever they are shown.
      {0, Text, "note-body", false, S::kNoteBody},
      {S::kParagraph, Text, "note-body", false, S::kNoteBody},
      // No parent: shown, except drawing content, judged as in a paragraph.
      {0, Text, "span", false, 0},
      {0, Other, "anything", false, 0},
      {0, Drawing, "frame", false, S::kFrame},
      {0, Drawing, "image", true, 0},
      {0, Drawing, "g", false, S::kShapeGroup},
      // In a paragraph.
      {S::kParagraph, Text, "ruby-text", true, 0},
      {S::kParagraph, Text, "hidden-text", true, 0},
      {S::kParagraph, Text, "hidden-paragraph", true, 0},
      {S::kParagraph, Text, "span", false, 0},
      {S::kParagraph, Drawing, "a", false, 0},
      {S::kParagraph, Drawing, "frame", false, S::kFrame},
      {S::kParagraph, Drawing, "custom-shape", false, S::kDrawnShape},
      {S::kParagraph, Drawing, "regular-polygon", false, S::kDrawnShape},
      {S::kParagraph, Drawing, "g", false, S::kShapeGroup},
      {S::kParagraph, Drawing, "image", true, 0},
      {S::kParagraph, Table, "table", true, 0},
      {S::kParagraph, Other, "annotation", true, 0},
      // In a frame.
      {S::kFrame, Drawing, "text-box", false, S::kTextBox},
      {S::kFrame, Drawing, "image", true, 0},
      {S::kFrame, Other, "title", true, 0},
      // In a text box.
      {S::kTextBox, Text, "list", false, S::kListSectionOrTable},
      {S::kTextBox, Text, "section", false, S::kListSectionOrTable},
      {S::kTextBox, Table, "table", false, S::kListSectionOrTable},
      {S::kTextBox, Text, "span", true, 0},
      {S::kTextBox, Drawing, "frame", true, 0},
      // In a note body.
      {S::kNoteBody, Other, "anything", false, 0},
      {S::kNoteBody, Drawing, "image", false, 0},
      // In a drawn shape.
      {S::kDrawnShape, Text, "list", false, S::kListSectionOrTable},
      {S::kDrawnShape, Text, "section", true, 0},
      {S::kDrawnShape, Other, "title", true, 0},
      // In a shape group.
      {S::kShapeGroup, Drawing, "ellipse", false, S::kDrawnShape},
      {S::kShapeGroup, Drawing, "g", false, S::kShapeGroup},
      // A group's frames show their text boxes as the body's frames do.
      {S::kShapeGroup, Drawing, "frame", false, S::kFrame},
      {S::kShapeGroup, Text, "list", true, 0},
      // In a list, section or table.
      {S::kListSectionOrTable, Text, "list-item", false, 0},
      {S::kListSectionOrTable, Table, "table-cell", false, 0},
      {S::kListSectionOrTable, Drawing, "image", false, 0},
  };
  for (const auto& r : rows) {
    // Starting from 0xFFFF shows that a context of 0 is written by the call and not just left in
    // place.
    std::uint16_t context = 0xFFFF;
    // The table flag comes after the name, apart from the text and drawing flags; swapping two of
    // these bools would still compile.
    EXPECT_EQ(S::IsHiddenOdf(r.parent, r.ns == Text, r.ns == Drawing, r.name, r.ns == Table, context), r.hidden)
        << std::hex << r.parent << " " << r.name;
    EXPECT_EQ(context, r.context) << std::hex << r.parent << " " << r.name;
  }

  std::uint16_t context = 0xFFFF;
  // The names that yield kDrawnShape in the drawing namespace. The group and the frame are tested
  // apart below, since they get other answers.
  for (const char* shape : {"custom-shape", "rect", "ellipse", "circle", "line", "polygon", "polyline", "path",
                            "connector", "measure", "caption", "regular-polygon"}) {
    EXPECT_TRUE(S::IsDrawnShapeOdf(true, shape, context)) << shape;
    EXPECT_EQ(context, S::kDrawnShape);
    // The call above left kDrawnShape in context, so the 0 expected here shows that a refusal
    // clears it.
    EXPECT_FALSE(S::IsDrawnShapeOdf(false, shape, context)) << shape;
    EXPECT_EQ(context, 0);
  }
  // A group is accepted like a shape but has its own context, because a paragraph straight in a
  // group is hidden while one in a shape is shown.
  EXPECT_TRUE(S::IsDrawnShapeOdf(true, "g", context));
  EXPECT_EQ(context, S::kShapeGroup);
  // A frame is no drawn shape: IsHiddenOdf gives it kFrame, in which a text box is shown and a
  // paragraph is not.
  EXPECT_FALSE(S::IsDrawnShapeOdf(true, "frame", context));
}

TEST(WordXmlSearchTextTest, SmallClassifiers) {
  using S = WordXmlSearchText;
  // Only the exact lower-case spellings count as on. An absent attribute, passed as nullopt, is
  // off just like an empty one.
  EXPECT_TRUE(S::IsOn("1"));
  EXPECT_TRUE(S::IsOn("true"));
  EXPECT_TRUE(S::IsOn("on"));
  EXPECT_FALSE(S::IsOn("True"));
  EXPECT_FALSE(S::IsOn("0"));
  EXPECT_FALSE(S::IsOn(""));
  EXPECT_FALSE(S::IsOn(std::nullopt));

  // Office Open XML has two namespaces for the same vocabulary, the transitional and the strict
  // one, and both must be recognised. DrawingML has its own and is refused.
  EXPECT_TRUE(S::IsWordprocessing("http://schemas.openxmlformats.org/wordprocessingml/2006/main"));
  EXPECT_TRUE(S::IsWordprocessing("http://purl.oclc.org/ooxml/wordprocessingml/main"));
  EXPECT_FALSE(S::IsWordprocessing("http://schemas.openxmlformats.org/drawingml/2006/main"));

  // The buffer's size is the limit: 32 characters fit exactly, 33 give "?". A name with a
  // character outside ASCII gives "?" as well. No XML name can contain a question mark, so that
  // result cannot equal a real element name.
  std::array<char, 32> buffer;
  EXPECT_EQ(S::AsciiName("custom-shape", buffer), "custom-shape");
  EXPECT_EQ(S::AsciiName(std::string(32, 'a'), buffer), std::string(32, 'a'));
  EXPECT_EQ(S::AsciiName(std::string(33, 'a'), buffer), "?");
  EXPECT_EQ(S::AsciiName("p\u05D0", buffer), "?");
}

}  // namespace
}  // namespace orv::viewer

/*
 * Checks that a reader's view of the text is found the same way by three routes. One table of
 * block markup is counted as body blocks, as a parsed note tree and by the byte scanner, and the
 * same hit count is expected from each. The helpers build small pieces of WordprocessingML that
 * the table combines. The later tests pin down what the table cannot show: the scanner's statuses
 * and positions, which notes the note scanner refuses, another prefix for the main namespace, and
 * how field stacks change around a text box.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "viewer/core/word_xml_bytes.h"
#include "viewer/docx/docx_search_fields.h"
#include "viewer/docx/docx_search_text_scanner.h"
#include "viewer/docx/word_xml_search_text.h"
#include "viewer/docx_html/docx_xml_fragment.h"
#include "viewer/fields/word_field_json_context.h"

namespace orv::viewer {
namespace {

// The three strings below are built at start-up in the order they are defined, so kMainUri has to
// stay above kDeclarations, and kDeclarations above kRoot.
const std::string kMainUri = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
const std::string kDeclarations = "xmlns:w=\"" + kMainUri +
                                  "\" xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\""
                                  " xmlns:v=\"urn:schemas-microsoft-com:vml\""
                                  " xmlns:wps=\"http://schemas.microsoft.com/office/word/2010/wordprocessingShape\"";
// A start tag without its end: it only brings the prefixes into scope for the fragments. A prefix
// used in a case has to be declared here, or the walk cannot tell its namespace.
const std::string kRoot = "<w:document " + kDeclarations + ">";

std::string P(const std::string& inner) { return "<w:p>" + inner + "</w:p>"; }
// The text is pasted in as markup, so a caller can pass a reference such as &nbsp; but must escape
// a plain ampersand itself. White space is preserved, which keeps the blank at the end of "SDT "
// for the cases that count it.
std::string T(const std::string& text) { return "<w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r>"; }
// Writes each field character and the instruction in a run of its own. The result must already be
// whole runs, and begin_attrs goes directly behind the type attribute, so it needs its own leading
// blank, as in " w:dirty=\"true\"".
std::string Complex(const std::string& instruction, const std::string& result, const std::string& begin_attrs = "") {
  return "<w:r><w:fldChar w:fldCharType=\"begin\"" + begin_attrs + "/></w:r><w:r><w:instrText xml:space=\"preserve\">" +
         instruction + "</w:instrText></w:r><w:r><w:fldChar w:fldCharType=\"separate\"/></w:r>" + result +
         "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r>";
}
// The argument must be whole paragraphs, since it becomes the content of txbxContent. The outer
// run lets the result stand beside T() inside P().
std::string TextBox(const std::string& paragraphs) {
  return "<w:r><w:pict><v:shape><v:textbox><w:txbxContent>" + paragraphs +
         "</w:txbxContent></v:textbox></v:shape></w:pict></w:r>";
}

// Gives the bookmark bm a text that stands nowhere in the cases' markup, so a hit on "fresh words"
// proves that a REF field was computed and not read from a stored result.
std::shared_ptr<WordFieldContext> Context() {
  return WordFieldJsonContext::Parse(R"({"bookmarks": {"bm": "fresh words"}})");
}

// Hits of the query in the blocks, fed as body blocks with counting fields.
int BodyHits(const std::string& blocks, const std::string& query, const std::string& root = kRoot) {
  WordDocumentSearchMatcher matcher(query);
  const docx::WordXmlSearchText text(root);
  // The second argument turns the counters on; the last test of the file shows that without it the
  // stack has none.
  DocxSearchFields fields(Context(), true);
  const auto bytes = WordXmlBytes::AsBytes(blocks);
  text.FeedOoxml(bytes, 0, bytes.size(), matcher, nullptr, &fields);
  return matcher.HitCount;
}

// The same through the byte scanner, walking the bytes as one block.
int ScannedHits(const std::string& blocks, const std::string& query) {
  WordDocumentSearchMatcher matcher(query);
  DocxSearchTextScanner scanner(kRoot);
  DocxSearchFields fields(Context(), true);
  // The scanner keeps only a pointer, so fields has to live until Scan returns.
  scanner.Fields = &fields;
  std::int64_t position = 0;
  // A wrong status is reported without ending the function, so the hit count is still returned and
  // compared, and both failures show for the same case.
  EXPECT_EQ(scanner.Scan(WordXmlBytes::AsBytes(blocks), matcher, 0, 1, nullptr, position),
            DocxSearchTextScanner::kConsumed);
  return matcher.HitCount;
}

// Hits of the query in the blocks held by one note element, fed as a tree.
int NoteHits(const std::string& blocks, const std::string& query) {
  WordDocumentSearchMatcher matcher(query);
  const std::string note = "<w:footnote w:id=\"1\">" + blocks + "</w:footnote>";
  // The note is parsed under the same root tag as the body blocks, so its prefixes resolve alike
  // and a differing count can only come from the route.
  const WordXmlDocument document =
      DocxXmlFragment::Parse(kRoot, "w:document", WordXmlBytes::AsBytes(note), "Note 1");
  docx::WordXmlSearchText::FeedOoxml(*document.Root(), matcher, Context());
  return matcher.HitCount;
}

// One row of the shared table. The name is printed on failure, with the route added behind it.
struct Case {
  const char* name;
  std::string blocks;
  std::string query;
  // The exact count, not just whether there is a hit: the text box written as both a drawing and
  // its fallback must give 1, where walking both would give 2.
  int hits;
};

// Many rules come in pairs, one query that must be found and one that must not. The zero half
// alone would also pass if nothing were fed at all, so keep both when changing a rule.
std::vector<Case> Cases() {
  // In the white space case with a comment inside, the first blank is dropped, the two blanks
  // after SDT are held until " Run" follows, and the line feed at the end is dropped. That leaves
  // three blanks between the words, as in the query.
  return {
      {"runs of one paragraph join", P(T("quick br") + T("own fox")), "brown", 1},
      {"two paragraphs do not join", P(T("quick br")) + P(T("own fox")), "brown", 0},
      {"an empty paragraph between does not join", P(T("br")) + "<w:p/>" + P(T("own")), "brown", 0},
      {"a line break stops a match", P(T("br") + "<w:r><w:br/></w:r>" + T("own")), "brown", 0},
      {"a carriage return stops a match", P("<w:r><w:t>br</w:t><w:cr/><w:t>own</w:t></w:r>"), "brown", 0},
      {"a tab is a space", P("<w:r><w:t>quick</w:t><w:tab/><w:t>brown</w:t></w:r>"), "quick brown", 1},
      {"white space at the ends of text that does not preserve it is no text",
       P("<w:r><w:t>SDT </w:t></w:r><w:r><w:t>&#32; Run</w:t></w:r>"), "SDTRun", 1},
      {"white space inside text that does not preserve it is text",
       P("<w:r><w:t> SDT  <!-- --> Run\n</w:t></w:r>"), "SDT   Run", 1},
      {"preserved white space at the ends is text", P(T("SDT ") + T(" Run")), "SDT  Run", 1},
      {"deleted text is left out", P(T("a ") + "<w:del w:id=\"1\"><w:r><w:delText>gone</w:delText></w:r></w:del>"),
       "gone", 0},
      {"moved-away text is left out, moved-to text found",
       P("<w:moveFrom w:id=\"1\">" + T("travel") + "</w:moveFrom>") + P("<w:moveTo w:id=\"2\">" + T("arrive") +
                                                                          "</w:moveTo>"),
       "travel", 0},
      {"moved-to text is found", P("<w:moveTo w:id=\"2\">" + T("arrive") + "</w:moveTo>"), "arrive", 1},
      {"ruby guide text is left out",
       P("<w:r><w:ruby><w:rt>" + T("guide") + "</w:rt><w:rubyBase>" + T("base") + "</w:rubyBase></w:ruby></w:r>"),
       "guide", 0},
      {"ruby base text is found",
       P("<w:r><w:ruby><w:rt>" + T("guide") + "</w:rt><w:rubyBase>" + T("base") + "</w:rubyBase></w:ruby></w:r>"),
       "base", 1},
      {"the chosen alternative is searched",
       P("<mc:AlternateContent><mc:Choice Requires=\"wps\">" + T("chosen") + "</mc:Choice><mc:Fallback>" +
         T("fallen") + "</mc:Fallback></mc:AlternateContent>"),
       "chosen", 1},
      {"the fallback is not",
       P("<mc:AlternateContent><mc:Choice Requires=\"wps\">" + T("chosen") + "</mc:Choice><mc:Fallback>" +
         T("fallen") + "</mc:Fallback></mc:AlternateContent>"),
       "fallen", 0},
      {"property content never matches",
       P("<w:pPr><w:rPr><w:t>styled</w:t></w:rPr></w:pPr><w:r><w:rPr><w:t>styled</w:t></w:rPr><w:t>x</w:t></w:r>"),
       "styled", 0},
      {"a field instruction gives no hit", P(Complex(" REF needle ", T("shown"))), "needle", 0},
      {"a field's stored result is found", P(Complex(" REF needle ", T("shown"))), "shown", 1},
      {"a dirty field is found by its computed result", P(Complex(" = 6 * 7 ", T("99"), " w:dirty=\"true\"")), "42",
       1},
      {"a dirty field's stale result is not found", P(Complex(" = 6 * 7 ", T("99"), " w:dirty=\"true\"")), "99", 0},
      {"a field without separator shows its computed result",
       P("<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText>REF bm</w:instrText></w:r>"
         "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r>"),
       "fresh words", 1},
      {"a simple field's instruction gives no hit",
       P("<w:fldSimple w:instr=\" REF needle \">" + T("result") + "</w:fldSimple>"), "needle", 0},
      {"a simple field's result is found", P("<w:fldSimple w:instr=\" REF needle \">" + T("result") + "</w:fldSimple>"),
       "result", 1},
      {"an empty simple field is computed", P("<w:fldSimple w:instr=\"REF bm\"/>"), "fresh", 1},
      {"WordArt text is found",
       P("<w:r><w:pict><v:shape><v:textpath string=\"banner\"/></v:shape></w:pict></w:r>"), "banner", 1},
      {"WordArt text joins nothing around it",
       P(T("x") + "<w:r><w:pict><v:shape><v:textpath string=\"banner\"/></v:shape></w:pict></w:r>" + T("y")),
       "xbanner", 0},
      {"text box text is found", P(T("outer") + TextBox(P(T("inner")))), "inner", 1},
      {"no match runs into a text box", P(T("out") + TextBox(P(T("side")))), "outside", 0},
      {"no match runs out of a text box", P(TextBox(P(T("out"))) + T("side")), "outside", 0},
      {"a text box in a field result leaves the field alone",
       P(Complex(" REF needle ", T("before") + TextBox(P(T("boxed"))) + T(" after"))), "after", 1},
      {"the field around a text box keeps hiding its instruction",
       P(Complex(" REF needle ", T("before") + TextBox(P(T("boxed"))) + T(" after"))), "needle", 0},
      {"a text box written twice, as a drawing and its fallback, counts once",
       P("<w:r><mc:AlternateContent><mc:Choice Requires=\"wps\"><w:drawing><wps:wsp><wps:txbx><w:txbxContent>" +
         P(T("boxed")) + "</w:txbxContent></wps:txbx></wps:wsp></w:drawing></mc:Choice><mc:Fallback>" +
         TextBox(P(T("boxed"))) + "</mc:Fallback></mc:AlternateContent></w:r>"),
       "boxed", 1},
      {"a pointed query finds the unpointed word", P(T("בראשית ברא")), "בְּרֵאשִׁית", 1},
      {"a drop cap opens the paragraph after it",
       "<w:p><w:pPr><w:framePr w:dropCap=\"drop\" w:lines=\"3\"/></w:pPr>" + T("D") + "</w:p>" + P(T("rop cap")),
       "Drop", 1},
      {"a drop cap in the margin too",
       "<w:p><w:pPr><w:framePr w:dropCap=\"margin\"/></w:pPr>" + T("D") + "</w:p>" + P(T("rop cap")), "Drop", 1},
      {"another frame is a paragraph of its own",
       "<w:p><w:pPr><w:framePr w:dropCap=\"none\"/></w:pPr>" + T("D") + "</w:p>" + P(T("rop cap")), "Drop", 0},
      {"a drop cap before a table stays apart",
       "<w:p><w:pPr><w:framePr w:dropCap=\"drop\"/></w:pPr>" + T("D") + "</w:p><w:tbl><w:tr><w:tc>" +
         P(T("rop cap")) + "</w:tc></w:tr></w:tbl>",
       "Drop", 0},
  };
}

TEST(DocxSearchTextTest, BodyBlocksAndNotesSeeWhatAReaderSees) {
  for (const Case& c : Cases()) {
    EXPECT_EQ(BodyHits(c.blocks, c.query), c.hits) << c.name << " (body)";
    EXPECT_EQ(NoteHits(c.blocks, c.query), c.hits) << c.name << " (note)";
    EXPECT_EQ(ScannedHits(c.blocks, c.query), c.hits) << c.name << " (scanner)";
  }
}

TEST(DocxSearchTextScannerTest, StatusesAndPositions) {
  const std::string two = P(T("one")) + P(T("two"));
  // Expected outcome of one scan. A row whose scan fails still lists the blocks reported before
  // the fault, because the callback has already run for them.
  struct Scan {
    const char* name;
    std::string bytes;
    std::int32_t end_block;  // blocks numbered from 10
    int status;
    // A byte offset for kConsumed and kReachedEnd, but a block number for kFailed. The failing
    // rows expect 10, the first block asked for, wherever in the bytes the fault lies.
    std::int64_t position;
    // The lists fit a block end being reported when the next block starts or the bytes run out. A
    // declaration after the first paragraph leaves the list empty, and a stray end tag after the
    // second leaves only 10.
    std::vector<std::int32_t> ended;
  } scans[] = {
      {"every block ends", two, 12, DocxSearchTextScanner::kConsumed, static_cast<std::int64_t>(two.size()), {10, 11}},
      {"the end block's start tag stops the walk", two + P(T("three")), 12, DocxSearchTextScanner::kReachedEnd,
       static_cast<std::int64_t>(two.size()), {10, 11}},
      {"fewer blocks than asked for", two, 13, DocxSearchTextScanner::kFailed, 10, {10, 11}},
      {"an end tag above the first block", two + "</w:body>", 13, DocxSearchTextScanner::kFailed, 10, {10}},
      {"a document type declaration", P(T("a")) + "<!DOCTYPE x>" + P(T("b")), 12, DocxSearchTextScanner::kFailed, 10,
       {}},
      {"an undefined entity", P(T("a &nbsp; b")), 11, DocxSearchTextScanner::kFailed, 10, {}},
      {"a reference without its end", P(T("a &amp b")) + P("<w:r/>"), 12, DocxSearchTextScanner::kFailed, 10, {}},
      {"a cut tag", P(T("a")) + "<w:p", 12, DocxSearchTextScanner::kFailed, 10, {}},
      {"comments, CDATA and processing instructions", P("<!-- x --><w:r><w:t><![CDATA[a<b]]></w:t></w:r><?pi x?>"),
       11, DocxSearchTextScanner::kConsumed, 0, {10}},
  };
  // One scanner serves all rows, so anything a failed scan left behind would show up in the row
  // after it.
  DocxSearchTextScanner scanner(kRoot);
  for (const Scan& s : scans) {
    WordDocumentSearchMatcher matcher("x");
    std::vector<std::int32_t> ended;
    const DocxSearchTextScanner::BlockEnded callback = [&](std::int32_t block) { ended.push_back(block); };
    // Starts at a value no row expects, so a scan that leaves the position unset is noticed.
    std::int64_t position = -1;
    EXPECT_EQ(scanner.Scan(WordXmlBytes::AsBytes(s.bytes), matcher, 10, s.end_block, &callback, position), s.status)
        << s.name;
    // A kConsumed row with position 0 stands for "not checked", which spares the comment and CDATA
    // row from stating its byte length.
    if (s.status != DocxSearchTextScanner::kConsumed || s.position != 0) EXPECT_EQ(position, s.position) << s.name;
    EXPECT_EQ(ended, s.ended) << s.name;
  }
}

TEST(DocxNoteSearchTextScannerTest, PlainNotesAreFedAndTheRestIsLeftToTheTree) {
  // The refused rows are not all malformed. Text with a blank at its end that is not preserved is
  // well formed, yet the note scanner hands it back instead of trimming it.
  struct Note {
    const char* name;
    std::string bytes;
    bool fed;
    int hits;  // of "ab c" when fed
  } notes[] = {
      {"plain runs and a tab", "<w:footnote><w:p><w:r><w:t>ab</w:t><w:tab/><w:t>c</w:t></w:r></w:p></w:footnote>",
       true, 1},
      {"a reference in preserved text",
       "<w:footnote><w:p><w:r><w:t xml:space=\"preserve\">a&#98; c</w:t></w:r></w:p></w:footnote>", true, 1},
      {"two paragraphs do not join",
       "<w:footnote><w:p><w:r><w:t>ab</w:t></w:r></w:p><w:p><w:r><w:t xml:space=\"preserve\"> c</w:t></w:r></w:p>"
       "</w:footnote>",
       true, 0},
      {"a field", "<w:footnote><w:p><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r></w:p></w:footnote>", false, 0},
      {"a drawing", "<w:footnote><w:p><w:r><w:drawing/></w:r></w:p></w:footnote>", false, 0},
      {"a nested paragraph", "<w:footnote><w:p><w:p/></w:p></w:footnote>", false, 0},
      {"alternate content",
       "<w:footnote><w:p><w:r><mc:AlternateContent><mc:Fallback><w:t>ab c</w:t></mc:Fallback></mc:AlternateContent>"
       "</w:r></w:p></w:footnote>",
       false, 0},
      {"white space at an end, not preserved", "<w:footnote><w:p><w:r><w:t>ab </w:t></w:r></w:p></w:footnote>",
       false, 0},
      {"only a reference, not preserved", "<w:footnote><w:p><w:r><w:t>&#32;</w:t></w:r></w:p></w:footnote>", false,
       0},
      {"an unknown space value", "<w:footnote><w:p><w:r><w:t xml:space=\"keep\">x</w:t></w:r></w:p></w:footnote>",
       false, 0},
      {"unbalanced", "<w:footnote><w:p>", false, 0},
  };
  // Reused for all notes, refused ones included, so open runs or space settings left by one note
  // would disturb the next.
  DocxNoteSearchTextScanner scanner(kRoot);
  for (const Note& n : notes) {
    WordDocumentSearchMatcher matcher("ab c");
    EXPECT_EQ(scanner.TryFeed(WordXmlBytes::AsBytes(n.bytes), matcher), n.fed) << n.name;
    // A refused note may have fed part of its text before it was given up, so its count means
    // nothing and is not compared.
    if (n.fed) EXPECT_EQ(matcher.HitCount, n.hits) << n.name;
  }
}

// The main namespace is bound to x and w is not declared at all, so this passes only if elements
// are recognised by their namespace and not by the usual prefix.
TEST(DocxSearchTextTest, AnAlternateMainPrefixReadsTheSame) {
  const std::string root = "<x:document xmlns:x=\"" + kMainUri + "\">";
  const std::string blocks =
      "<x:p><x:r><x:t>quick</x:t><x:tab/><x:t>brown</x:t></x:r></x:p><x:p><x:r><x:delText>gone</x:delText></x:r>"
      "</x:p>";
  EXPECT_EQ(BodyHits(blocks, "quick brown", root), 1);
  // Only t elements open text, so delText gives no hit even without a del element around it.
  EXPECT_EQ(BodyHits(blocks, "gone", root), 0);
}

TEST(DocxSearchFieldsTest, TextBoxStacksShareTheCountersOfThePass) {
  DocxSearchFields fields(nullptr, true);
  const auto counters = fields.Stack().Counters;
  ASSERT_NE(counters, nullptr);
  // Leaves one field open on the outer stack, which must be out of sight inside the text box and
  // back again after it.
  fields.Stack().Begin(false, false, std::nullopt);
  fields.EnterTextBox(4);
  EXPECT_TRUE(fields.Stack().Fields().empty());
  // Same object, not just equal numbers: sequence counting has to run on through a text box, while
  // the open fields do not.
  EXPECT_EQ(fields.Stack().Counters, counters);
  fields.Closed(5);  // not the text box's depth
  EXPECT_TRUE(fields.Stack().Fields().empty());
  fields.Closed(4);
  EXPECT_EQ(fields.Stack().Fields().size(), 1u);
  // Restoring nothing gives an empty stack that still counts, so a search can begin a run of
  // blocks without a saved state.
  fields.Restore(std::nullopt);
  EXPECT_TRUE(fields.Stack().Fields().empty());
  EXPECT_NE(fields.Stack().Counters, nullptr);
  EXPECT_EQ(DocxSearchFields(nullptr, false).Stack().Counters, nullptr);
}

}  // namespace
}  // namespace orv::viewer

/*
 * Builds small numbering parts as XML strings, loads them into the definitions model and compares
 * labels, level records and list ids with expected values. The string helpers nest from level to
 * list to whole part, and the namespace prefix picks the route: "w" is cut into slices and parsed
 * on demand, another prefix is parsed whole. Label checks run a list counter over (instance,
 * level) pairs in document order, so each expected label depends on the paragraphs before it. The
 * last tests turn to the counter itself: restarts, export and import of its state, its byte form
 * and deltas between two byte forms.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/errors.h"
#include "viewer/docx_html/docx_list_counter.h"
#include "viewer/docx_html/docx_numbering_definitions.h"

namespace orv::viewer::docx_html {
namespace {

const std::string kMain = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

// Copies the characters without a terminating zero, so offsets and lengths in the string are also
// those in the part.
std::vector<std::uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// A numbering part with the main namespace under `prefix`; "w" is the form the cutter slices.
std::string Part(const std::string& inner, const std::string& prefix = "w") {
  // The declaration uses double quotes and the exact main namespace because the cutter accepts no
  // other form of root.
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<" + prefix +
                    ":numbering xmlns:" + prefix + "=\"" + kMain +
                    "\" xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\">" + inner + "</" +
                    prefix + ":numbering>";
  // Needed for more than speed: the loops below search again from the position they just replaced,
  // so swapping "<w:" for "<w:" would find the same spot forever.
  if (prefix == "w") return xml;
  for (std::size_t at = 0; (at = xml.find("<w:", at)) != std::string::npos;) xml.replace(at, 3, "<" + prefix + ":");
  for (std::size_t at = 0; (at = xml.find("</w:", at)) != std::string::npos;) xml.replace(at, 4, "</" + prefix + ":");
  // Catches attributes, which follow a space. Literal text containing " w:" would be rewritten as
  // well, so inner strings must not use it for anything else.
  for (std::size_t at = 0; (at = xml.find(" w:", at)) != std::string::npos;) xml.replace(at, 3, " " + prefix + ":");
  return xml;
}

// Each level starts at 1 unless a test writes the w:lvl by hand. The extra markup goes after
// lvlText, and text is inserted unescaped, so it must already be valid inside an XML attribute.
std::string Lvl(int ilvl, const std::string& fmt, const std::string& text, const std::string& extra = "") {
  return "<w:lvl w:ilvl=\"" + std::to_string(ilvl) + "\"><w:start w:val=\"1\"/><w:numFmt w:val=\"" + fmt +
         "\"/><w:lvlText w:val=\"" + text + "\"/>" + extra + "</w:lvl>";
}

std::string Abstract(int id, const std::string& levels) {
  return "<w:abstractNum w:abstractNumId=\"" + std::to_string(id) + "\">" + levels + "</w:abstractNum>";
}

// An instance points at its abstract list by id. Several instances may name the same one, and they
// then share its counters, which many expected labels below rely on.
std::string Num(int id, int abstract, const std::string& overrides = "") {
  return "<w:num w:numId=\"" + std::to_string(id) + "\"><w:abstractNumId w:val=\"" + std::to_string(abstract) + "\"/>" +
         overrides + "</w:num>";
}

// Three different formats, so a placeholder filled from the wrong level or in the wrong format
// shows up in the label.
const std::string kOutline =
    Abstract(1, Lvl(0, "upperRoman", "%1.") + Lvl(1, "decimal", "%1.%2.") + Lvl(2, "lowerLetter", "%1.%2.%3."));

// One counter lives for the whole call, so counts carry over between the listed paragraphs, while
// a second call starts afresh. The definitions are taken by non-const reference because looking up
// an instance may parse its slice.
std::vector<std::string> Labels(DocxNumberingDefinitions& numbering,
                                const std::vector<std::pair<int, int>>& paragraphs) {
  DocxListCounter counter(numbering);
  std::vector<std::string> out;
  for (const auto& [num, level] : paragraphs) {
    const auto next = counter.NextWithDefinition(num, level);
    out.push_back(next.Found ? next.Label : "(none)");
  }
  return out;
}

// Instances 1 and 2 share abstract list 1, so after "I." the first paragraph of instance 2 is
// "II.". Instance 3 overrides the start and goes back to "I.", then "II.", and instance 1
// continues the same count with "III.". List 3 has lvlRestart 0 on level 1, so that level does not
// restart under a new parent: "1.1." is followed by "2.2.". Instance 6 names no abstract list and
// yields no label.
TEST(DocxNumberingTest, LabelsInDocumentOrderInBothModesAndPrefixes) {
  const std::string inner =
      kOutline + Abstract(2, Lvl(0, "bullet", "\xEF\x82\xB7") + Lvl(1, "bullet", "o") + Lvl(2, "hebrew1", "%3)")) +
      Abstract(3, Lvl(0, "decimal", "%1.") + Lvl(1, "decimal", "%1.%2.", "<w:lvlRestart w:val=\"0\"/>")) + Num(1, 1) +
      Num(2, 1) + Num(3, 1, "<w:lvlOverride w:ilvl=\"0\"><w:startOverride w:val=\"1\"/></w:lvlOverride>") + Num(4, 2) +
      Num(5, 3) + "<w:num w:numId=\"6\"/>";
  const std::vector<std::pair<int, int>> paragraphs = {{1, 0}, {1, 1}, {1, 1}, {2, 0}, {2, 2},  {3, 0},  {3, 0},
                                                       {1, 0}, {4, 0}, {4, 1}, {4, 2}, {4, 2},  {5, 0},  {5, 1},
                                                       {5, 0}, {5, 1}, {6, 0}, {0, 0}, {99, 0}, {1, 12}, {1, -3}};
  // The skipped level 1 of "II.1.a." counts as numbered at its start.
  const std::vector<std::string> expected = {
      "I.",        "I.1.", "I.2.", "II.", "II.1.a.", "I.",     "II.",    "III.",   "\xE2\x80\xA2", "o",  "\xD7\x90)",
      "\xD7\x91)", "1.",   "1.1.", "2.",  "2.2.",    "(none)", "(none)", "(none)", "(none)",       "IV."};
  for (const std::string& prefix : {std::string("w"), std::string("ns0")}) {
    SCOPED_TRACE(prefix);
    DocxNumberingDefinitions numbering(Bytes(Part(inner, prefix)), nullptr);
    // Only the "w" form can be cut. Both routes must then give the same labels, so a difference
    // points at slicing and not at formatting.
    EXPECT_EQ(numbering.IsWholePartMode(), prefix != "w");
    EXPECT_FALSE(numbering.IsEmpty());
    auto labels = Labels(numbering, paragraphs);
    // Level 8 of list 1 has no definition ("•"); the last paragraph is level 0 again.
    EXPECT_EQ(labels[19], "\xE2\x80\xA2");
    // Overwritten so that the whole vector can be compared at once; the table holds "(none)" in
    // this place.
    labels[19] = "(none)";
    EXPECT_EQ(labels, expected);
  }
}

// A bullet in a symbol font is the Unicode character the font draws, whether written on the private-use page or
// as the code itself; other bullets are their character, or "•" for a private-use one no table maps.
TEST(DocxNumberingTest, SymbolFontBullets) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"<w:rFonts w:ascii=\"Wingdings\" w:hAnsi=\"Wingdings\"/>\xEF\x82\xA7", "\xE2\x96\xAA"},   // F0A7 -> small square
      {"<w:rFonts w:ascii=\"Wingdings\"/>\xEF\x81\xB6", "\xE2\x9D\x96"},                          // F076 -> diamond
      {"<w:rFonts w:ascii=\"Wingdings\"/>\xEF\x83\xBC", "\xE2\x9C\x93"},                          // F0FC -> check
      {"<w:rFonts w:hAnsi=\"Wingdings\"/>\xEF\x83\x98", "\xE2\x9E\xA2"},                          // F0D8 -> arrowhead
      {"<w:rFonts w:ascii=\"Wingdings\"/>\xC2\xA7", "\xE2\x96\xAA"},                              // the code itself
      {"<w:rFonts w:ascii=\"Symbol\"/>\xEF\x80\xAD", "\xE2\x88\x92"},                             // the Symbol dash
      {"<w:rFonts w:ascii=\"Symbol\"/>\xEF\x83\xB0", "\xE2\x80\xA2"},                             // no entry
      {"<w:rFonts w:ascii=\"Courier New\"/>o", "o"},
      {"\xEF\x82\xA7", "\xE2\x80\xA2"},                                                          // no font
  };
  std::string levels, nums;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string& spec = cases[i].first;
    // Splits a case after its last '>': the font element goes into rPr and the rest is the bullet
    // text. A case without a tag splits at 0, which leaves rPr empty and tests a bullet with no
    // font.
    const std::size_t split = spec.rfind('>') == std::string::npos ? 0 : spec.rfind('>') + 1;
    const int id = static_cast<int>(i) + 1;
    levels += Abstract(id, Lvl(0, "bullet", spec.substr(split), "<w:rPr>" + spec.substr(0, split) + "</w:rPr>"));
    nums += Num(id, id);
  }
  DocxNumberingDefinitions numbering(Bytes(Part(levels + nums)), nullptr);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(Labels(numbering, {{static_cast<int>(i) + 1, 0}}), std::vector<std::string>{cases[i].second})
        << cases[i].first;
  }
}

// Covers defaults and odd markup: a level without lvlText gets "%3." at index 2, the Fallback
// branch of an AlternateContent supplies the format, and isLgl without a value counts as true.
TEST(DocxNumberingTest, LevelDefinitionsAndFormats) {
  const std::string inner =
      Abstract(1,
               "<w:lvl w:ilvl=\"2\"><w:numFmt w:val=\"upperLetter\"/></w:lvl>"
               "<w:lvl w:ilvl=\"3\"><mc:AlternateContent><mc:Choice Requires=\"w14\"><w:numFmt "
               "w:val=\"custom\"/></mc:Choice><mc:Fallback><w:numFmt w:val=\"lowerRoman\"/></mc:Fallback>"
               "</mc:AlternateContent><w:lvlText w:val=\"100%\"/></w:lvl>"
               "<w:lvl w:ilvl=\"4\"><w:lvlText w:val=\"%0-%5\"/><w:isLgl/><w:suff w:val=\"space\"/>"
               "<w:lvlJc w:val=\"end\"/><w:pPr><w:ind w:left=\"720\"/></w:pPr></w:lvl>") +
      Abstract(2, Lvl(0, "upperRoman", "%1.") + Lvl(1, "decimal", "%1.%2.", "<w:isLgl/>")) +
      Abstract(3, Lvl(0, "lowerLetter", "%1", "<w:start w:val=\"2000000000\"/>")) + Num(1, 1) + Num(2, 2) +
      Num(3, 3, "<w:lvlOverride><w:startOverride w:val=\"2000000000\"/></w:lvlOverride>");
  DocxNumberingDefinitions numbering(Bytes(Part(inner)), nullptr);
  ASSERT_EQ(numbering.AbstractIdOf(1), 1);
  const LevelDefinition* two = numbering.LevelOf(1, 1, 2);
  ASSERT_NE(two, nullptr);
  EXPECT_EQ(two->Text, "%3.");
  EXPECT_EQ(two->Format, "upperLetter");
  const LevelDefinition* three = numbering.LevelOf(1, 1, 3);
  EXPECT_EQ(three->Format, "lowerRoman");
  const LevelDefinition* four = numbering.LevelOf(1, 1, 4);
  EXPECT_TRUE(four->IsLegal);
  EXPECT_EQ(four->Suffix, "space");
  EXPECT_EQ(four->Justification, "end");
  ASSERT_NE(four->ParagraphProperties, nullptr);
  EXPECT_EQ(numbering.LevelOf(1, 1, 0), nullptr);
  // Compares addresses, not contents: the nine-level array is built once per pair of ids and the
  // same object is handed out again.
  EXPECT_EQ(&numbering.LevelsOf(1, 1), &numbering.LevelsOf(1, 1));

  // Index is the level, so %1 takes 3 and %5 takes 5. In "%0-%5" only %5 is a placeholder, since
  // they run from %1 to %9, and the result is "%0-5"; a lone '%' at the end of "100%" also stays
  // as written.
  const std::array<std::int32_t, 9> counters{3, 4, 0, 7, 5, 0, 0, 0, 0};
  EXPECT_EQ(numbering.FormatLabel(1, 1, 3, counters), "100%");
  EXPECT_EQ(numbering.FormatLabel(1, 1, 4, counters), "%0-5");
  EXPECT_EQ(numbering.FormatLabel(1, 1, 0, counters), "\xE2\x80\xA2");
  ASSERT_EQ(numbering.AbstractIdOf(2), 2);
  // Level 1 is legal, so the upperRoman parent is shown in digits, "3.4."; asked for on its own,
  // level 0 still gives "III.".
  EXPECT_EQ(numbering.FormatLabel(2, 2, 1, counters), "3.4.");
  EXPECT_EQ(numbering.FormatLabel(2, 2, 0, counters), "III.");
  // A huge start value is written in decimal rather than as millions of letters.
  EXPECT_EQ(Labels(numbering, {{3, 0}}), std::vector<std::string>{"2000000000"});
  // The override at the int32 limit neither wraps nor overflows.
  const std::string limit = Abstract(1, Lvl(0, "decimal", "%1")) +
                            Num(1, 1, "<w:lvlOverride><w:startOverride w:val=\"-2147483648\"/></w:lvlOverride>") +
                            Num(2, 1, "<w:lvlOverride><w:startOverride w:val=\"2147483647\"/></w:lvlOverride>");
  // These overrides carry no w:ilvl and act on level 0. From the lowest int32 the first label is
  // one above it, -2147483647; from the highest, the second paragraph repeats 2147483647 instead
  // of wrapping.
  DocxNumberingDefinitions limits(Bytes(Part(limit)), nullptr);
  EXPECT_EQ(Labels(limits, {{1, 0}, {2, 0}, {2, 0}}),
            (std::vector<std::string>{"-2147483647", "2147483647", "2147483647"}));
}

// Each placeholder shows what its own level shows: nothing for a level without a number, a bullet level's bullet,
// a zero-padded level's padding under legal numbering; a level without w:start counts from 0.
TEST(DocxNumberingTest, EachPlaceholderShowsItsOwnLevel) {
  const std::string no_start =
      "<w:lvl w:ilvl=\"0\"><w:numFmt w:val=\"decimal\"/><w:lvlText w:val=\"%1.\"/></w:lvl>"
      "<w:lvl w:ilvl=\"1\"><w:numFmt w:val=\"lowerLetter\"/><w:lvlText w:val=\"%1.%2)\"/></w:lvl>";
  // In the second case level 1 is a bullet whose text is ".", so "%1.%2.%3" becomes 1, dot, bullet
  // dot, dot, 1: "1...1". In the last case a letter level at count 0 has no letter, hence "1.)"
  // before "1.a)". The literal "1\xE2\x80\xA2" "1" is split because a hex escape would otherwise
  // take in the following digit.
  const struct {
    std::string Levels;
    std::vector<int> Paragraphs;  // levels of list 1
    std::vector<std::string> Expected;
  } cases[] = {
      {Lvl(0, "decimalZero", "%1") + Lvl(1, "none", "%1.%2"), {0, 1, 1}, {"01", "01.", "01."}},
      {Lvl(0, "decimal", "%1.") + Lvl(1, "bullet", ".") + Lvl(2, "decimal", "%1.%2.%3"), {0, 1, 2}, {"1.", ".", "1...1"}},
      {Lvl(0, "decimal", "%1.") + Lvl(1, "bullet", "\xEF\x82\xB7") + Lvl(2, "decimal", "%1%2%3"), {0, 2},
       {"1.", "1\xE2\x80\xA2" "1"}},
      {Lvl(0, "upperRoman", "Article %1") + Lvl(1, "decimalZero", "Section %1.%2", "<w:isLgl/>"), {0, 1, 1},
       {"Article I", "Section 1.01", "Section 1.02"}},
      {Lvl(0, "decimalZero", "%1") + Lvl(1, "none", "") + Lvl(2, "decimal", "%1.%2.%3", "<w:isLgl/>"), {0, 2},
       {"01", "01..1"}},
      {no_start, {0, 0, 1, 1, 0, 1}, {"0.", "1.", "1.)", "1.a)", "2.", "2.)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Levels);
    DocxNumberingDefinitions numbering(Bytes(Part(Abstract(1, c.Levels) + Num(1, 1))), nullptr);
    std::vector<std::pair<int, int>> paragraphs;
    for (const int level : c.Paragraphs) paragraphs.emplace_back(1, level);
    EXPECT_EQ(Labels(numbering, paragraphs), c.Expected);
  }
}

// Instance 8 uses list 9, whose style ListA resolves to instance 7 and so to list 3. List 10 links
// through Loop to instance 12, which uses list 10 again, so following the link must stop there.
TEST(DocxNumberingTest, StyleLinksDuplicatesAndFallbacks) {
  const std::string inner = Abstract(3, Lvl(0, "decimal", "%1)")) +
                            "<w:abstractNum w:abstractNumId=\"9\"><w:numStyleLink w:val=\"ListA\"/></w:abstractNum>" +
                            "<w:abstractNum w:abstractNumId=\"10\"><w:numStyleLink w:val=\"Loop\"/></w:abstractNum>" +
                            Num(7, 3) + Num(8, 9) + Num(11, 10) + Num(12, 10) + Num(5, 3) + Num(5, 10) +
                            "<w:num w:numId =\"20\"><w:abstractNumId w:val=\"3\"/></w:num>";
  // Stands in for the styles part: a style id gives an instance id, not an abstract list id, and
  // -1 means the style has no numbering.
  const auto resolver = [](std::string_view style) { return style == "ListA" ? 7 : style == "Loop" ? 12 : -1; };
  DocxNumberingDefinitions sliced(Bytes(Part(inner)), resolver);
  DocxNumberingDefinitions whole(Bytes(Part(inner, "x")), resolver);
  EXPECT_FALSE(sliced.IsWholePartMode());
  EXPECT_EQ(sliced.AbstractIdOf(8), 3);
  EXPECT_EQ(whole.AbstractIdOf(8), 3);
  EXPECT_EQ(sliced.AbstractIdOf(11), 10);  // the link leads back to list 10
  EXPECT_EQ(sliced.AbstractIdOf(5), 10);   // the later w:num wins
  EXPECT_EQ(whole.AbstractIdOf(5), 10);
  EXPECT_FALSE(sliced.AbstractIdOf(20));  // a space before '=' is not found by the cutter
  EXPECT_EQ(whole.AbstractIdOf(20), 3);

  // A slice that does not parse switches to the whole part for good, which keeps what it can read.
  const std::string broken =
      Abstract(3, Lvl(0, "decimal", "%1.")) + Num(1, 3) + "<w:num w:numId=\"2\"><w:bad a=1/></w:num>";
  DocxNumberingDefinitions recovering(Bytes(Part(broken)), nullptr);
  // This call has to come first: the cut itself succeeds, and the unquoted attribute is met only
  // when the slice of instance 2 is parsed. Instance 1 is then answered from the whole part.
  EXPECT_FALSE(recovering.AbstractIdOf(2));
  EXPECT_TRUE(recovering.IsWholePartMode());
  EXPECT_EQ(recovering.AbstractIdOf(1), 3);

  DocxNumberingDefinitions none(std::nullopt, nullptr);
  EXPECT_TRUE(none.IsEmpty());
  EXPECT_FALSE(none.AbstractIdOf(1));
  // The reference names U+0001, which XML 1.0 does not allow; the label must come out without that
  // character.
  DocxNumberingDefinitions separators(Bytes(Part(Abstract(1, Lvl(0, "decimal", "%1&#1;")) + Num(1, 1))), nullptr);
  EXPECT_EQ(Labels(separators, {{1, 0}}).front().find('\x01'), std::string::npos);
}

// Elements inside a CDATA section are text, so instance 5 must not appear among the slices, and a
// self-closed abstractNum with single-quoted id is still cut. Its slice covers the entire element:
// "<w:abstractNum w:abstractNumId='1'/>" is 36 bytes.
TEST(DocxNumberingTest, CutterSlicesAndRefusals) {
  const std::string inner =
      "<!-- c --><w:num w:numId=\"4\"><w:abstractNumId w:val=\"1\"/></w:num>"
      "<w:abstractNum w:abstractNumId='1'/><w:numPicBullet w:numPicBulletId=\"0\"><w:pict/>"
      "</w:numPicBullet><![CDATA[<w:num w:numId=\"5\">]]>";
  auto bytes = Bytes(Part(inner));
  // On success the bytes move into the slices, so the local vector must not be read afterwards;
  // slice texts are taken through BytesOf.
  const auto slices = DocxNumberingPartSlices::TryCut(bytes);
  ASSERT_TRUE(slices);
  ASSERT_EQ(slices->NumSlices().size(), 1u);
  const auto& slice = slices->NumSlices().at(4).front();
  const auto text = slices->BytesOf(slice);
  EXPECT_EQ(std::string(text.begin(), text.end()), "<w:num w:numId=\"4\"><w:abstractNumId w:val=\"1\"/></w:num>");
  EXPECT_EQ(slices->AbstractNumSlices().at(1).front().Length, 36);
  for (const std::string& refused :
       {Part(inner, "x"), std::string("<!DOCTYPE x><w:numbering xmlns:w=\"") + kMain + "\"/>",
        std::string("<w:numbering xmlns:w='") + kMain + "'></w:numbering>", Part(inner).substr(0, 200),
        std::string("<w:numbering xmlns:w=\"") + kMain + "\"/>"}) {
    // Each candidate breaks one condition on the root: prefix, DOCTYPE, quote style, an end inside
    // the start tag (200 bytes stop within the second namespace), or a self-closed root.
    auto b = Bytes(refused);
    EXPECT_FALSE(DocxNumberingPartSlices::TryCut(b)) << refused;
    EXPECT_EQ(b.size(), refused.size());  // a refused cut leaves the bytes
  }
}

TEST(DocxListCounterTest, RestartsOverridesAndContext) {
  const std::string inner =
      Abstract(1, Lvl(0, "decimal", "%1.") + Lvl(1, "decimal", "%1.%2.") + Lvl(2, "decimal", "%1.%2.%3.")) +
      Abstract(2, "<w:lvl w:ilvl=\"0\"><w:start w:val=\"0\"/></w:lvl>") + Num(1, 1) +
      Num(3, 1, "<w:lvlOverride w:ilvl=\"0\"><w:startOverride w:val=\"1\"/></w:lvlOverride>") + Num(2, 2);
  DocxNumberingDefinitions numbering(Bytes(Part(inner)), nullptr);
  DocxListCounter counter(numbering);
  EXPECT_TRUE(counter.ContextOf(1, 0).empty());
  EXPECT_EQ(counter.NextWithDefinition(1, 0).Label, "1.");
  EXPECT_EQ(counter.NextWithDefinition(1, 1).Label, "1.1.");
  EXPECT_EQ(counter.NextWithDefinition(1, 2).Label, "1.1.1.");
  const std::vector<std::string> context = counter.ContextOf(1, 2);
  // The second entry ends with the last label, after a \x02 separator. The literal is split so
  // that the digit following the escape is not read as part of it.
  EXPECT_EQ(context, (std::vector<std::string>{"#1",
                                               "2\x02"
                                               "1.1.1."}));
  EXPECT_EQ(counter.NextWithDefinition(1, 0).Label, "2.");
  EXPECT_EQ(counter.NextWithDefinition(1, 1).Label, "2.1.");
  // Instance 3 shares list 1, and its start override applies only on its first use: it sets the
  // count to 1, instance 1 goes on with "2.", and the next paragraph of instance 3 is "3." rather
  // than "1." again.
  EXPECT_EQ(counter.NextWithDefinition(3, 0).Label, "1.");
  EXPECT_EQ(counter.NextWithDefinition(1, 0).Label, "2.");
  EXPECT_EQ(counter.NextWithDefinition(3, 0).Label, "3.");

  DocxListCounter zero(numbering);
  EXPECT_EQ(zero.NextWithDefinition(1, 0).Label, "1.");
  // List 2 has only w:start 0, so the default decimal format and "%1." text apply and the first
  // label is "0.".
  EXPECT_EQ(zero.NextWithDefinition(2, 0).Label, "0.");
  const auto state = zero.ExportState();
  zero.NextWithDefinition(3, 0);
  DocxListCounter restored(numbering);
  restored.ImportState(state);
  EXPECT_EQ(restored.NextWithDefinition(1, 0).Label, "2.");
  EXPECT_EQ(restored.CurrentState().Lists.at(1)[1], 0);  // level 1 reset to its start minus one
}

// Numbers are zigzag varints except the counts: one list, id 3 as 0x06, counter 2 as 0x04, eight
// zero counters, then one override with instance 5 as 0x0A and level 0. An empty state takes no
// bytes at all.
TEST(DocxListCounterTest, ByteFormAndDeltas) {
  DocxListCounter::State state;
  state.Lists[3] = {2, 0, 0, 0, 0, 0, 0, 0, 0};
  state.Overrides.emplace(5, 0);
  EXPECT_EQ(DocxListCounter::Serialize(state),
            (std::vector<std::uint8_t>{0x01, 0x06, 0x04, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x0A, 0x00}));
  EXPECT_TRUE(DocxListCounter::Serialize({}).empty());
  EXPECT_EQ(DocxListCounter::Parse({}), DocxListCounter::State{});
  // A count of 2^31 reads as negative: no records.
  EXPECT_EQ(DocxListCounter::Parse(std::vector<std::uint8_t>{0x80, 0x80, 0x80, 0x80, 0x08, 0x00}),
            DocxListCounter::State{});
  // One list with id 3 is announced, but its first counter is a byte with the continuation bit set
  // and nothing after it, which must throw instead of giving a partial state.
  EXPECT_THROW(DocxListCounter::Parse(std::vector<std::uint8_t>{0x01, 0x06, 0x80}), base::EndOfDataError);

  // The fixed seed repeats the same states on each run of a build, so a failing round can be
  // reproduced.
  std::mt19937 random(39);
  const auto random_state = [&] {
    DocxListCounter::State s;
    const int lists = static_cast<int>(random() % 5);
    for (int i = 0; i < lists; ++i) {
      // Ids run from -2 to 4, which brings in negative keys and makes two states often share a
      // list. Counters span the full int32 range, so long varints and negative values occur.
      auto& counters = s.Lists[static_cast<std::int32_t>(random() % 7) - 2];
      for (auto& c : counters) c = static_cast<std::int32_t>(random());
    }
    for (int i = static_cast<int>(random() % 4); i > 0; --i) {
      s.Overrides.emplace(static_cast<std::int32_t>(random()), static_cast<std::int32_t>(random() % 9));
    }
    return s;
  };
  for (int round = 0; round < 200; ++round) {
    DocxListCounter::State previous = random_state(), current = previous;
    const DocxListCounter::State more = random_state();
    // Existing lists get new counters and new ones are added, while overrides are merged in;
    // nothing is removed, so current always extends previous.
    for (const auto& [id, counters] : more.Lists) current.Lists[id] = counters;
    current.Overrides.insert(more.Overrides.begin(), more.Overrides.end());
    const auto before = DocxListCounter::Serialize(previous), after = DocxListCounter::Serialize(current);
    const auto delta = DocxListCounter::DeltaState(before, after);
    // The round trip must match byte for byte. Equal inputs give an empty delta, and applying an
    // empty delta returns the input unchanged.
    EXPECT_EQ(DocxListCounter::ApplyDelta(before, delta), after);
    EXPECT_TRUE(DocxListCounter::DeltaState(after, after).empty());
    EXPECT_EQ(DocxListCounter::ApplyDelta(after, {}), after);
  }
}

}  // namespace
}  // namespace orv::viewer::docx_html

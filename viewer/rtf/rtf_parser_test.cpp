/*
 * Feeds small RTF strings to RtfParser and compares what a recording sink received, one line of
 * text per event, with a literal list. Tests that care only about events or collected tables go
 * through Events. Those that ask about the parser's own state, such as cells, snapshots and
 * pauses, build the parser themselves, because the one in Events is gone when it returns. The
 * parser holds references to its sink and tables, so both are declared before it and outlive it.
 * Hooks set as after_event run in the middle of a parse, which is how the later tests take
 * snapshots and request stops at an exact event.
 */
#include "viewer/rtf/rtf_parser.h"

#include <gtest/gtest.h>

#include "base/errors.h"
#include "testing/rtf/rtf_memory_stream.h"
#include "testing/rtf/rtf_recording_sink.h"
#include "testing/rtf/rtf_test_writer.h"
#include "viewer/rtf/rtf_list_numbering.h"

namespace orv::viewer {
namespace {

using testing::RtfMemoryStream;
using testing::RtfRecordingSink;

// The events of a whole parse, GroupClosed and TakeStart left out unless `all`.
std::string Events(std::string_view rtf, bool all = false, RtfRecordingSink* sink_in = nullptr,
                   RtfDocumentTables* tables_in = nullptr, bool collect = true) {
  // The local sink and tables serve callers that pass none. A caller that wants to look at the
  // tables, the tracker or the raw events afterwards passes its own, which keep their contents
  // after the parser is destroyed.
  RtfRecordingSink local;
  RtfRecordingSink& sink = sink_in != nullptr ? *sink_in : local;
  RtfDocumentTables local_tables;
  RtfDocumentTables& tables = tables_in != nullptr ? *tables_in : local_tables;
  RtfParser parser(sink, tables, collect);
  RtfMemoryStream stream(rtf);
  parser.Run(stream, 0, stream.Length());
  std::string out;
  for (const auto& e : sink.events) {
    // Only the returned text is filtered. sink.events still holds the dropped lines, so a caller
    // with its own sink can count GroupClosed there.
    if (!all && (e.starts_with("GroupClosed") || e.starts_with("TakeStart"))) continue;
    out += e;
    out.push_back('\n');
  }
  return out;
}

TEST(RtfParserTest, EventStreams) {
  const struct {
    const char* rtf;
    const char* events;
  } cases[] = {
      {R"({\rtf1 a\u1488?b})", "Text a\nText \\u05D0\nText b\n"},
      {R"({\rtf1\uc0 a\u1488?b})", "Text a\nText \\u05D0\nText ?b\n"},
      {R"({\rtf1 {\u1488}?})", "Text \\u05D0\nText ?\n"},
      {R"({\rtf1 \u1488\'e0x})", "Text \\u05D0\nText x\n"},
      {R"({\rtf1 \uc2\u1488\par ?x})", "Text \\u05D0\nText x\n"},
      {"{\\rtf1 \\u1488\\bin5 {}}}}z}", "Text \\u05D0\nText z\n"},
      {R"({\rtf1\uc0 \u-4064 \u70000 })", "Text \\uF020\nText \\u1170\n"},
      {R"({\rtf1\ansi\ansicpg1255 \'e0\'e1})", "Text \\u05D0\\u05D1\n"},
      {R"({\rtf1 {\*\unknownword text}x{\unknownword y}})", "Text x\nText y\n"},
      {R"({\rtf1 Hello\par})", "Text Hello\nParagraphEnd\n"},
      {R"({\rtf1 a\sect b\line c\page\column})",
       "Text a\nParagraphEnd section\nText b\nBreak line\nText c\nBreak page\nBreak column\n"},
      {R"({\rtf1 {\footnote\ftnalt text}})", "FootnoteStart\nText text\nFootnoteEnd endnote\n"},
      {R"({\rtf1 {\footnote a{\footnote b}}})", "FootnoteStart\nText a\nFootnoteEnd\n"},
      {R"({\rtf1 {\field{\*\fldinst PAGE }{\fldrslt 3}}})",
       "FieldStart 1\nFieldInstruction PAGE \nFieldResultStart\nText 3\n"},
      {R"({\rtf1 {\*\fldinst X\par Y}})", "ParagraphEnd\nFieldInstruction XY\n"},
      {R"({\rtf1 {\*\bkmkstart  intro }{\*\bkmkend intro}{\*\bkmkstart }})",
       "BookmarkStart intro\nBookmarkEnd intro\n"},
      {R"({\rtf1 \~\-\_\\\{\}\|\:})", "Text \\u00A0\nText \\u00AD\nText \\u2011\nText \\u005C\nText {\nText }\n"},
      {"{\\rtf1 a\\\r\nb\\\nc}", "Text a\nParagraphEnd\nText b\nParagraphEnd\nText c\n"},
      {R"({\rtf1 \tab\emdash\bullet\lquote\rdblquote\zwj\rtlmark})",
       "Text \\u0009\nText \\u2014\nText \\u2022\nText \\u2018\nText \\u201D\nText \\u200D\nText \\u200F\n"},
      {R"({\rtf1 {\listtext 1.\tab}x})", "ListTextStart\nText 1.\nText \\u0009\nListTextEnd\nText x\n"},
      {R"({\rtf1 {\object{\objdata 0102}}{\mmath x}{\pict\wmetafile8 0102}})",
       "Embedded 1\nEmbedded 2\nEmbedded 0\n"},
      {R"({\rtf1 a\bin3 {}}b})", "Text a\nText b\n"},
      {R"({\rtf1 \paperw12240\margl1800\sectd\margr\pgwsxn11000})",
       "PageSetup 58 12240\nPageSetup 59 1800\nPageSetup 62 0\nPageSetup 63 11000\n"},
      {R"({\rtf1 {\upr{\*\ud{ab}}{cd}}})", "Text ab\n"},
      {R"({\rtf1 x\chftn y})", "Text x\nFootnoteMark\nText y\n"},
      {R"({\rtf1 \'e0\'zz\'1}x)", "Text \\u00E0z\\u0001\n"},
      {R"(}{\rtf1 a}b)", "Text a\n"},
      {R"({\rtf1 a\)", "Text a\n"},
  };
  // Each row gets a fresh parser, sink and tables, so no code page or open group leaks into the
  // next one. The RTF is printed on a mismatch because the events alone do not tell which row
  // failed.
  for (const auto& c : cases) EXPECT_EQ(Events(c.rtf), c.events) << c.rtf;
}

TEST(RtfParserTest, MacintoshPagesDecode) {
  // One byte may decode to two characters: \'81 on page 10005 gives U+05F2 U+05B7. In the Japanese
  // row the lead byte \'88 is an escape and its trail 0x9F a raw byte, so a pending half character
  // has to survive the change of notation. The last row guards against narrowing: 75541 - 65536 =
  // 10005, so a page number cut to 16 bits would be read as Mac Hebrew instead of giving U+FFFD.
  const struct {
    const char* rtf;
    const char* events;
  } cases[] = {
      // The document's page, after \mac.
      {R"({\rtf1\mac\ansicpg10005 \'e0\'f9\'81})", "Text \\u05D0\\u05E9\\u05F2\\u05B7\n"},
      {R"({\rtf1\mac\ansicpg10004 \'c7\'e4})", "Text \\u0627\\u0644\n"},
      // Japanese: a lead byte written as an escape keeps its plain trail byte.
      {"{\\rtf1\\mac\\ansicpg10001 \\'82\\'a0\\'88\x9f}", "Text \\u3042\\u4E9C\n"},
      // Fonts whose charset names the Mac pages.
      {R"({\rtf1\ansi{\fonttbl{\f1\fcharset83 Hebrew;}{\f2\fcharset84 Arabic;}}{\f1\'e0}{\f2\'c7}})",
       "Text \\u05D0\nText \\u0627\n"},
      // An unknown page is not read as another, also when its number passes 16 bits.
      {R"({\rtf1\ansicpg99999 a\'e0})", "Text a\\uFFFD\n"},
      {R"({\rtf1\ansicpg75541 \'e0})", "Text \\uFFFD\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(Events(c.rtf), c.events) << c.rtf;
}

TEST(RtfParserTest, GroupEventsAndTakeStart) {
  // The number in GroupClosed is the depth that remains: closing the font entry leaves 1, closing
  // the font table leaves 0, and the document group leaves -1. A field's instruction is reported
  // before the GroupClosed of the group that held it, so a sink has the whole instruction when it
  // sees the close.
  EXPECT_EQ(Events(R"({\rtf1{\fonttbl{\f0 A;}}{\field{\*\fldinst PAGE}{\fldrslt 3}}})", true),
            "TakeStart 1\nGroupClosed 1\nGroupClosed 0\nFieldStart 1\nFieldInstruction PAGE\nGroupClosed 1\n"
            "FieldResultStart\nText 3\nGroupClosed 1\nGroupClosed 0\nGroupClosed -1\n");
}

TEST(RtfParserTest, DeepGroupsAreSkippedButStillClose) {
  std::string rtf;
  // The groups sit at depths 0 to 201. Depth 200 equals kMaxInterpretedDepth and is still read,
  // which gives 201 texts; only the group at depth 201, holding "deep", is passed over.
  for (int i = 0; i < 202; ++i) rtf += i == 201 ? "{deep" : "{x";
  for (int i = 0; i < 202; ++i) rtf += "}";
  RtfRecordingSink sink;
  Events(rtf, true, &sink);
  int texts = 0, closes = 0;
  for (const auto& e : sink.events) {
    if (e == "Text deep") ADD_FAILURE() << "the innermost group was read";
    texts += e == "Text x";
    closes += e.starts_with("GroupClosed");
  }
  EXPECT_EQ(texts, 201);
  // The skipped group reports its close too, so a sink that pairs closes with depths stays in
  // step.
  EXPECT_EQ(closes, 202);
}

TEST(RtfParserTest, CodePageChangeFlushesAndCountingSinkGetsBytes) {
  RtfDocumentTables tables;
  // The same byte 0xE0 means U+00E0 on the default page and U+05D0 in font 1, whose charset 177
  // selects page 1255. Text gathered before the font change must be handed on first, or it would
  // be decoded with the wrong page.
  EXPECT_EQ(Events(R"({\rtf1{\fonttbl{\f1\fcharset177 D;}}\'e0{\f1\'e0\'e1}})", false, nullptr, &tables),
            "Text \\u00E0\nText \\u05D0\\u05D1\n");
  RtfRecordingSink counting;
  counting.wants_text = false;
  EXPECT_EQ(Events(R"({\rtf1 abc\'e0\'e1\u1488?{\shp{\*\shpinst{\sp{\sn gtextUNICODE}{\sv Hi}}}}})", false,
                   &counting),
            "TextLength 5\nTextLength 1\nShapeStart\nTextBoxStart\nTextLength 2\nTextBoxEnd\nShapeEnd type -1 "
            "children 0\n");
}

TEST(RtfParserTest, HeaderTablesAreCollected) {
  // Passed to Events so that the tables can be examined after the parse. The input mixes regular
  // entries with duplicates, unknown values and unterminated text, and the checks below state
  // which of them win.
  RtfDocumentTables t;
  Events(R"({\rtf1\ansi\ansicpg1255\deff0{\fonttbl{\f0\fcharset177 David;}{\f0\fcharset0 Arial;})"
         R"({\f1\fcharset204 Arial Cyr;}{\f2\fcharset0\cpg1255 X;}{\f3\fcharset1 Y;}{\f4\fcharset100 Z;}{\f5 NoSemi}})"
         R"({\colortbl;\red255\green0\blue0;\red0\green128\blue0;\red300;\red0;})"
         R"({\stylesheet{\s1 heading 1;}{\*\cs10 Default Paragraph Font;}{\s2\outlinelevel3 Body;}{\s3 Heading 10;}})"
         R"({\*\listtable{\list\listid7{\listlevel\levelnfc4\levelstartat3{\leveltext\'02\'00.;}{\levelnumbers\'01\'03;}})"
         R"({\listlevel{\leveltext\'05ab;}}})})"
         R"({\*\listoverridetable{\listoverride\listid7\ls1{\lfolevel\listoverridestartat{\listlevel\levelstartat9}}})"
         R"({\listoverride\listid7\ls0}})"
         R"(\ftnnruc\aftnstart4\rtldoc text})",
         false, nullptr, &t);
  ASSERT_NE(t.Fonts.Find(0), nullptr);
  // Font 0 is defined twice and the first definition stays, so the later Arial entry changes
  // neither the name nor the page.
  EXPECT_EQ(t.Fonts.Find(0)->Name, "David");
  EXPECT_EQ(t.Fonts.Find(0)->CodePage, 1255);
  EXPECT_EQ(t.Fonts.Find(1)->Name, "Arial");
  EXPECT_EQ(t.Fonts.Find(1)->CodePage, 1251);
  // \cpg1255 takes precedence over the page that \fcharset0 would give.
  EXPECT_EQ(t.Fonts.Find(2)->CodePage, 1255);
  EXPECT_EQ(t.Fonts.Find(3)->CodePage, 1255);  // the ANSI page
  // Charset 100 has no known page, which the entry records as -1. CodePageOfFont never passes that
  // on here but answers with the fallback 1255, so decoding still has a page to use.
  EXPECT_EQ(t.Fonts.Find(4)->CodePage, -1);
  EXPECT_EQ(t.CodePageOfFont(4), 1255);
  ASSERT_NE(t.Fonts.Find(5), nullptr);
  // The entry has no closing semicolon; the end of its group is enough to store it.
  EXPECT_EQ(t.Fonts.Find(5)->Name, "NoSemi");
  // An entry without components is nullopt, while \red0 is an explicit black. Components keep
  // their low eight bits: 300 - 256 = 44, which is 2C.
  EXPECT_EQ(t.Colors, (std::vector<std::optional<std::string>>{std::nullopt, "FF0000", "008000", "2C0000",
                                                               "000000"}));
  EXPECT_EQ(t.Styles.size(), 3u);
  EXPECT_EQ(t.Styles.Find(1)->Name, "heading 1");
  // Style 1 has no \outlinelevel and gets level 0 from its name "heading 1". Style 2 states its
  // level, and "Heading 10" must not be taken for a heading 1 with a trailing digit, so it yields
  // -1.
  EXPECT_EQ(t.OutlineLevelOfStyle(1), 0);
  EXPECT_EQ(t.OutlineLevelOfStyle(2), 3);
  EXPECT_EQ(t.OutlineLevelOfStyle(3), -1);
  // The \*\cs10 entry is a character style and is left out, which also explains the count of
  // three.
  EXPECT_FALSE(t.Styles.Contains(10));
  ASSERT_NE(t.Lists.Find(7), nullptr);
  const auto& levels = t.Lists.Find(7)->Levels;
  // An ASSERT, since the lines after it index both levels and would read out of bounds if one were
  // absent.
  ASSERT_EQ(levels.size(), 2u);
  // The first byte of \leveltext is its length: \'02 announces two characters, the placeholder 0
  // and the dot. The explicit length 2 is needed here because the embedded null would otherwise
  // end the literal. The second level announces five but the text ends after "ab", and just those
  // two are kept.
  EXPECT_EQ(levels[0].Text, std::u16string(u"\u0000.", 2));
  EXPECT_EQ(levels[0].Numbers, (std::vector<std::uint8_t>{1, 3}));
  EXPECT_EQ(levels[0].NumberFormat, 4);
  EXPECT_EQ(levels[0].StartAt, 3);
  EXPECT_EQ(levels[1].Text, u"ab");
  // The override with \ls0 is dropped, leaving one entry. In StartAts the key is the level index
  // and the value its start, hence {0, 9}.
  EXPECT_EQ(t.Overrides.size(), 1u);
  ASSERT_NE(t.Overrides.Find(1), nullptr);
  EXPECT_EQ(t.Overrides.Find(1)->ListId, 7);
  EXPECT_EQ(t.Overrides.Find(1)->StartAts, (std::map<std::int32_t, std::int32_t>{{0, 9}}));
  EXPECT_EQ(t.AnsiCodePage, 1255);
  EXPECT_EQ(t.DefaultFont, 0);
  EXPECT_EQ(t.FootnoteNumbering, "upperRoman");
  EXPECT_EQ(t.EndnoteStart, 4);
  EXPECT_TRUE(t.RightToLeft);
}

TEST(RtfParserTest, RightToLeftRunsUseTheFontsPage) {
  RtfRecordingSink sink;
  sink.show_format = true;
  RtfDocumentTables t;
  // After \rtlch the words \f2 and \fs28 leave the reported font and size alone, which stay at -1
  // and 20. The byte is nevertheless decoded with font 2's page 1255, so the page comes from the
  // right-to-left font.
  EXPECT_EQ(Events(R"({\rtf1{\fonttbl{\f2\fcharset177 David;}}\fs20{\rtlch\f2\fs28 \'e0}})", false, &sink, &t),
            "Text \\u05D0 [f-1 fs20 cp1255]\n");
}

TEST(RtfParserTest, RowDefinitionAndCells) {
  std::string rtf = R"({\rtf1\trowd\trleft-100\trqc\clcbpat2\cellx100)";
  // Together with \cellx100 this makes 70 cells, six more than kMaxCells; the surplus ones are
  // ignored rather than replacing earlier ones.
  for (int i = 0; i < 69; ++i) rtf += "\\cellx" + std::to_string(200 + i);
  rtf += R"( a\cell\row {\*\nesttableprops\trowd\cellx5\nestrow})";
  RtfRecordingSink sink;
  RtfDocumentTables tables;
  RtfParser parser(sink, tables, true);
  RtfMemoryStream stream(rtf);
  parser.Run(stream, 0, stream.Length());
  EXPECT_EQ(parser.CellBoundaries().size(), 64u);
  // \clcbpat applies to the next \cellx only: the first cell gets 2 and the second starts again
  // from 0.
  EXPECT_EQ(parser.CellShading()[0], 2);
  EXPECT_EQ(parser.CellShading()[1], 0);
  // The nested row had its own \trowd and \cellx5. That the outer left edge and the 64 boundaries
  // are still there shows that the outer definition comes back when the \nesttableprops group
  // closes.
  EXPECT_EQ(parser.RowLeft(), -100);
  EXPECT_EQ(parser.RowAlignment(), 1);
  EXPECT_EQ(sink.Joined().find("Text a\nCellEnd\nRowEnd\n") != std::string::npos, true) << sink.Joined();
  EXPECT_NE(sink.Joined().find("RowEnd nested"), std::string::npos);
}

TEST(RtfParserTest, FormFieldsReachTheTracker) {
  const auto check_box = [](bool checked) {
    WordFormFieldState s;
    s.IsCheckBox = true;
    s.IsChecked = checked;
    return s;
  };
  WordFormFieldState drop_down;
  drop_down.Entries = {"one", "two"};
  drop_down.Selected = 1;
  WordFormFieldState text_field;
  text_field.Text = "Name";
  // \ffres decides if it is given, and \ffdefres otherwise. The value 25, which is also the
  // parser's initial result, does not count as an answer: \ffres25\ffdefres0 is unchecked through
  // its default, while \ffres0\ffdefres1 is unchecked by its own result. Drop-down results are
  // indexes from zero, so \ffres1 selects "two".
  const struct {
    const char* form;
    WordFormFieldState state;
  } cases[] = {
      {R"({\*\formfield{\fftype1\ffdefres1}})", check_box(true)},
      {R"({\*\formfield{\fftype1\ffres25\ffdefres0}})", check_box(false)},
      {R"({\*\formfield{\fftype1\ffres0\ffdefres1}})", check_box(false)},
      {R"({\*\formfield{\fftype2\ffres1{\*\ffl one}{\*\ffl two}}})", drop_down},
      {R"({\*\formfield{\fftype0{\*\ffdeftext Name}}})", text_field},
  };
  for (const auto& c : cases) {
    RtfRecordingSink sink;
    sink.tracker = std::make_unique<RtfFieldTracker>(nullptr, false);
    Events(std::string(R"({\rtf1 {\field{\*\fldinst FORMTEXT )") + c.form + "}{\\fldrslt x}}}", false, &sink);
    // The field has closed by now; check through a parse that stops inside the result instead.
    RtfRecordingSink open;
    open.tracker = std::make_unique<RtfFieldTracker>(nullptr, false);
    // The added brace closes only the \fldinst group. The input ends with the \field group still
    // open, so the tracker keeps the field as its innermost one and its form state can be read.
    Events(std::string(R"({\rtf1 {\field{\*\fldinst FORMTEXT )") + c.form + "}", false, &open);
    ASSERT_NE(open.tracker->Innermost(), nullptr) << c.form;
    EXPECT_EQ(open.tracker->Innermost()->FormState, c.state) << c.form;
  }
}

TEST(RtfParserTest, PicturesForASinkThatReadsThem) {
  RtfRecordingSink sink;
  sink.reads_pictures = true;
  sink.wants_picture_data = true;
  // The size is the goal times the scale: 1440 × 50% = 720, and 100 unscaled. White space between
  // hex digits is skipped and the odd last digit dropped, so 89 50 4e 47 a gives 4 bytes. In the
  // second picture the \blipuid digits do not count, \bin3 takes "}}0" raw, and the hex pair ab
  // brings the total to 4.
  EXPECT_EQ(Events("{\\rtf1 {\\pict\\pngblip\\picwgoal1440\\picscalex50\\pichgoal100 89 50\r\n4e47a}x"
                   "{\\pict\\wmetafile8 {\\*\\blipuid 00}\\bin3 }}0ab}y}",
                   false, &sink),
            "Picture 720x100 '.png' 4 bytes\nText x\nPicture 0x0 '' 4 bytes\nText y\n");
  RtfRecordingSink shapes;
  shapes.reads_pictures = true;
  // A picture inside the pib property belongs to the shape, so no Picture event appears. A \par in
  // shape text arrives as ShapeTextBreak, which keeps it from ending a body paragraph.
  EXPECT_EQ(Events(R"({\rtf1 {\shp{\*\shpinst\shpleft10{\sp{\sn shapeType}{\sv 202}}{\sp{\sn pib}{\sv )"
                   R"({\pict\jpegblip ffd8}}}{\shptxt in\par box}}}z})",
                   false, &shapes),
            "ShapeStart\nTextBoxStart\nText in\nShapeTextBreak par\nText box\nTextBoxEnd\nShapeEnd type 202 "
            "children 0\nText z\n");
  // Only the outermost shape is reported; members of a \shpgrp show up as its child count. The
  // next check nests a \shp directly in another \shp, which does not count as a child.
  EXPECT_EQ(Events(R"({\rtf1 {\shpgrp{\*\shpinst{\shp{\*\shpinst}}{\shp{\*\shpinst}}}}})"),
            "ShapeStart\nShapeEnd type -1 children 2\n");
  EXPECT_EQ(Events(R"({\rtf1 {\shp{\*\shpinst{\shp{\*\shpinst}}}}})"), "ShapeStart\nShapeEnd type -1 children 0\n");
  // The first gtextUNICODE string opens a text box and is emitted; a second one in the same shape
  // adds nothing.
  EXPECT_EQ(Events(R"({\rtf1 {\shp{\*\shpinst{\sp{\sn gtextUNICODE}{\sv Hello}}{\sp{\sn gtextUNICODE}{\sv Again}}}}})"),
            "ShapeStart\nTextBoxStart\nText Hello\nTextBoxEnd\nShapeEnd type -1 children 0\n");
}

TEST(RtfParserTest, ShapeTextKeepsTheBodyRowDefinition) {
  RtfRecordingSink sink;
  RtfDocumentTables tables;
  RtfParser parser(sink, tables, false);
  // The text box starts its own row with \trowd\cellx5 while the body's row is still in use. If
  // the definition were shared, the body's next \row would find one cell at 5 instead of 100 and
  // 200.
  RtfMemoryStream stream(R"({\rtf1\trowd\cellx100\cellx200 {\shp{\*\shpinst{\shptxt\trowd\cellx5 t}}}})");
  parser.Run(stream, 0, stream.Length());
  EXPECT_EQ(parser.CellBoundaries(), (std::vector<std::int32_t>{100, 200}));
}

TEST(RtfParserTest, SnapshotLayoutAndSize) {
  RtfRecordingSink sink;
  RtfDocumentTables tables;
  RtfParser parser(sink, tables, false);
  // The three groups are left open on purpose, so the parser ends at depth 2 with a stack worth
  // saving.
  RtfMemoryStream stream(R"({\rtf1\trowd\cellx1\cellx2\clcbpat3\cellx3{\b {\i x)");
  parser.Run(stream, 0, stream.Length());
  EXPECT_EQ(parser.Depth(), 2);
  constexpr std::size_t kGroup = RtfGroupState::kSize, kCell = 34;
  // A four-byte group count comes first, then the three groups. The 30 bytes after them are four
  // depths (16), direction (1), left (4), alignment (1), gap half (4) and the cell count (4). A
  // cell takes 34: boundary 4, shading 2 and 28 for its four borders.
  const std::size_t fixed = 4 + 3 * kGroup;
  EXPECT_EQ(parser.SnapshotSize(), static_cast<std::int32_t>(fixed + 30 + 3 * kCell));
  const std::vector<std::uint8_t> snap = parser.Snapshot();
  ASSERT_EQ(snap.size(), fixed + 30 + 3 * kCell);
  EXPECT_EQ(snap[0], 3);
  // The third group is bold italic: flags at 4 + 2 × the group size + 8.
  EXPECT_EQ(snap[4 + 8], 0x00);
  EXPECT_EQ(snap[4 + kGroup + 8], 0x01);
  EXPECT_EQ(snap[4 + 2 * kGroup + 8], 0x03);
  // Four depths, direction, left, alignment, gap half, the cell count; then per cell its boundary, its shading
  // and its four borders (none given here).
  EXPECT_EQ(std::vector<std::uint8_t>(snap.begin() + fixed, snap.begin() + fixed + 36),
            (std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                       0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0,
                                       1, 0, 0, 0, 0, 0}));
  EXPECT_EQ(std::vector<std::uint8_t>(snap.end() - kCell, snap.end() - kCell + 6),
            (std::vector<std::uint8_t>{3, 0, 0, 0, 3, 0}));

  std::vector<std::uint8_t> short_span(snap.size() - 1);
  EXPECT_THROW(parser.WriteSnapshot(short_span), base::ArgumentOutOfRangeError);
  RtfParser fresh(sink, tables, false);
  EXPECT_THROW(fresh.RestoreSnapshot(std::span(snap).first(snap.size() - 1)), base::ArgumentOutOfRangeError);
  std::vector<std::uint8_t> negative = snap;
  // Sets the top byte of the little-endian group count, which makes it negative. A check against
  // an upper limit alone would let it through.
  negative[3] = 0x80;
  EXPECT_THROW(fresh.RestoreSnapshot(negative), base::ArgumentOutOfRangeError);
  std::vector<std::uint8_t> huge_cells = snap;
  // The cell count starts at byte 26 of the fixed part, so these two bytes turn 3 into 0x7F0000FF.
  // Multiplied by 34 that no longer fits in 32 bits; the restore has to refuse it before reserving
  // memory.
  huge_cells[fixed + 26] = 0xFF;
  huge_cells[fixed + 29] = 0x7F;
  EXPECT_THROW(fresh.RestoreSnapshot(huge_cells), base::ArgumentOutOfRangeError);
  // The same parser is used after three refused restores, so a failed attempt must not spoil a
  // later good one.
  fresh.RestoreSnapshot(snap);
  EXPECT_EQ(fresh.Snapshot(), snap);
  EXPECT_EQ(fresh.Groups(2), parser.Groups(2));
}

// At every paragraph and row end the snapshot, the field state and the list state are saved; a fresh parser
// restored from them runs to the end with exactly the remaining events.
void ExpectResumable(const std::string& rtf) {
  RtfRecordingSink full;
  full.tracker = std::make_unique<RtfFieldTracker>(nullptr, true);
  RtfDocumentTables tables;
  // One place to resume from. `events` is the number of events recorded up to and including the
  // current one, hence the index of the first event the resumed parser must produce.
  struct Point {
    std::int64_t offset;
    std::vector<std::uint8_t> snapshot;
    std::string fields;
    std::vector<std::uint8_t> lists;
    std::size_t events;
  };
  std::vector<Point> points;
  RtfParser parser(full, tables, true);
  RtfListNumbering numbering(tables);
  full.after_event = [&] {
    const std::string& e = full.events.back();
    if (e.starts_with("ParagraphEnd") || e.starts_with("RowEnd")) {
      const RtfGroupState& g = parser.Groups(parser.Depth());
      // Advances the counters as a reader of the list would, so that the exported state is more
      // than its initial value once list paragraphs have passed.
      if (g.ListOverride() > 0) numbering.Next(g.ListOverride(), g.ListLevel());
      // Taken while the event is being handled. Position is then already past the token that
      // caused it, so the resumed parser does not emit the same paragraph or row end again.
      points.push_back({parser.Position(), parser.Snapshot(), full.tracker->Serialize(), numbering.ExportState(),
                        full.events.size()});
    }
  };
  RtfMemoryStream stream(rtf);
  parser.Run(stream, 0, stream.Length());
  // Without enough points the loop below would pass without having compared much.
  ASSERT_GE(points.size(), 5u);
  for (const Point& p : points) {
    RtfRecordingSink rest;
    rest.tracker = std::make_unique<RtfFieldTracker>(nullptr, true);
    rest.tracker->Restore(p.fields);
    EXPECT_EQ(rest.tracker->Serialize(), p.fields);
    RtfListNumbering resumed_numbering(tables);
    resumed_numbering.ImportState(p.lists);
    EXPECT_EQ(resumed_numbering.ExportState(), p.lists);
    // This parser does not collect: it starts past the header and relies on the tables filled by
    // the full pass. Snapshot and field state are both restored before Run, which keeps the group
    // stack it finds.
    RtfParser resumed(rest, tables, false);
    resumed.RestoreSnapshot(p.snapshot);
    resumed.Run(stream, p.offset, stream.Length());
    const std::vector<std::string> expected(full.events.begin() + static_cast<std::ptrdiff_t>(p.events),
                                            full.events.end());
    EXPECT_EQ(rest.events, expected) << "from " << p.offset;
  }
}

TEST(RtfParserTest, RestoredParsersEmitTheRemainingEvents) {
  // The hand-written document puts its paragraph ends in awkward places: within a bold group, a
  // field result and a footnote. A restart there has to bring back open groups and depths, not
  // just the body's state.
  ExpectResumable(
      R"({\rtf1\ansi\ansicpg1255{\fonttbl{\f0\fcharset177 David;}}{\b one\par}{\field{\*\fldinst HYPERLINK "x"})"
      R"({\fldrslt link\par more}}\trowd\cellx100\cellx200 a\cell b\cell\row {\footnote note\par}\'e0\'e1\par)"
      R"({\i\u1488?tail}\par})");
  testing::RtfTestWriter w;
  w.Header({{0, "David", 177}, {1, "Arial", 0, 1252}, {2, "Times New Roman (Hebrew)", 0}}, {{255, 0, 0}});
  w.StyleSheet(3);
  w.SimpleList(5);
  w.Heading(1, "Title");
  w.Raw("\\pard\\rtlpar\\rtlch ").HebrewHex(u"\u05D0\u05D1 ").Unicode(u"\u05D2").Raw("\\ltrch x\\par\n");
  w.ListParagraph("1.", "first").ListParagraph("2.", "second");
  // A paragraph that has \ls1 but no label text of its own, so its number can come only from the
  // list counters.
  w.Raw("\\pard\\ls1 unlabelled\\par\n");
  w.Field("HYPERLINK \"http://example.org\"", "site").Field("REF intro \\h", "ref").Field("SEQ Figure", "1");
  w.Field("XE \"entry\"", "").Field("TA \\l \"case\"", "").Field("STYLEREF 1", "Title").FormCheckBox(true);
  w.Bookmark("intro", "marked").Footnote("a note").Footnote("an endnote", true).Raw("\\par\n");
  w.TableRow({"a", "b"});
  w.TableRow({"n1", "n2"}, true).TableRow({"c", "d"});
  w.Picture().Picture(true).Raw("\\par\n");
  w.Shape("in a box").WordArt(u"Art").Raw("\\par\n");
  w.Paragraph("end");
  ExpectResumable(w.Finish());
}

TEST(RtfParserTest, StopAndContinue) {
  RtfRecordingSink sink;
  RtfDocumentTables tables;
  RtfParser parser(sink, tables, false);
  sink.after_event = [&] {
    // The request is made inside the event and takes effect before the next token, so ParagraphEnd
    // is still the last event when Run returns.
    if (sink.events.back().starts_with("ParagraphEnd")) parser.RequestStop();
  };
  RtfMemoryStream stream(R"({\rtf1 a\par b\par c})");
  parser.Run(stream, 0, stream.Length());
  EXPECT_TRUE(parser.IsPaused());
  EXPECT_EQ(sink.events.back(), "ParagraphEnd");
  const std::size_t first = sink.events.size();
  // Runs on through "b" to the second \par, where the hook stops it again. The Continue after that
  // meets no more \par and reaches the close of the document group, which leaves the parser no
  // longer paused.
  parser.Continue();
  EXPECT_TRUE(parser.IsPaused());
  EXPECT_GT(sink.events.size(), first);
  parser.Continue();
  EXPECT_FALSE(parser.IsPaused());
  EXPECT_EQ(sink.events.back(), "GroupClosed -1");
}

}  // namespace
}  // namespace orv::viewer

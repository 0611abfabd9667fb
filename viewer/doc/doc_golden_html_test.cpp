// Golden HTML of written .doc files rendered block by block through doc-dump render: headings and lists, run CSS,
// bookmarks and note marks, fields (links across paragraphs, sequences, references, style references, document
// properties), form fields from their FFData, and table rows. viewer/doc/golden/ holds the expected files.
#include <gtest/gtest.h>

#include <tuple>

#include "testing/doc/doc_formatting_writer.h"
#include "testing/doc/doc_property_sets.h"
#include "testing/doc/doc_structures.h"
#include "viewer/doc/doc_golden_render.h"

namespace orv::viewer {
namespace {

using namespace orv::testing;

// Builds small .doc files in memory and compares their rendering with stored HTML. Written gathers
// text and formatting side by side: a paragraph or run is registered at the current end of the
// text, and the characters it covers are appended after it, so Paragraph must come before its
// Text. Finish derives the field table from the completed text, installs the formatting and hands
// the writer to ExpectGoldenRender with the name of the expected result. Formatting is given as
// raw sprm bytes, which the helpers here assemble.
DocBytes Cat(std::initializer_list<DocBytes> parts) {
  DocBytes out;
  for (const DocBytes& p : parts) Append(out, p);
  return out;
}

// A main text written paragraph by paragraph, with its formatting and the field table of its marks.
struct Written {
  DocWriter w;
  DocFormattingWriter f;

  explicit Written(bool unicode = false) {
    if (unicode) {
      w.piece_mode = DocWriter::PieceMode::AllUnicode;
      w.piece_chars = 1 << 24;
    }
    // The place in this list is the istd that Paragraph takes, so new styles belong at the end.
    // Sprm 0x2640 holds an outline level counted from 0; the last style has one without a built-in
    // heading name.
    f.styles = {DocStyle{0x0000, true, -1, u"Normal", {}, std::nullopt},
                DocStyle{0x0001, true, 0, u"heading 1", DocSprm(0x2640, {0}), DocSprm(0x0835, {1})},
                DocStyle{0x0002, true, 0, u"heading 2", DocSprm(0x2640, {1}), std::nullopt},
                DocStyle{0x0FFE, true, 0, u"Custom section", DocSprm(0x2640, {2}), std::nullopt}};
  }
  // The length so far is also the position of the next character.
  std::int32_t Cp() const { return w.MainLength(); }
  void Paragraph(std::uint16_t istd = 0, DocBytes sprms = {}) { f.AddParagraph(Cp(), istd, std::move(sprms)); }
  // Text with its own run formatting (none: plain).
  void Text(std::u16string_view text, DocBytes run = {}) {
    // Registered even when there are no sprms, because a plain run is what ends the formatting of
    // the run before it.
    f.AddRun(Cp(), std::move(run));
    w.AddText(text);
  }
  // A special character (a note reference, a picture, a form field's data mark) with more sprms.
  void Special(std::u16string_view ch, DocBytes more = {}) { Text(ch, Cat({DocSprm(0x0855, {1}), more})); }
  // Call it after all text is in, since the field table is built from the marks of the whole main
  // text. An empty table is not stored.
  DocWriter Finish() {
    if (auto plc = BuildFieldPlcOfMarks(w.MainText(), w.MainLength()); !plc.empty()) {
      w.table_extras[kFibPlcfFldMom] = std::move(plc);
    }
    f.InstallInto(w);
    return w;
  }
};

TEST(DocGoldenHtmlTest, HeadingsAndLists) {
  Written d;
  DocListLevel decimal, letter, bullet;
  decimal.placeholders = letter.placeholders = {1};
  // Built from a count and a character, because a literal that begins with a null would give an
  // empty string. The null stands for the number of level 0, and the 1 in the next level's text
  // for that of level 1; placeholders gives its position counted from 1.
  decimal.text = std::u16string(1, u'\0') + u".";
  letter.nfc = 4;
  letter.text = std::u16string(1, u'\1') + u")";
  bullet.nfc = 23;
  bullet.text = std::u16string(1, u'\u2022');
  d.f.lists = {DocList{11, false, {decimal, letter}}, DocList{12, true, {bullet}}};
  // Paragraphs do not name a list directly: sprm 0x460B holds the place of an override counted
  // from 1, so 1 leads to list 11 and 2 to list 12. Sprm 0x260A holds the level, counted from 0.
  d.f.overrides = {DocListOverride{11, {}}, DocListOverride{12, {}}};
  const DocBytes first = Cat({DocSprm(0x460B, Le16(1)), DocSprm(0x260A, {0})});
  const DocBytes second = Cat({DocSprm(0x460B, Le16(1)), DocSprm(0x260A, {1})});
  const DocBytes bulleted = Cat({DocSprm(0x460B, Le16(2)), DocSprm(0x260A, {0})});
  d.Paragraph(1);
  d.Text(u"Chapter by style\r");
  d.Paragraph(3);
  d.Text(u"Section by its style's outline level\r");
  d.Paragraph(0, DocSprm(0x2640, {2}));
  d.Text(u"A direct outline level stays a paragraph\r");
  d.Paragraph(2);
  d.Text(u"Second level by style\r");
  for (const auto& [sprms, text] : std::initializer_list<std::pair<DocBytes, std::u16string_view>>{
           {first, u"One\r"}, {second, u"One a\r"}, {second, u"One b\r"}, {first, u"Two\r"}, {bulleted, u"Dot\r"}}) {
    d.Paragraph(0, sprms);
    d.Text(text);
  }
  d.Paragraph();
  d.Text(u"After the lists\r");
  ExpectGoldenRender(d.Finish(), "headings-and-lists");
}

TEST(DocGoldenHtmlTest, RunFormatting) {
  Written d(true);
  d.Paragraph();
  d.Text(u"bold ", DocSprm(0x0835, {1}));
  d.Text(u"italic ", DocSprm(0x0836, {1}));
  // The seven runs from here on share sprm 0x2A3E and differ only in its operand, the kind of
  // underline.
  d.Text(u"single ", DocSprm(0x2A3E, {1}));
  d.Text(u"double ", DocSprm(0x2A3E, {3}));
  d.Text(u"dotted ", DocSprm(0x2A3E, {4}));
  d.Text(u"wavy ", DocSprm(0x2A3E, {11}));
  d.Text(u"thick ", DocSprm(0x2A3E, {6}));
  d.Text(u"heavy dash ", DocSprm(0x2A3E, {23}));
  d.Text(u"words only ", DocSprm(0x2A3E, {2}));
  // Red is an index into the fixed palette, while teal is a colour value with its red, green and
  // blue bytes in that order: 0x00, 0x80, 0x80.
  d.Text(u"red ", DocSprm(0x2A42, {6}));
  d.Text(u"teal ", DocSprm(0x6870, {0x00, 0x80, 0x80, 0x00}));
  d.Text(u"marked ", DocSprm(0x2A0C, {7}));
  // Sprm 0x085A sets the direction of a run and 0x2441 that of a paragraph. Here a right-to-left
  // run stands in a left-to-right paragraph; the next paragraph sets both.
  d.Text(u"\u05E9\u05DC\u05D5\u05DD", DocSprm(0x085A, {1}));
  d.Text(u" tail\r");
  d.Paragraph(0, DocSprm(0x2441, {1}));
  d.Text(u"\u05E4\u05E1\u05E7\u05D4 \u05D4\u05E4\u05D5\u05DB\u05D4\r", DocSprm(0x085A, {1}));
  // Borders 4 pt above and 1 pt below the text (BRC80 dptSpace): the paragraph's padding.
  d.Paragraph(0, Cat({DocSprm(0x6424, {4, 1, 1, 4}), DocSprm(0x6426, {4, 1, 1, 1})}));
  d.Text(u"Bordered\r");
  ExpectGoldenRender(d.Finish(), "run-formatting");
}

TEST(DocGoldenHtmlTest, MarksAndFields) {
  Written d;
  d.Paragraph(1);
  d.Text(u"Heading text\r");
  d.Paragraph();
  // Kept before the text is added, since the bookmark needs both ends: "Marked words" makes it 12
  // characters long. The REF field further down refers to it by name.
  const std::int32_t marked = d.Cp();
  d.Text(u"Marked words");
  d.w.AddBookmark(u"place", marked, d.Cp());
  d.Text(u" with a note");
  d.f.AddRun(d.Cp(), DocSprm(0x0855, {1}));
  d.w.AddFootnote(u"The footnote\r");
  d.Text(u" and an endnote");
  // A reference in a superscript run (sprmCIss 1), as the note reference style makes it: raised once.
  d.f.AddRun(d.Cp(), Cat({DocSprm(0x0855, {1}), DocSprm(0x2A48, {1})}));
  d.w.AddEndnote(u"The endnote\r");
  d.Text(u".\r");
  d.Paragraph();
  // The field closes only in the next paragraph, so the link has to be carried over the paragraph
  // boundary.
  d.Text(u"\x13 HYPERLINK \"https://example.org/a?b=1&c=2\" \x14link starts\r");
  d.Paragraph();
  d.Text(u"and ends\x15 here\r");
  d.Paragraph();
  // The first two fields store no result, so their numbers have to be counted; the third stores 9.
  // The literal is split because "\x149" would be one hex escape.
  d.Text(u"Figure \x13 SEQ Figure \x15, figure \x13 SEQ Figure \x15, a kept result \x13 SEQ Figure \x14" u"9\x15\r");
  d.Paragraph();
  d.Text(u"Figure \x13 SEQ Figure \\* roman \x15 continues\r");
  d.Paragraph();
  d.Text(u"See \x13 REF place \\h \x15 under \x13 STYLEREF \"heading 1\" \x15.\r");
  ExpectGoldenRender(d.Finish(), "marks-and-fields");
}

// FFData at a Data-stream offset: the 68-byte header, then version, type and result bits, cch, hps, the name and
// what follows for the type.
DocBytes FormFieldData(int type, int result, std::initializer_list<DocBytes> rest) {
  // The length counts characters without the closing zero, so "name" takes 2 + 8 + 2 = 12 bytes.
  auto xstz = [](std::u16string_view s) {
    DocBytes b = Le16(static_cast<std::uint16_t>(s.size()));
    for (char16_t c : s) Append(b, Le16(c));
    Append(b, Le16(0));
    return b;
  };
  DocBytes b(68, 0);
  // The type fills the low two bits and the result starts at bit 2: type 1 with result 25 gives 1
  // + 100 = 101, or 0x65.
  Append(b, {0xFF, 0xFF, 0xFF, 0xFF, static_cast<std::uint8_t>(type | (result << 2)), 0, 0, 0, 0, 0});
  Append(b, xstz(u"name"));
  for (const DocBytes& r : rest) {
    // A part that is the single byte 0xEE is a marker, not data: it becomes five empty strings of
    // 4 bytes each.
    if (r.size() == 1 && r[0] == 0xEE) {
      for (int i = 0; i < 5; ++i) Append(b, xstz(u""));
    } else {
      Append(b, r);
    }
  }
  return b;
}

TEST(DocGoldenHtmlTest, FormFieldsAndDocumentProperties) {
  Written d;
  DocBytes data;
  auto place = [&](const DocBytes& record) {
    // The offset is taken before the record is appended, and the returned sprm 0x6A03 points the
    // run at it. The text field's record takes 108 bytes, so the check box's starts at 108.
    const auto at = static_cast<std::uint32_t>(data.size());
    Append(data, record);
    return DocSprm(0x6A03, Le32(at));
  };
  const DocBytes text = place(FormFieldData(0, 0, {Le16(7), {'d', 0, 'e', 0, 'f', 0, 'a', 0, 'u', 0, 'l', 0, 't', 0, 0, 0}}));
  // Result 25 means that no answer is stored, so the default that follows, 1 for checked, decides.
  const DocBytes check = place(FormFieldData(1, 25, {Le16(1)}));
  // Result 1 counts from 0 and picks "two". The strings in this list have a length but no closing
  // zero, unlike those of xstz.
  const DocBytes drop = place(FormFieldData(
      2, 1, {Le16(0), {0xEE}, {0xFF, 0xFF, 2, 0, 0, 0, 3, 0, 'o', 0, 'n', 0, 'e', 0, 3, 0, 't', 0, 'w', 0, 'o', 0}}));
  d.Paragraph();
  d.Text(u"Name: \x13 FORMTEXT ");
  d.Special(u"\x01", text);
  d.Text(u"\x14stored\x15 checked: \x13 FORMCHECKBOX ");
  d.Special(u"\x01", check);
  d.Text(u"\x14\x15 chosen: \x13 FORMDROPDOWN ");
  d.Special(u"\x01", drop);
  d.Text(u"\x14\x15\r");
  d.Paragraph();
  d.Text(u"\x13 TITLE \x15 by \x13 AUTHOR \x15 on \x13 CREATEDATE \\@ \"yyyy-MM-dd HH:mm\" \x15\r");
  d.w.extra_streams["Data"] = data;
  // Property 1 is the code page of the byte strings, 2 the title, 4 the author and 12 the creation
  // time. In code page 1252 the byte 0xE9 is an e with an acute accent.
  d.w.extra_streams["\x05SummaryInformation"] = BuildPropertySet({{
      {1, PropCodePage(1252)},
      {2, PropLpstr("Caf\xE9 <b>\"bold\"</b>")},  // a hostile value renders as text
      {4, PropLpwstr(u"\u05DE\u05D7\u05D1\u05E8")},
      {12, PropFileTime(133541226150000000)},  // 2024-03-05 14:30:15 UTC
  }});
  ExpectGoldenRender(d.Finish(), "form-fields-and-properties");
}

// Takes cell edges in twips, 1440 to the inch, so there is one cell fewer than edges and the list
// must not be empty. The stored length is one more than the body: {0, 1440, 4320} makes a body of
// 7 bytes and a length of 8.
DocBytes DefTable(const std::vector<std::int16_t>& centers) {
  DocBytes body{static_cast<std::uint8_t>(centers.size() - 1)};
  for (std::int16_t c : centers) Append(body, Le16(static_cast<std::uint16_t>(c)));
  return DocSprm(0xD608, Cat({Le16(static_cast<std::uint16_t>(body.size() + 1)), body}));
}

// A sprmTDefTable with a cell descriptor (TC80) per cell, each with the same four BRC80 borders.
DocBytes DefTableWithBorders(const std::vector<std::int16_t>& centers, const DocBytes& brc80) {
  DocBytes body{static_cast<std::uint8_t>(centers.size() - 1)};
  for (std::int16_t c : centers) Append(body, Le16(static_cast<std::uint16_t>(c)));
  // Each cell adds 2 + 2 + 4 * 4 = 20 bytes, so two cells make a body of 1 + 6 + 40 = 47.
  for (std::size_t cell = 0; cell + 1 < centers.size(); ++cell) {
    Append(body, Le16(0));
    Append(body, Le16(0));
    for (int side = 0; side < 4; ++side) Append(body, brc80);
  }
  return DocSprm(0xD608, Cat({Le16(static_cast<std::uint16_t>(body.size() + 1)), body}));
}

TEST(DocGoldenHtmlTest, TableRows) {
  Written d;
  const DocBytes in_table = DocSprm(0x2416, {1});
  // Each cell text ends with 0x07. The row then closes with a paragraph that holds only another
  // 0x07 and carries sprm 0x2417 together with the properties of the row.
  auto row = [&](std::initializer_list<std::u16string_view> cells, const DocBytes& row_sprms) {
    for (const std::u16string_view cell : cells) {
      d.Paragraph(0, in_table);
      d.Text(cell);
      d.Text(u"\x07");
    }
    d.Paragraph(0, Cat({in_table, DocSprm(0x2417, {1}), row_sprms}));
    d.Text(u"\x07");
  };
  const DocBytes shading =
      DocSprm(0xD612, {20, 0, 0, 0, 0xFF, 0xCC, 0xE5, 0xFF, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0});
  DocBytes borders{48};  // the six table borders, all alike
  for (int side = 0; side < 6; ++side) Append(borders, {0x80, 0, 0, 0, 6, 1, 0, 0});
  borders = DocSprm(0xD613, borders);
  d.Paragraph();
  d.Text(u"Before the rows\r");
  row({u"left", u"shaded"}, Cat({DefTable({0, 1440, 4320}), shading, borders}));
  row({u"centred"}, Cat({DefTable({0, 2880}), DocSprm(0x548A, Le16(1))}));
  row({u"right"}, Cat({DefTable({0, 2880}), DocSprm(0x548A, Le16(2))}));
  // The negative indent is stored in two's complement as 0xFF94 and matches the first cell edge of
  // -108.
  row({u"gap", u"half"}, Cat({DocSprm(0x9601, Le16(static_cast<std::uint16_t>(-108))), DocSprm(0x9602, Le16(108)),
                              DefTable({-108, 2000, 4000})}));
  // The width is little-endian 0x1F40, or 8000 twips, against cell edges that span only 2000.
  row({u"preferred width"}, Cat({DefTable({0, 2000}), DocSprm(0xF614, {3, 0x40, 0x1F})}));
  row({u"two\rlines", u"cell"}, DefTable({0, 1440, 2880}));
  d.Paragraph();
  d.Text(u"Borders the cells set to none, padding and widths that hold them\r");
  const DocBytes padding = Cat({DocSprm(0xD632, {6, 0, 1, 0x0F, 3, 60, 0}), DocSprm(0xD634, {6, 1, 2, 0x02, 3, 0, 0})});
  row({u"no", u"borders"}, Cat({DefTableWithBorders({0, 2880, 5760}, {0xFF, 0xFF, 0xFF, 0xFF}), padding}));
  row({u"dotted"}, Cat({DefTableWithBorders({0, 5760}, {4, 6, 6, 0})}));
  d.Paragraph();
  d.Text(u"A table nested in a cell\r");
  // Sprm 0x6649 sets the table depth to 2. At that depth a cell ends with an ordinary paragraph
  // mark that carries 0x244B, and the end of a row adds 0x244C, where the outer table uses 0x07.
  const DocBytes inner = Cat({in_table, DocSprm(0x6649, Le32(2))});
  d.Paragraph(0, in_table);
  d.Text(u"E\r");
  for (const auto& [first, second, widths] :
       std::initializer_list<std::tuple<std::u16string_view, std::u16string_view, std::vector<std::int16_t>>>{
           {u"1", u"2", {0, 720, 1440}}, {u"3", u"4", {0, 1440}}}) {
    d.Paragraph(0, Cat({inner, DocSprm(0x244B, {1})}));
    d.Text(first);
    d.Text(u"\r");
    // Three edges mean two cells. The second row has only two edges, so its "4" is not written.
    if (widths.size() == 3) {
      d.Paragraph(0, Cat({inner, DocSprm(0x244B, {1})}));
      d.Text(second);
      d.Text(u"\r");
    }
    d.Paragraph(0, Cat({inner, DocSprm(0x244B, {1}), DocSprm(0x244C, {1}), DefTable(widths)}));
    d.Text(u"\r");
  }
  // The outer cell that holds the nested table still needs its own 0x07, at depth 1, after the
  // last inner row.
  d.Paragraph(0, in_table);
  d.Text(u"\x07");
  d.Paragraph(0, in_table);
  d.Text(u"F G\x07");
  d.Paragraph(0, Cat({in_table, DocSprm(0x2417, {1}), DefTable({0, 2880, 5760})}));
  d.Text(u"\x07");
  d.Paragraph();
  d.Text(u"After the rows\r");
  ExpectGoldenRender(d.Finish(), "table-rows");
}

}  // namespace
}  // namespace orv::viewer

// The input as the WordDocument and table streams of a valid container: the FIB, the piece table, ReadText and
// ScanCharacters (which must agree), and the bookmark, note and text-box tables.
//   byte 0: the mode (0: text and story tables; 1: the formatting of every paragraph, its runs, the sections and
//   the list labels, with the table stream standing in for the Data stream; 2: the drawings: every anchored picture
//   and shape of the drawing content read and drawn, every blip and inline picture located, the table stream again
//   standing in for the Data stream); bytes 1–4: the WordDocument stream's length (little-endian);
//   then the WordDocument stream and the table stream (the rest).
//   Mode 3: the rest of the input is a property-set stream, read as both summary streams, every property read.
//   Mode 4: the rest is the main text's field PLC, its fields read over a fixed text from several block starts.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <stdexcept>
#include <variant>
#include <vector>

#include "testing/doc/compound_file_writer.h"
#include "viewer/doc/doc_binary_bookmarks.h"
#include "viewer/doc/doc_binary_container.h"
#include "viewer/doc/doc_binary_drawn_shapes.h"
#include "viewer/doc/doc_binary_field_properties.h"
#include "viewer/doc/doc_binary_field_reader.h"
#include "viewer/doc/doc_binary_floating_pictures.h"
#include "viewer/doc/doc_binary_formatting.h"
#include "viewer/doc/doc_binary_list_counter.h"
#include "viewer/doc/doc_binary_note_references.h"
#include "viewer/doc/doc_binary_piece_table.h"
#include "viewer/doc/doc_binary_section_table.h"
#include "viewer/doc/doc_binary_text_box_stories.h"
#include "viewer/doc/doc_memory_stream.h"
#include "viewer/officeart/word_shape_html.h"

namespace {

using namespace orv::viewer;

// Drives the .doc readers with arbitrary input, the first byte modulo five choosing the path.
// Modes 3 and 4 hand the remaining bytes straight to the property-set and field readers, outside
// the try block. The other modes split them into two streams, pack these into a container and run
// one routine over it. A std::runtime_error from that routine counts as a refusal, while a broken
// invariant ends the process through __builtin_trap. The limits here bound the work that one input
// can cause.
constexpr std::int32_t kMostCps = 1 << 17;
constexpr int kModes = 5;
constexpr std::size_t kMostAnchors = 256;
constexpr std::int64_t kMostLocations = 512;

void TextAndStories(DocBinaryContainer& c) {
  const DocBinaryFileInformationBlock& fib = c.Fib();
  DocBinaryPieceTable pieces(c.WordDocumentStream(), c.TableStream(), fib);
  const std::int32_t end = static_cast<std::int32_t>(std::min<std::int64_t>(
      kMostCps, fib.EndnoteStoryStart() + fib.CcpEdn() + fib.CcpTxbx() + fib.CcpHdrTxbx() + 1));
  const std::u16string whole = pieces.ReadText(0, end);
  std::u16string scanned;
  pieces.ScanCharacters(0, end, [&](const char16_t* chars, std::size_t n, std::int32_t) { scanned.append(chars, n); },
                        4096);
  // The same range read in one call and joined from the callback's chunks must give the same
  // characters.
  if (scanned != whole) __builtin_trap();
  pieces.ReadText(-5, 3);

  const auto bookmarks = DocBinaryBookmarks::Read(c.TableStream(), fib);
  for (const std::string& name : bookmarks->Names()) bookmarks->RangeOf(name);
  bookmarks->FirstAtOrAfter(10);
  DocBinaryNoteReferences notes(c.TableStream(), fib);
  for (const auto& n : notes.References()) {
    notes.At(n.ReferenceCp);
    // This bounds only the outer ends, 0 and 131072, which limits how much is read. A range whose
    // end lies before its start still reaches ReadText.
    if (n.TextStartCp >= 0 && n.TextEndCp <= kMostCps) {
      pieces.ReadText(static_cast<std::int32_t>(n.TextStartCp), static_cast<std::int32_t>(n.TextEndCp));
    }
  }
  notes.InRange(0, 1000);
  for (bool header : {false, true}) {
    DocBinaryTextBoxStories boxes(c.TableStream(), fib, header);
    for (std::uint32_t story = 0; story < 8; ++story) {
      // The story index fills the high 16 bits and the place in its chain the low ones, so story 2
      // with chain 1 asks for 0x20001.
      for (std::uint32_t chain = 0; chain < 3; ++chain) boxes.RangeOf(story << 16 | chain);
    }
  }
}

void Formatting(DocBinaryContainer& c) {
  const DocBinaryFileInformationBlock& fib = c.Fib();
  DocBinaryPieceTable pieces(c.WordDocumentStream(), c.TableStream(), fib);
  DocBinaryFormatting formatting(c, pieces, &c.TableStream());
  const auto lists = DocBinaryListDefinitions::Read(c.TableStream(), fib.PlfLst(), fib.PlfLfo());
  DocBinaryListCounter counter(lists);
  const std::int32_t end = std::min(kMostCps, fib.CcpText());
  const std::u16string text = pieces.ReadText(0, end);
  std::optional<std::string> previous_style;
  std::int32_t start = 0;
  // Goes one step past the last character, so that text after the last mark, or an empty text,
  // still forms a paragraph. "ab\rcd" gives a paragraph starting at 0 when cp is 2 and one
  // starting at 3 when cp is 5.
  for (std::int32_t cp = 0; cp <= static_cast<std::int32_t>(text.size()); ++cp) {
    if (cp < static_cast<std::int32_t>(text.size()) && text[static_cast<std::size_t>(cp)] != u'\r') continue;
    const WordParagraphFormatting paragraph = formatting.ParagraphAt(start);
    paragraph.ToCss(previous_style);
    // Stored only after ToCss, which takes the style of the paragraph before; the first paragraph
    // passes none.
    previous_style = paragraph.StyleId;
    // The first, middle and closing positions: 3, 4 and 5 for a paragraph that starts at 3 and
    // closes at 5. In an empty paragraph all three are the same.
    for (std::int32_t run_cp : {start, (start + cp) / 2, cp}) {
      formatting.RunAt(run_cp, paragraph).ToCss(&paragraph.MarkFormatting, 0);
    }
    // The counter carries state from one paragraph to the next, so Next runs once for each, in
    // text order, and ContextOf is asked only where there is a label.
    if (counter.Next(paragraph.NumberingId, paragraph.NumberingLevel)) {
      counter.ContextOf(paragraph.NumberingId, paragraph.NumberingLevel);
    }
    formatting.StyleSheet().HeadingLevelOf(paragraph.StyleId ? std::atoi(paragraph.StyleId->c_str()) : 0);
    start = cp + 1;
  }
  DocBinaryListCounter resumed(lists);
  // Importing an exported state into a new counter over the same lists must lose nothing, so
  // exporting it again has to give an equal state.
  resumed.ImportState(counter.ExportState());
  if (resumed.ExportState() != counter.ExportState()) __builtin_trap();
  const auto starts = DocBinarySectionTable::ReadStartCps(c.TableStream(), fib.PlcfSed());
  std::vector<std::int32_t> first_blocks;
  for (std::size_t i = 0; i < starts.size(); ++i) first_blocks.push_back(static_cast<std::int32_t>(i));
  DocBinarySectionTable::Read(c.WordDocumentStream(), c.TableStream(), fib.PlcfSed(), first_blocks);
}

void Draw(std::vector<WordShape>& shapes, const WordPictureLayout& layout) {
  std::string html;
  WordShapeHtml::OpenFrame(html, layout, false, std::nullopt);
  WordShapeHtml::AppendGeometry(html, shapes, layout.WidthPt, layout.HeightPt, false);
  for (const WordShape& shape : shapes) {
    if (shape.Kind == WordShapeKind::Picture) WordShapeHtml::AppendPicture(html, shape);
  }
}

void Drawings(DocBinaryContainer& c) {
  const DocBinaryFileInformationBlock& fib = c.Fib();
  ISeekableReadStream& table = c.TableStream();
  DocBinaryTextBoxStories boxes(table, fib, false);
  // The address of boxes is passed in, so boxes is declared first and is destroyed after pictures.
  DocBinaryFloatingPictures pictures(table, c.WordDocumentStream(), &table, fib.PlcSpaMom(), fib.DggInfo(), &boxes);
  const std::vector<std::int32_t> cps = pictures.AnchorCps();
  for (std::size_t i = 0; i < cps.size() && i < kMostAnchors; ++i) {
    if (const auto fspa = pictures.Fspa(cps[i])) {
      // The cast keeps a minus sign out of the name: a Spid of -1 would be asked for as
      // "s4294967295".
      pictures.Read("s" + std::to_string(static_cast<std::uint32_t>(fspa->Spid)));
    }
    pictures.At(cps[i]);
    if (auto drawing = pictures.Drawing(cps[i])) Draw(drawing->Shapes, drawing->Layout);
  }
  if (!cps.empty()) pictures.TextRangesIn(cps.front(), cps.back());
  // The <= also asks for the index just past the last blip, so even a drawing without blips gets
  // one lookup, at 0.
  for (std::size_t i = 0; i <= pictures.BlipCount() && i < kMostAnchors; ++i) {
    pictures.Read("sf" + std::to_string(i));
    pictures.Dib(static_cast<std::int32_t>(i));
  }
  // Every shape of the table stream taken as one container, and the inline pictures at its first offsets.
  const WordPictureLayout box{.WidthPt = 100, .HeightPt = 80};
  for (bool group : {false, true}) {
    DocBinaryDrawing drawing = DocBinaryDrawnShapes::Read(table, 0, table.Length(), group, box, &boxes, &pictures);
    Draw(drawing.Shapes, drawing.Layout);
    DocBinaryDrawnShapes::TextRanges(table, 0, table.Length(), group, &boxes);
    DocBinaryDrawnShapes::WrapPolygon(table, 0, table.Length(), group);
    DocBinaryDrawnShapes::HorizontalAlignment(table, 0, table.Length(), group);
  }
  DocBinaryPictures inline_pictures(&table);
  // Tries every byte offset, aligned or not, so that a record may also begin in the middle of
  // another.
  for (std::int64_t location = 0; location < std::min(table.Length(), kMostLocations); ++location) {
    inline_pictures.Read(location);
  }
}

void PropertySet(const std::vector<std::uint8_t>& stream) {
  for (const auto& section : DocBinaryFieldProperties::Sections(stream)) {
    for (const auto& [id, value] : section.Properties) {
      if (const auto* text = std::get_if<std::string>(&value)) {
        // One input byte grows to at most three bytes of UTF-8, as 0x80 in code page 1252 becomes
        // the euro sign, E2 82 AC. A longer text cannot have come from the stream alone; 100 input
        // bytes allow 303.
        if (text->size() > stream.size() * 3 + 3) __builtin_trap();
      }
    }
  }
  const DocBinaryFieldProperties properties([&](std::string_view) { return stream; });
  for (const char* name : {"TITLE", "author", "EDITTIME", "CATEGORY", "COMPANY"}) properties.Property(name);
  for (const char* name : {"CREATEDATE", "SAVEDATE", "PRINTDATE"}) properties.Date(name);
}

void FieldsOverText(const std::vector<std::uint8_t>& plc) {
  // 0x13 opens a field, 0x14 parts its code from its result and 0x15 closes it. The field table
  // comes from the input, so its positions need not agree with these marks. The literal is split
  // before the 9 because "\x149" would be read as one hex escape.
  static const std::u16string text =
      u"A \x13 HYPERLINK \"https://example.org/\" \x14one\rtwo\x15 B\r"
      u"\x13 SEQ Table \x15 \x13 SEQ Table \\* roman \x14" u"9\x15\r"
      u"\x13 QUOTE \x13 QUOTE \"in\" \x14in\x15 \x14old\x15 \x13 FORMTEXT \x01\x14stored\x15\r"
      u"\x13 REF _Ref1 \\h \x14see\x15 \x13 EQ \\s\\up8(2) \x15 \x13 SHAPE \x14\x01\x15 \x13 TITLE \x15\r";
  const auto length = static_cast<std::int32_t>(text.size());
  const auto fields = DocBinaryFields::FromTables({{plc, 0}}, length);
  const DocBinaryFields::TextOf text_of = [&](std::int32_t a, std::int32_t b) {
    // The start is clamped first because it is the lower bound for the end: a range from 50 to 20
    // becomes 50 to 50, an empty string, and substr never gets a position past the text.
    a = std::clamp(a, 0, length);
    b = std::clamp(b, a, length);
    return text.substr(static_cast<std::size_t>(a), static_cast<std::size_t>(b - a));
  };
  fields->IndexEntries(text_of);
  for (std::size_t i = 0; i < fields->Count(); ++i) fields->InsideCode(i);
  for (const std::int32_t start : {0, 5, 40, 60, length / 2, length - 3}) {
    DocBinaryFieldReader reader(fields, nullptr,
                                [&](std::int32_t cp) { return fields->CountersBefore(cp, text_of, nullptr); });
    reader.PictureLocationSource = [](std::int32_t cp) { return std::optional<std::uint32_t>(cp); };
    reader.FormFieldDataSource = [](std::uint32_t) { return std::optional<WordFormFieldState>(WordFormFieldState{}); };
    // A reader that begins in the middle of the text has not consumed the marks before it, so its
    // state is restored before the first Consume.
    reader.RestoreAt(start, text_of);
    reader.ReopenLink();
    for (std::int32_t cp = start; cp < length; ++cp) reader.Consume(text[cp], cp, false);
    reader.IsInShapeResult();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // Tested before the five-byte minimum, since these modes have no length field after the mode
  // byte.
  if (data[0] % kModes == 3 || data[0] % kModes == 4) {
    const std::vector<std::uint8_t> rest(data + 1, data + size);
    if (data[0] % kModes == 3) {
      PropertySet(rest);
    } else if (rest.size() >= 10) {
      FieldsOverText(rest);
    }
    return 0;
  }
  if (size < 5) return 0;
  // The stored length is cut to the bytes present: with a size of 105 and a stored length of 1000,
  // split is 100 and the table stream is empty.
  const std::size_t split = std::min<std::size_t>(
      size - 5, data[1] | (data[2] << 8) | (data[3] << 16) | (static_cast<std::size_t>(data[4]) << 24));
  std::vector<std::uint8_t> word_document(data + 5, data + 5 + split), table(data + 5 + split, data + size);
  orv::testing::CompoundFileWriter writer;
  writer.AddStream("WordDocument", std::move(word_document));
  // Both table stream names get the same bytes, so it does not matter which one the FIB selects.
  // The first call must copy, because the second moves the vector away.
  writer.AddStream("1Table", table);
  writer.AddStream("0Table", std::move(table));
  DocMemoryStream file(writer.Build().bytes);
  try {
    DocBinaryContainer container(file);
    switch (data[0] % kModes) {
      case 1:
        Formatting(container);
        break;
      case 2:
        Drawings(container);
        break;
      // Only mode 0 arrives here, as modes 3 and 4 have returned already.
      default:
        TextAndStories(container);
    }
  } catch (const std::runtime_error&) {
    // The refusals of the FIB and the piece table.
  }
  return 0;
}

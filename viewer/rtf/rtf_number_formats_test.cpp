// The number formats as RTF reaches them: list levels by \levelnfc, and note marks by \ftnn… and \aftnn….
#include <gtest/gtest.h>

#include "testing/rtf/rtf_memory_stream.h"
#include "viewer/numbering/docx_numbering_definitions.h"
#include "viewer/rtf/rtf_list_numbering.h"
#include "viewer/rtf/rtf_random_access_index_builder.h"

namespace orv::viewer {
namespace {

// Goes from the code to the format name and then to the text, the same two steps FormatLabel takes
// for a list level.
std::string Format(std::int32_t number_format, std::int32_t value) {
  using numbering::DocxNumberingDefinitions;
  return DocxNumberingDefinitions::FormatNumber(value, DocxNumberingDefinitions::FormatNameOfCode(number_format));
}

// Besides ordinary values the rows hold the edges: Roman 4000 falls back to decimal digits,
// letters have nothing to show for 0, code 255 shows no number, and code 22 pads 7 to "07" but
// leaves 10 as it is.
TEST(RtfNumberFormatsTest, ListLevelFormats) {
  struct Row {
    std::int32_t nfc;
    std::int32_t value;
    std::string text;
  } rows[] = {
      {0, 12, "12"},        {1, 14, "XIV"},        {2, 9, "ix"},           {3, 28, "BB"},
      {4, 3, "c"},          {5, 2, "2nd"},         {6, 4, "Four"},         {7, 3, "Third"},
      {8, 255, "FF"},       {9, 5, "**"},          {255, 5, ""},           {57, 7, "- 7 -"},
      {62, 7, "007"},       {22, 7, "07"},         {22, 10, "10"},         {45, 15, "\u05D8\u05D5"},
      {45, 300, "\u05E9"},  {47, 23, "\u05D0\u05D0"}, {47, 22, "\u05EA"},  {1, 4000, "4000"},
      {4, 0, ""},
  };
  for (const Row& r : rows) EXPECT_EQ(Format(r.nfc, r.value), r.text) << r.nfc << " " << r.value;
}

// Numbering starts at 3, so three notes show the third to fifth mark. For the symbols that crosses
// the end of the set of four: the fifth mark is the first symbol doubled.
TEST(RtfNumberFormatsTest, NoteMarks) {
  struct Row {
    const char* word;
    std::vector<std::string> labels;
  } rows[] = {
      {"\\ftnnar", {"3", "4", "5"}},
      {"\\ftnnalc", {"c", "d", "e"}},
      {"\\ftnnauc", {"C", "D", "E"}},
      {"\\ftnnrlc", {"iii", "iv", "v"}},
      {"\\ftnnruc", {"III", "IV", "V"}},
      {"\\ftnnchi", {"\u2021", "\u00A7", "**"}},
  };
  for (const Row& r : rows) {
    std::string rtf = std::string("{\\rtf1") + r.word + "\\ftnstart3\\pard x";
    // Each round adds a mark in the body and a note directly after it, giving three labels to
    // collect from the index.
    for (int i = 0; i < 3; ++i) rtf += "{\\super\\chftn}{\\footnote\\pard n}";
    rtf += "\\par}";
    testing::RtfMemoryStream stream(rtf);
    auto builder = RtfRandomAccessIndexBuilder::Incremental(stream, stream.Length(), 0, nullptr, {});
    const RtfRandomAccessIndex index = builder->Complete();
    std::vector<std::string> labels;
    for (const RtfNoteReference& n : index.NoteReferences()) labels.push_back(n.Label);
    EXPECT_EQ(labels, r.labels) << r.word;
  }
}

}  // namespace
}  // namespace orv::viewer

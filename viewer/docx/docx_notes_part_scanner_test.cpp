/*
 * Runs the scanner over small parts held in memory and compares the root tag, ids and byte ranges
 * it reports. The same input is fed in chunks of several sizes, because the result must not depend
 * on where a chunk ends.
 */
#include "viewer/docx/docx_notes_part_scanner.h"

#include <gtest/gtest.h>

namespace orv::viewer {
namespace {

// The defaulted comparison covers all fields, so one check compares whole scans.
struct Result {
  std::string root;
  std::vector<std::int32_t> ids;
  std::vector<std::int64_t> starts, ends;
  bool operator==(const Result&) const = default;
};

// The last chunk is cut to what is left. The chunk size must not be 0, or the loop would not
// advance.
Result Scan(std::string_view xml, std::size_t chunk) {
  DocxNotesPartScanner scanner;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(xml.data());
  for (std::size_t at = 0; at < xml.size(); at += chunk) scanner.Feed(bytes + at, std::min(chunk, xml.size() - at));
  return {scanner.RootOpenTag(), scanner.NoteIds(), scanner.NoteStarts(), scanner.NoteEnds()};
}

// Of the seven notes, 1, 7 and 9 are recorded: two are separators, one has the id "x" and one has
// none. The DOCTYPE holds a note's start tag that must not count.
constexpr std::string_view kPart =
    "<?xml version=\"1.0\"?>\n<!DOCTYPE x [<!ENTITY e \"<w:footnote>\">]><w:footnotes xmlns:w=\"urn:w\" a='>'>"
    "<w:footnote w:type=\"separator\" w:id=\"-1\"><w:p><w:r><w:separator/></w:r></w:p></w:footnote>"
    "<w:footnote w:type=\"continuationSeparator\" w:id=\"0\"><w:p/></w:footnote>"
    "<w:footnote w:id=\" 1 \"><w:p><w:r><w:t>one &amp; \"two\" > three</w:t></w:r></w:p></w:footnote>"
    "<!-- a comment > ends here -->"
    "<w:footnote w:id=\"7\"/>"
    "<w:footnote w:id=\"x\"><w:p/></w:footnote>"
    "<w:footnote><w:p/></w:footnote>"
    "<w:footnote w:id='9' w:note=\"it's\"><w:p/></w:footnote>"
    "</w:footnotes>";

TEST(DocxNotesPartScannerTest, RecordsNotesAndTheirRanges) {
  const Result result = Scan(kPart, kPart.size());
  EXPECT_EQ(result.root, "<w:footnotes xmlns:w=\"urn:w\" a='>'>");
  ASSERT_EQ(result.ids, (std::vector<std::int32_t>{1, 7, 9}));
  const std::string_view first = kPart.substr(result.starts[0], result.ends[0] - result.starts[0]);
  EXPECT_TRUE(first.starts_with("<w:footnote w:id=\" 1 \">"));
  EXPECT_TRUE(first.ends_with("three</w:t></w:r></w:p></w:footnote>"));
  // The self-closing note covers exactly its tag; the comment's text after its first ">" is character data.
  EXPECT_EQ(kPart.substr(result.starts[1], result.ends[1] - result.starts[1]), "<w:footnote w:id=\"7\"/>");
  EXPECT_TRUE(kPart.substr(result.starts[2]).starts_with("<w:footnote w:id='9'"));
  // A chunk of one byte splits every token.
  for (std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{5}, std::size_t{64}}) {
    EXPECT_EQ(Scan(kPart, chunk), result) << chunk;
  }
}

TEST(DocxNotesPartScannerTest, LongRootTagIsKeptWhole) {
  // The value of 10,000 bytes is well over the 4,096 kept of a note's tag, so this shows that the
  // cap spares the root.
  const std::string root = "<w:endnotes xmlns:w=\"urn:w\" xmlns:long=\"" + std::string(10000, 'n') + "\">";
  const std::string part = root + "<w:endnote w:id=\"3\"><w:p/></w:endnote></w:endnotes>";
  const Result result = Scan(part, 100);
  EXPECT_EQ(result.root, root);
  EXPECT_EQ(result.ids, (std::vector<std::int32_t>{3}));
}

}  // namespace
}  // namespace orv::viewer

/*
 * Checks list labels through the whole body scanner, and saved numbering states through direct
 * calls. The label cases wrap a small body and two list styles into a content part, feed it to a
 * scanner and compare the labels block by block. The state test makes its calls in the order they
 * occur in a body: list, item, paragraph, then the closes in reverse. It exports in the middle of
 * a list, resumes a second numbering from those bytes and expects both to end in the same bytes.
 */
#include "viewer/odt/odt_list_numbering.h"

#include <gtest/gtest.h>

#include "base/errors.h"
#include "testing/odt_package_builder.h"
#include "viewer/core/word_xml_bytes.h"
#include "viewer/odt/odt_body_block_scanner.h"
#include "viewer/odt/odt_style_cascade.h"

namespace orv::viewer {
namespace {

// N letters its second level from start value 3, so a first nested label is c; that tells a reset
// to the start value from a reset to 1. M has a roman first level, so a label shows which style
// made it.
const std::string kStyles =
    "<text:list-style style:name=\"N\"><text:list-level-style-number text:level=\"1\" style:num-format=\"1\"/>"
    "<text:list-level-style-number text:level=\"2\" style:num-format=\"a\" text:start-value=\"3\"/></text:list-style>"
    "<text:list-style style:name=\"M\"><text:list-level-style-number text:level=\"1\" style:num-format=\"I\"/>"
    "</text:list-style>";

// The attribute text goes straight after the element name, here and in List, so it has to begin
// with a space.
std::string Items(int count, const std::string& first_attributes = "") {
  std::string out;
  for (int i = 0; i < count; ++i)
    out += "<text:list-item" + (i == 0 ? first_attributes : "") + "><text:p>x</text:p></text:list-item>";
  return out;
}

std::string List(const std::string& attributes, const std::string& inner) {
  return "<text:list" + attributes + ">" + inner + "</text:list>";
}

// The labels of the body's blocks, "-" for none, joined by spaces.
std::string Labels(const std::string& body) {
  testing::OdtPackageBuilder builder;
  builder.ContentAutomaticStyles = kStyles;
  builder.Body = body;
  OdtStyleCascade cascade;
  OdtBodyBlockScanner scanner(cascade);
  scanner.Feed(WordXmlBytes::AsBytes(builder.ContentPart()));
  std::string out;
  // A negative index marks a block without a label; the dash keeps the labels in step with the
  // blocks.
  for (const auto index : scanner.BlockLabelIndexes) {
    if (!out.empty()) out += ' ';
    out += index < 0 ? std::string("-") : std::string(scanner.ListLabels.Text(static_cast<std::size_t>(index)));
  }
  return out;
}

TEST(OdtListNumberingTest, LabelsAcrossContinuationsRestartsAndNesting) {
  const std::string n = " text:style-name=\"N\"";
  struct Case {
    const char* what;
    std::string body;
    std::string labels;
  } cases[] = {
      {"start value on the third item",
       List(n, Items(2) + "<text:list-item text:start-value=\"5\"><text:p>x</text:p></text:list-item>" + Items(1)),
       "1 2 5 6"},
      {"continue-numbering true", List(n, Items(2)) + List(n + " text:continue-numbering=\"true\"", Items(1)),
       "1 2 3"},
      {"continue-numbering false", List(n, Items(2)) + List(n + " text:continue-numbering=\"false\"", Items(1)),
       "1 2 1"},
      {"no continue-numbering", List(n, Items(2)) + List(n, Items(1)), "1 2 1"},
      {"another style", List(n, Items(2)) + List(" text:style-name=\"M\" text:continue-numbering=\"true\"", Items(1)),
       "1 2 I"},
      {"continue-list whatever the style",
       List(n + " xml:id=\"a\"", Items(2)) + List(" text:style-name=\"M\"", Items(1)) +
           List(" text:style-name=\"M\" text:continue-list=\"a\"", Items(1)),
       "1 2 I III"},
      {"a chain of continued lists",
       List(n + " xml:id=\"a\"", Items(1)) + List(n + " xml:id=\"b\" text:continue-list=\"a\"", Items(1)) +
           List(n + " text:continue-list=\"b\"", Items(1)),
       "1 2 3"},
      {"nested lists share the counters and a new item resets the deeper level",
       List(n, "<text:list-item><text:p>x</text:p></text:list-item><text:list-item><text:p>x</text:p>" +
                   List("", Items(2)) + "</text:list-item>" + "<text:list-item><text:p>x</text:p>" +
                   List("", Items(1)) + "</text:list-item>"),
       "1 2 c d 3 c"},
      {"a second nested list in one item restarts",
       List(n, "<text:list-item><text:p>x</text:p>" + List("", Items(2)) + List("", Items(1)) + "</text:list-item>"),
       "1 c d c"},
      {"headers get no label and do not count",
       List(n, "<text:list-header><text:p>h</text:p></text:list-header>" + Items(1)), "- 1"},
      {"an item that begins with a nested list, and a second paragraph",
       List(n, "<text:list-item>" + List("", Items(1)) + "<text:p>after</text:p></text:list-item>" +
                   "<text:list-item><text:p>x</text:p><text:p>y</text:p></text:list-item>"),
       "c - 1 -"},
      {"no list style", List("", Items(2)), "\xE2\x80\xA2 \xE2\x80\xA2"},
  };
  // A mismatch does not end the loop, so one run reports each failing case by its description.
  for (const Case& c : cases) EXPECT_EQ(Labels(c.body), c.labels) << c.what;
}

TEST(OdtListNumberingTest, StateExportImportAndDeltas) {
  OdtStyleCascade cascade;
  OdtListNumbering numbering(cascade);
  numbering.OpenList(std::nullopt, "N", std::nullopt, std::nullopt);
  numbering.OpenItem(false, -1);
  EXPECT_EQ(numbering.ParagraphStarted(), "\xE2\x80\xA2");  // the cascade knows no style N
  // Taken while the list and its item are still open, so the bytes hold both contexts and a
  // resumed numbering has to close them itself.
  const auto first = numbering.ExportState();
  numbering.CloseItem();
  numbering.CloseList();
  numbering.OpenList(std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  numbering.OpenItem(false, 7);
  (void)numbering.ParagraphStarted();
  const auto second = numbering.ExportState();

  // A resumed numbering generates the same identities.
  OdtListNumbering resumed(cascade);
  resumed.ImportState(first);
  EXPECT_EQ(resumed.ExportState(), first);
  // These repeat the calls made above after the export; equal bytes at the end show that contexts,
  // counters and the count of generated identities came back.
  resumed.CloseItem();
  resumed.CloseList();
  resumed.OpenList(std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  resumed.OpenItem(false, 7);
  (void)resumed.ParagraphStarted();
  EXPECT_EQ(resumed.ExportState(), second);
  EXPECT_TRUE(OdtListNumbering::Parse(second).Lists.contains("generated2"));

  EXPECT_EQ(OdtListNumbering::ApplyDelta(first, OdtListNumbering::DeltaState(first, second)), second);
  // An empty base stands for no earlier state, so the delta carries the whole of the new one.
  EXPECT_EQ(OdtListNumbering::ApplyDelta({}, OdtListNumbering::DeltaState({}, second)), second);
  const auto same = OdtListNumbering::DeltaState(second, second);
  const auto parsed = OdtListNumbering::Parse(same);
  // Nothing changed, so the prefix is followed by just the counts of lists and counters, four
  // bytes each.
  EXPECT_EQ(same.size(), parsed.Prefix.size() + 8);  // two zero counts
  // An empty delta gives an empty state, not the base unchanged.
  EXPECT_TRUE(OdtListNumbering::ApplyDelta(second, {}).empty());

  // Damaged states.
  const auto damaged = [&](std::vector<std::uint8_t> bytes) {
    OdtListNumbering n(cascade);
    try {
      n.ImportState(bytes);
      return std::string("no error");
    } catch (const base::InvalidDataError& e) {
      return std::string(e.what());
    } catch (const base::EndOfDataError&) {
      return std::string("end of data");
    }
  };
  // Six zero bytes fill the fields before the context count, which reads as -1 here.
  std::vector<std::uint8_t> negative_contexts = {0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(damaged(negative_contexts), "OpenDocument index: list state damaged.");
  // One context, whose kind byte 7 is neither a list nor an item.
  std::vector<std::uint8_t> bad_kind = {0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 7};
  EXPECT_EQ(damaged(bad_kind), "OpenDocument index: list state damaged.");
  // No contexts, then a list count of -1.
  std::vector<std::uint8_t> negative_lists = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(damaged(negative_lists), "OpenDocument index: list state damaged.");
  // With one byte missing the last read runs off the end, which gives the reader's own error
  // instead of the damage message.
  EXPECT_EQ(damaged(std::vector<std::uint8_t>(first.begin(), first.end() - 1)), "end of data");
}

}  // namespace
}  // namespace orv::viewer

// The OpenDocument twin of the generated document whose numbered paragraphs state the labels they should carry,
// and the list features OpenDocument has of its own: an item's list style override, consecutive numbering.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "testing/list_label_document.h"
#include "testing/odt_package_builder.h"
#include "testing/temp_dir.h"
#include "viewer/core/word_document_index_cache.h"
#include "viewer/odt/odt_windowed_document.h"

namespace orv::viewer {
namespace {

using testing::ListLabelDocument;

// Renders one document through several index modes and compares each label shown with the label
// written in the paragraph's own text, so a test needs no separate table of expected list labels.
class OdtListLabelsTest : public ::testing::Test {
 protected:
  // Every paragraph of the document as rendered, in order, in memory, from an index file and on demand.
  std::vector<std::vector<ListLabelDocument::RenderedParagraph>> Render(const std::vector<std::uint8_t>& bytes) {
    const std::string path = (dir_ / ("doc" + std::to_string(++files_) + ".odt")).string();
    // The stream is a temporary that closes at the end of this statement, so the bytes are on disk
    // before Open reads the path.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    std::vector<std::vector<ListLabelDocument::RenderedParagraph>> out;
    // One result per mode, in this order. Each pass opens the same file but gets its own index
    // folder, so a pass cannot pick up an index written by the one before it.
    for (const auto& [mode, on_demand] : {std::pair{WordIndexMode::InMemory, false},
                                          std::pair{WordIndexMode::Sidecar, false},
                                          std::pair{WordIndexMode::Sidecar, true}}) {
      WordIndexPolicy policy;
      policy.IndexFolder = (dir_ / ("index" + std::to_string(++files_))).string();
      policy.ForcedMode = mode;
      policy.IndexOnDemand = on_demand;
      auto document = OdtWindowedDocument::Open(path, false, &policy, nullptr, {});
      document->ScanAhead(100000);
      auto& paragraphs = out.emplace_back();
      for (const auto& block : document->RenderBlocks(0, document->BlockCount())) {
        for (auto& paragraph : ListLabelDocument::ReadParagraphs(block.Html)) paragraphs.push_back(std::move(paragraph));
      }
    }
    return out;
  }

  // Each paragraph's label is the one its text states.
  static void ExpectStatedLabels(const std::vector<ListLabelDocument::RenderedParagraph>& paragraphs) {
    for (const auto& paragraph : paragraphs) {
      const std::optional<std::string> stated = ListLabelDocument::StatedLabel(paragraph.Text);
      // A paragraph that states no label is skipped, so callers must check separately that enough
      // paragraphs were compared. A missing label compares as the empty string.
      if (stated) EXPECT_EQ(paragraph.Label.value_or(""), *stated) << paragraph.Text;
    }
  }

  testing::TempDir dir_;
  // Numbers both document files and index folders, so names stay distinct even when a test calls
  // Render more than once.
  int files_ = 0;
};

TEST_F(OdtListLabelsTest, EveryParagraphShowsTheLabelItStates) {
  const ListLabelDocument document = ListLabelDocument::Standard();
  for (const auto& paragraphs : Render(document.Odt())) {
    ASSERT_EQ(paragraphs.size(), document.Paragraphs.size());
    ExpectStatedLabels(paragraphs);
    const auto stated = std::count_if(paragraphs.begin(), paragraphs.end(), [](const auto& p) {
      return ListLabelDocument::StatedLabel(p.Text).has_value();
    });
    // Without this floor the test would pass if no stated label were recognised, because
    // ExpectStatedLabels skips such paragraphs.
    EXPECT_GT(stated, 30);
  }
}

// An item's style override labels it in its own list style while it counts with its list; a style of consecutive
// numbering counts its levels on one sequence; a start value past the counters' range is held at their limit.
TEST_F(OdtListLabelsTest, StyleOverridesConsecutiveNumberingAndStartBounds) {
  // Writes the expected label into the item's text, between brackets, where StatedLabel finds it.
  const auto item = [](const std::string& label, const std::string& attributes = "") {
    return "<text:list-item" + attributes + "><text:p>label [" + label + "] item</text:p></text:list-item>";
  };
  // Wraps the inner items depth times in an item that holds nothing but a list, so the wrapping
  // items have no paragraph of their own. Depth 2 puts the inner item on the third level.
  const auto nested = [](int depth, const std::string& inner) {
    std::string out = inner;
    for (int k = 0; k < depth; ++k) out = "<text:list-item><text:list>" + out + "</text:list></text:list-item>";
    return out;
  };
  testing::OdtPackageBuilder b;
  const auto style = [](const std::string& name, const std::string& format, const std::string& extra = "") {
    std::string out = "<text:list-style style:name=\"" + name + "\"" + extra + ">";
    for (int level = 1; level <= 3; ++level) {
      out += "<text:list-level-style-number text:level=\"" + std::to_string(level) +
             "\" style:num-suffix=\".\" style:num-format=\"" + format + "\"/>";
    }
    return out + "</text:list-style>";
  };
  b.Styles = style("Roman", "I") + style("Upper", "A") + style("Consecutive", "1", " text:consecutive-numbering=\"true\"") +
             style("Letters", "a");
  // In the Roman list the second item counts as 2 but shows it in the Upper style, hence "B.", and
  // the third goes on to "III."; the fourth has no paragraph, and its nested list takes over the
  // Upper style and starts at "A.". The consecutive list counts 1 to 4 across three levels. In the
  // last list the start value is held at 2147483647 and the next item cannot pass it, so both
  // state the same number.
  b.Body = "<text:list text:style-name=\"Roman\">" + item("I.") + item("B.", " text:style-override=\"Upper\"") +
           item("III.") + "<text:list-item text:style-override=\"Upper\"><text:list>" + item("A.") +
           "</text:list></text:list-item></text:list>" +
           "<text:list text:style-name=\"Consecutive\">" + item("1.") + nested(1, item("2.")) +
           nested(2, item("3.")) + item("4.") + "</text:list>" +
           "<text:list text:style-name=\"Letters\">" + item("2147483647.", " text:start-value=\"99999999999\"") +
           item("2147483647.") + "</text:list>";
  for (const auto& paragraphs : Render(b.Build())) {
    // Four paragraphs come from the Roman list, four from the consecutive one and two from the
    // last.
    ASSERT_EQ(paragraphs.size(), 10u);
    ExpectStatedLabels(paragraphs);
  }
}

// Note marks by the notes configuration: footnotes offset by 2 in letters, starting over at each chapter; endnotes
// in footnote symbols. A note's list shows its labels.
TEST_F(OdtListLabelsTest, NoteNumberingAndListsInNotes) {
  testing::OdtPackageBuilder b;
  b.Styles =
      "<text:notes-configuration text:note-class=\"footnote\" style:num-format=\"a\" text:start-value=\"2\" "
      "text:start-numbering-at=\"chapter\"/><text:notes-configuration text:note-class=\"endnote\" "
      "style:num-format=\"*, \xE2\x80\xA0, \xE2\x80\xA1, \xC2\xA7, **, ...\"/>"
      "<text:list-style style:name=\"N\"><text:list-level-style-number text:level=\"1\" style:num-suffix=\")\" "
      "style:num-format=\"1\"/></text:list-style>";
  // The citation is left empty, so the expected mark has to come from the notes configuration.
  const auto note = [](const std::string& kind, const std::string& body) {
    return "<text:note text:note-class=\"" + kind + "\"><text:note-citation/><text:note-body>" +
           body + "</text:note-body></text:note>";
  };
  const std::string list = "<text:list text:style-name=\"N\"><text:list-item><text:p>label [1)] in a note</text:p>"
                           "</text:list-item><text:list-item><text:p>label [2)] in a note</text:p></text:list-item>"
                           "</text:list>";
  // The start value 2 is an offset, so the first footnote is number 3, "c", and the next "d". The
  // level 2 heading does not restart the count, giving "e"; the second level 1 heading does,
  // giving "c" again. The endnote counts apart and takes the first symbol.
  b.Body = "<text:h text:outline-level=\"1\">One</text:h><text:p>a" + note("footnote", list) + "</text:p><text:p>b" +
           note("footnote", "<text:p>plain</text:p>") + note("endnote", "<text:p>end</text:p>") +
           "</text:p><text:h text:outline-level=\"2\">One.One</text:h><text:p>c" +
           note("footnote", "<text:p>plain</text:p>") + "</text:p><text:h text:outline-level=\"1\">Two</text:h>" +
           "<text:p>d" + note("footnote", "<text:p>plain</text:p>") + "</text:p>";
  const std::string path = (dir_ / "notes.odt").string();
  b.BuildTo(path);
  WordIndexPolicy policy;
  policy.IndexFolder = (dir_ / "notes-index").string();
  auto document = OdtWindowedDocument::Open(path, false, &policy, nullptr, {});
  document->BlockCount();
  std::vector<std::string> labels;
  const auto notes = document->RenderNotes(0, 10);
  for (const auto& rendered : notes) labels.push_back(rendered.Label);
  EXPECT_EQ(labels, (std::vector<std::string>{"c", "d", "*", "e", "c"}));
  // The label comparison above does not stop the test when it fails, so this guards the access to
  // notes[0].
  ASSERT_FALSE(notes.empty());
  std::size_t checked = 0;
  for (const auto& paragraph : ListLabelDocument::ReadParagraphs(notes[0].Html)) {
    const std::optional<std::string> stated = ListLabelDocument::StatedLabel(paragraph.Text);
    if (!stated) continue;
    ++checked;
    EXPECT_EQ(paragraph.Label.value_or(""), *stated) << notes[0].Html;
  }
  // Both list items of the first note must have been compared; the loop alone would pass with
  // none.
  EXPECT_EQ(checked, 2u);
}

}  // namespace
}  // namespace orv::viewer

// The .doc twin of the generated document whose numbered paragraphs state the labels they should carry.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "testing/list_label_document.h"
#include "testing/temp_dir.h"
#include "viewer/core/word_document_index_cache.h"
#include "viewer/doc/doc_binary_windowed_document.h"

namespace orv::viewer {
namespace {

using testing::ListLabelDocument;

// Runs the same document through both index modes and compares each rendered label with the one
// written in the paragraph's own text, so no separate table of expected labels is needed.
TEST(DocBinaryListLabelsTest, EveryParagraphShowsTheLabelItStates) {
  testing::TempDir dir;
  const ListLabelDocument document = ListLabelDocument::Standard();
  const std::vector<std::uint8_t> bytes = document.Doc();
  const std::string path = (dir / "labels.doc").string();
  // The stream is a temporary, so the file is flushed and closed before Open reads it.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  for (const auto& [name, mode] : {std::pair{"memory", std::optional<WordIndexMode>()},
                                   std::pair{"indexed", std::optional<WordIndexMode>(WordIndexMode::Sidecar)}}) {
    SCOPED_TRACE(name);
    WordIndexPolicy policy;
    // Each mode gets its own index folder, so the second run cannot pick up an index left by the
    // first.
    policy.IndexFolder = (dir / name).string();
    policy.ForcedMode = mode;
    auto opened = DocBinaryWindowedDocument::Open(path, &policy, nullptr, {});
    std::vector<ListLabelDocument::RenderedParagraph> paragraphs;
    for (const auto& block : opened->RenderBlocks(0, opened->BlockCount())) {
      for (auto& paragraph : ListLabelDocument::ReadParagraphs(block.Html)) paragraphs.push_back(std::move(paragraph));
    }
    // Without this check, paragraphs lost in rendering would go unnoticed, as the loop below would
    // just compare fewer.
    ASSERT_EQ(paragraphs.size(), document.Paragraphs.size());
    for (const auto& paragraph : paragraphs) {
      const std::optional<std::string> stated = ListLabelDocument::StatedLabel(paragraph.Text);
      if (!stated) continue;
      // A paragraph without a label matches only a stated empty one.
      EXPECT_EQ(paragraph.Label.value_or(""), *stated) << paragraph.Text;
    }
  }
}

}  // namespace
}  // namespace orv::viewer

// The .doc block index: what one scan records, and its file layout pinned byte by byte.
#include "viewer/doc/doc_binary_block_index.h"

#include <gtest/gtest.h>

#include "base/errors.h"
#include "testing/doc/doc_formatting_writer.h"
#include "viewer/doc/doc_rendered_test_document.h"

namespace orv::viewer {
namespace {

std::unique_ptr<DocBinaryBlockIndex> Build(DocRenderedTestDocument& doc, std::vector<std::int32_t> notes = {},
                                           std::vector<std::int32_t> sections = {}) {
  return DocBinaryBlockIndex::Build(*doc.pieces, *doc.renderer, *doc.styles, doc.lists, notes, sections,
                                    static_cast<std::int32_t>(doc.main_text.size()), 1234, 5678, nullptr, {});
}

std::string Hex(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

TEST(DocBinaryBlockIndexTest, WhatTheScanRecords) {
  DocRenderedTestDocument empty(u"");
  const auto none = Build(empty);
  EXPECT_EQ(none->BlockCount(), 1);
  ASSERT_EQ(none->Anchors().size(), 1u);
  EXPECT_EQ(none->Anchors()[0], (WordIndexSpanAnchor{0, 0, -1, WordDocumentBlockKind::Other, {}}));
  EXPECT_EQ(none->Data().TextLengthGroups, std::vector<std::int32_t>{0});

  // 200 blocks: the first 199 of 10 CPs, the last of 4, in four groups.
  std::u16string text;
  for (int i = 0; i < 199; ++i) text += u"123456789\r";
  text += u"end\r";
  DocRenderedTestDocument doc(text);
  const auto index = Build(doc, {5, static_cast<std::int32_t>(text.size()) - 1}, {0, 1000000});
  EXPECT_EQ(index->BlockCount(), 200);
  EXPECT_EQ(index->Data().TextLengthGroups, (std::vector<std::int32_t>{640, 640, 640, 74}));
  EXPECT_EQ(index->EstimatedTextLength(199), 74 / 8);
  EXPECT_EQ(index->EstimatedTextLength(200), 0);
  EXPECT_EQ(index->EstimatedTextLength(3), 10);
  // A note in the last block maps to it; a section start beyond the text to the last block.
  EXPECT_EQ(index->NoteReferenceBlocks(), (std::vector<std::int32_t>{0, 199}));
  EXPECT_EQ(index->SectionFirstBlocks(), (std::vector<std::int32_t>{0, 199}));
  EXPECT_EQ(DocBinaryBlockIndex::BlockAt({}, 5), 0);
  EXPECT_EQ(DocBinaryBlockIndex::BlockAt(std::vector<std::int32_t>{3, 7}, 1), 0);
  EXPECT_EQ(DocBinaryBlockIndex::BlockAt(std::vector<std::int32_t>{3, 7}, 7), 1);
  EXPECT_TRUE(index->MatchesSource(1234, 5678));
  EXPECT_FALSE(index->MatchesSource(1234, 5679));
}

TEST(DocBinaryBlockIndexTest, TheScanKeepsTheSequenceCountersBeforeEachAnchor) {
  // 3,000 paragraphs of 100 CPs, a figure in every tenth: anchors at 0, 131,100 and 262,200 (the first paragraph
  // starts at or after each 131,072 CPs on).
  std::u16string text;
  for (int i = 0; i < 3000; ++i) {
    std::u16string p = i % 10 == 0 ? u"\x13 SEQ Figure \x15" : u"";
    p.resize(99, u'x');
    text += p + u"\r";
  }
  DocRenderedTestDocument doc(text);
  const auto index = Build(doc);
  ASSERT_EQ(index->Anchors().size(), 3u);
  EXPECT_EQ(index->Anchors()[2].Position, 262200);
  EXPECT_EQ(index->Data().FieldCounters, (std::vector<std::string>{"", "Figure=132", "Figure=263"}));
  BinaryWriter writer;
  index->Write(writer);
  BinaryReader reader(writer.Bytes());
  EXPECT_EQ(DocBinaryBlockIndex::Read(reader)->Data(), index->Data());

  // Counters for another number of anchors are refused.
  DocBinaryBlockIndex::Members members = index->Data();
  members.FieldCounters.pop_back();
  BinaryWriter bad;
  DocBinaryBlockIndex(members).Write(bad);
  BinaryReader bad_reader(bad.Bytes());
  try {
    DocBinaryBlockIndex::Read(bad_reader);
    FAIL() << "read";
  } catch (const base::InvalidDataError& e) {
    EXPECT_STREQ(e.what(), ".doc index: field counters do not match the anchors.");
  }
}

TEST(DocBinaryBlockIndexTest, TheFileLayoutIsPinned) {
  // Two paragraphs, the first a heading, a footnote in the second; one section.
  DocRenderedTestDocument doc(u"Head\rbody\r", {{7, u"n\r"}}, [](testing::DocWriter& writer) {
    testing::DocFormattingWriter f;
    f.styles = {testing::DocStyle{0x0000, true, -1, u"Normal", {}, std::nullopt},
                testing::DocStyle{0x0001, true, 0, u"heading 1", {}, std::nullopt}};
    f.AddParagraph(0, 1);
    f.AddParagraph(5, 0);
    f.AddRun(0, {});
    f.InstallInto(writer);
  });
  const auto index = Build(doc, {7}, {0});
  BinaryWriter writer;
  index->Write(writer);
  // Elias-Fano sequences: count, low-bit width, then the low and the high words, each with its word count.
  EXPECT_EQ(Hex(writer.Bytes()),
            "08" "4f52444f43494458"                                                  // "ORDOCIDX"
            "0b000000"                                                               // version
            "d204000000000000" "2e16000000000000"                                    // source length and time
            "0b000000" "02000000"                                                    // text length, blocks
            "06000000" "01" "00" "00" "00" "03" "00"                                 // one anchor: block 0
            "01000000" "01000000" "0b"                                               // one group of 11 CPs
            "01000000" "00" "01000000" "0000000000000000" "02000000" "0100000000000000" "0000000000000000"
            "01"                                                                     // heading level 1
            "01000000" "06000000" "f3484d4c0100"                                     // "Head" deflated
            "01000000" "00" "01000000" "0000000000000000" "02000000" "0200000000000000" "0000000000000000"
            "01000000" "00" "01000000" "0000000000000000" "02000000" "0100000000000000" "0000000000000000"
            "01000000" "02000000" "0300");                                         // no counters at the anchor
  BinaryReader reader(writer.Bytes());
  EXPECT_EQ(DocBinaryBlockIndex::Read(reader)->Data(), index->Data());
}

}  // namespace
}  // namespace orv::viewer

#include "schema/toc_link_records.h"

#include <gtest/gtest.h>

#include "schema/msgpack.h"

namespace orv::schema {
namespace {

TEST(TocLinkRecords, CommentaryLinkGroupRowWireForm) {
  const CommentaryLinkGroupRow row{300, 2, {10, 11}, {0, 1}};
  const Bytes expected = {0x84, 0xac, 0x54, 0x61, 0x72, 0x67, 0x65, 0x74, 0x42, 0x6f, 0x6f, 0x6b, 0x49, 0x64, 0xcd, 0x01,
                          0x2c, 0xb0, 0x43, 0x6f, 0x6e, 0x6e, 0x65, 0x63, 0x74, 0x69, 0x6f, 0x6e, 0x54, 0x79, 0x70, 0x65,
                          0x49, 0x64, 0x02, 0xa7, 0x4c, 0x69, 0x6e, 0x65, 0x49, 0x64, 0x73, 0x92, 0x0a, 0x0b, 0xab, 0x4c,
                          0x69, 0x6e, 0x65, 0x49, 0x6e, 0x64, 0x65, 0x78, 0x65, 0x73, 0x92, 0x00, 0x01};
  ASSERT_EQ(expected.size(), 61u);
  EXPECT_EQ(MsgPack::Ser(row), expected);
  EXPECT_EQ(MsgPack::De<CommentaryLinkGroupRow>(expected), row);
}

TEST(TocLinkRecords, EmptyMapsAndNils) {
  // An empty map keeps the empty lists; lists of unequal length are kept as sent.
  EXPECT_EQ(MsgPack::De<CommentaryLinkGroups>(Bytes{0x80}), CommentaryLinkGroups{});
  EXPECT_EQ(MsgPack::De<TocPathsForLinesResult>(Bytes{0x80}), TocPathsForLinesResult{});
  const auto uneven = MsgPack::De<CommentaryLinkGroupRow>(
      Bytes{0x82, 0xa7, 'L', 'i', 'n', 'e', 'I', 'd', 's', 0x92, 0x01, 0x02, 0xab, 'L', 'i', 'n', 'e', 'I', 'n', 'd',
            'e', 'x', 'e', 's', 0x91, 0x05});
  EXPECT_EQ(uneven.LineIds.size(), 2u);
  EXPECT_EQ(uneven.LineIndexes.size(), 1u);

  // An entry without a line writes nil for both; an anchor without an end writes nil for it.
  const Bytes entry = MsgPack::Ser(TocEntryRow{5, std::nullopt, 1, std::nullopt, 7, "x", std::nullopt});
  const auto back = MsgPack::De<TocEntryRow>(entry);
  EXPECT_FALSE(back.LineId);
  EXPECT_FALSE(back.LineIndex);
  EXPECT_EQ(back.HasChildren, 7);
  WordLinkAnchorRow point;
  point.CharStart = 4;
  const auto anchor = MsgPack::De<WordLinkAnchorRow>(MsgPack::Ser(point));
  EXPECT_FALSE(anchor.CharEnd);
  EXPECT_EQ(anchor.CharStart, 4);
  // Rows of an unsupported answer are an empty array (0x90), not nil.
  const Bytes unsupported = MsgPack::Ser(WordLinkAnchorsResult{false, {}});
  EXPECT_EQ(unsupported.back(), 0x90);
  // A nil where an integer is expected fails the record.
  EXPECT_ANY_THROW(MsgPack::De<SectionNavArgs>(Bytes{0x81, 0xaa, 'M', 'a', 'i', 'n', 'B', 'o', 'o', 'k', 'I', 'd', 0xc0}));
}

}  // namespace
}  // namespace orv::schema

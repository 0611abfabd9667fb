// Wire forms of the library records.
#include "schema/library_records.h"

#include <gtest/gtest.h>

#include "schema/msgpack.h"

namespace orv::schema {
namespace {

TEST(LibraryRecords, CategoryRowWorkedExample) {
  CategoryRow row;
  row.Id = 5;
  row.Title = "A";
  const Bytes expected = {0x84, 0xa2, 0x49, 0x64, 0x05, 0xa8, 0x50, 0x61, 0x72, 0x65, 0x6e, 0x74, 0x49, 0x64, 0xc0,
                          0xa5, 0x54, 0x69, 0x74, 0x6c, 0x65, 0xa1, 0x41, 0xa5, 0x4c, 0x65, 0x76, 0x65, 0x6c, 0x00};
  EXPECT_EQ(MsgPack::Ser(row), expected);
  EXPECT_EQ(MsgPack::De<CategoryRow>(expected), row);
}

TEST(LibraryRecords, NilsIntegersAndDefaults) {
  BookRow book;
  book.Id = 1;
  book.TreeOrder = 2147483647;
  const Bytes b = MsgPack::Ser(book);
  // Authors is written as nil (c0) after HasTeamim's nil; TreeOrder as int32 ce 7f ff ff ff.
  const Bytes tail = {0xa7, 'A', 'u', 't', 'h', 'o', 'r', 's', 0xc0, 0xa9, 'T', 'r', 'e', 'e', 'O', 'r', 'd', 'e', 'r',
                      0xce, 0x7f, 0xff, 0xff, 0xff};
  ASSERT_GE(b.size(), tail.size());
  EXPECT_TRUE(std::equal(tail.begin(), tail.end(), b.end() - static_cast<std::ptrdiff_t>(tail.size())));

  BookInfo info;
  info.HasTeamim = 1;
  const Bytes i = MsgPack::Ser(info);
  EXPECT_EQ(i[0], 0x87);
  // Flags travel as integers; a boolean there is refused.
  const Bytes with_bool = {0x81, 0xa9, 'H', 'a', 's', 'T', 'e', 'a', 'm', 'i', 'm', 0xc3};
  EXPECT_THROW(MsgPack::De<BookInfo>(with_bool), std::exception);

  const auto version = MsgPack::De<BookVersionRow>(Bytes{0x80});
  EXPECT_EQ(version.Id, 0);
  EXPECT_EQ(version.VersionTitle, "");
  EXPECT_FALSE(version.HeVersionTitle);
  // Keys match byte for byte.
  const auto meta = MsgPack::De<SchemaMetaValueRow>(Bytes{0x81, 0xa5, 'v', 'a', 'l', 'u', 'e', 0xa1, 'x'});
  EXPECT_EQ(meta.Value, "");

  // Metadata lists: a missing key keeps the empty list, a nil reads as no list.
  EXPECT_EQ(MsgPack::De<BookMetadataRow>(Bytes{0x80}).Authors, std::vector<std::string>{});
  EXPECT_FALSE(MsgPack::De<BookMetadataRow>(Bytes{0x81, 0xa7, 'A', 'u', 't', 'h', 'o', 'r', 's', 0xc0}).Authors);
  EXPECT_EQ(MsgPack::Ser(BookMetadataRow{}).back(), 0x90);  // EditionSources written as an empty array

  BookByIdResult none;
  EXPECT_EQ(MsgPack::Ser(none), (Bytes{0x81, 0xa4, 'B', 'o', 'o', 'k', 0xc0}));
  LineCharCountsResult no_counts;
  EXPECT_EQ(MsgPack::Ser(no_counts), (Bytes{0x81, 0xa6, 'C', 'o', 'u', 'n', 't', 's', 0xc0}));
  LinesResult empty;
  EXPECT_EQ(MsgPack::Ser(empty), (Bytes{0x81, 0xa4, 'R', 'o', 'w', 's', 0x90}));
  // A nil Pattern stays distinguishable from a missing one.
  EXPECT_FALSE(MsgPack::De<TitlePatternArgs>(Bytes{0x81, 0xa7, 'P', 'a', 't', 't', 'e', 'r', 'n', 0xc0}).Pattern);
  EXPECT_EQ(MsgPack::De<TitlePatternArgs>(Bytes{0x80}).Pattern, "");
}

}  // namespace
}  // namespace orv::schema

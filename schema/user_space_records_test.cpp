/*
 * Checks how the user-space records and their MessagePack bytes map onto each other. Str spells
 * short strings byte by byte so that a test can state an exact wire form, which is then compared
 * with what MsgPack::Ser writes or fed to MsgPack::De. Round trips cover nested roots and parallel
 * lists.
 */
#include "schema/user_space_records.h"

#include <gtest/gtest.h>

#include "schema/msgpack.h"
#include "schema/user_data_records.h"

namespace orv::schema {
namespace {

// The length shares one byte with the fixstr tag 0xa0, so s may have at most 31 bytes; "BookId"
// starts with 0xa6.
void Str(Bytes& out, const std::string& s) {
  out.push_back(static_cast<std::uint8_t>(0xa0 | s.size()));
  out.insert(out.end(), s.begin(), s.end());
}

TEST(UserSpaceRecords, FileHitGoldenBytes) {
  UserSpaceSearchHit hit;
  hit.FilePath = "/a";
  Bytes expected = {0x86};
  Str(expected, "BookId");
  expected.push_back(0x00);
  Str(expected, "LineIndex");
  // The default LineIndex of -1 takes a single byte, as a negative fixint.
  expected.push_back(0xff);
  Str(expected, "TocPath");
  Str(expected, "");
  Str(expected, "FilePath");
  Str(expected, "/a");
  Str(expected, "Title");
  Str(expected, "");
  Str(expected, "DisplayFolder");
  Str(expected, "");
  EXPECT_EQ(MsgPack::Ser(hit), expected);
  EXPECT_EQ(MsgPack::De<UserSpaceSearchHit>(expected), hit);
}

TEST(UserSpaceRecords, EmptyMapsKeepTheDefaults) {
  // 0x80 is a map without entries, so the values read below come from the member initializers.
  const Bytes empty = {0x80};
  const auto hit = MsgPack::De<UserSpaceSearchHit>(empty);
  EXPECT_EQ(hit.LineIndex, -1);
  EXPECT_EQ(hit.BookId, 0);
  EXPECT_TRUE(hit.TocPath.empty() && hit.FilePath.empty() && hit.Title.empty() && hit.DisplayFolder.empty());
  const auto result = MsgPack::De<UserSpaceSearchResult>(empty);
  EXPECT_TRUE(result.Ready);
  EXPECT_FALSE(result.Error.has_value());
  EXPECT_TRUE(MsgPack::De<UserSpaceFolderCheckResult>(empty).Reason.empty());
  EXPECT_TRUE(MsgPack::De<StringListArg>(empty).Values.empty());
  // Nil lists read as empty ones.
  Bytes nil_lists = {0x82};
  Str(nil_lists, "Paths");
  nil_lists.push_back(0xc0);
  Str(nil_lists, "IsFolder");
  nil_lists.push_back(0xc0);
  const auto paths = MsgPack::De<DisplayLocalPathsArgs>(nil_lists);
  EXPECT_TRUE(paths.Paths.empty() && paths.IsFolder.empty());
}

TEST(UserSpaceRecords, RootCategoryNilIsNoCategoryAndZeroIsCategoryZero) {
  Bytes bytes = {0x82};
  Str(bytes, "CategoryId");
  bytes.push_back(0xc0);
  Str(bytes, "Folder");
  Str(bytes, "/x");
  const auto folder_root = MsgPack::De<UserSpaceRootArg>(bytes);
  EXPECT_FALSE(folder_root.CategoryId.has_value());
  EXPECT_EQ(folder_root.Folder, "/x");
  UserSpaceSearchArgs args;
  args.Query = "q";
  // This 0 must come back as a set CategoryId; treating it like nil would turn the root into one
  // without a category.
  args.Roots.push_back({0, std::nullopt});
  const auto back = MsgPack::De<UserSpaceSearchArgs>(MsgPack::Ser(args));
  ASSERT_EQ(back.Roots.size(), 1u);
  EXPECT_EQ(back.Roots[0].CategoryId, 0);
  DisplayLocalPathsArgs d{{"/a", "/b"}, {true, false}};
  EXPECT_EQ(MsgPack::De<DisplayLocalPathsArgs>(MsgPack::Ser(d)), d);
}

}  // namespace
}  // namespace orv::schema

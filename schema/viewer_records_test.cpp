/*
 * Checks the wire form of the viewer records from both sides. The Map helper builds argument maps
 * with chosen keys left out or nil, to tell an absent string (read as "") from a nil one (read as
 * no value). The result tests serialize records and look for exact key and value bytes, then read
 * the same bytes back.
 */
#include "schema/viewer_records.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "schema/msgpack.h"
#include "schema/msgpack_writer.h"

namespace orv::schema {
namespace {

// A map written key by key, so a test can leave keys out or give them nil.
class Map {
 public:
  // The header states the entry count before any entry is written, so keys must equal the number
  // of Str, Nil and Int calls that follow; Map(2) needs two of them before Take.
  explicit Map(std::uint32_t keys) { w_.MapHeader(keys); }
  Map& Str(std::string_view key, std::string_view value) {
    w_.Str(key);
    w_.Str(value);
    return *this;
  }
  Map& Nil(std::string_view key) {
    w_.Str(key);
    w_.Nil();
    return *this;
  }
  Map& Int(std::string_view key, std::int64_t value) {
    w_.Str(key);
    w_.Int(value);
    return *this;
  }
  Bytes Take() { return w_.Take(); }

 private:
  MsgPackWriter w_;
};

TEST(ViewerRecords, StringsAbsentAreEmptyAndNilIsNull) {
  EXPECT_EQ(MsgPack::De<RoveDizIzurBlocksArgs>(Map(2).Int("First", 3).Int("Count", 4).Take()),
            (RoveDizIzurBlocksArgs{"", 3, 4}));
  // The member starts as an empty string, so only an explicit nil can make it nullopt.
  EXPECT_EQ(MsgPack::De<RoveDizIzurBlocksArgs>(Map(1).Nil("DocumentId").Take()).DocumentId, std::nullopt);
  EXPECT_EQ(MsgPack::De<RoveDizIzurOpenArgs>(Map(1).Str("Path", "/a.docx").Take()),
            (RoveDizIzurOpenArgs{"/a.docx", std::nullopt}));
  EXPECT_EQ(MsgPack::De<RoveDizIzurSearchArgs>(Map(2).Str("Query", "q").Int("MaxBlocks", 9).Take()),
            (RoveDizIzurSearchArgs{"", "q", false, 0, 9}));
  // Numbers and flags never take nil.
  EXPECT_THROW(MsgPack::De<RoveDizIzurScanArgs>(Map(1).Nil("Blocks").Take()), MsgPackError);
}

TEST(ViewerRecords, ResultsWriteEveryKey) {
  EXPECT_EQ(MsgPack::Ser(RoveDizIzurBookmarkResult{}),
            (Bytes{0x81, 0xaa, 'B', 'l', 'o', 'c', 'k', 'I', 'n', 'd', 'e', 'x', 0xc0}));

  RoveDizIzurBlock block;
  block.Index = 1;
  block.Kind = "paragraph";
  block.Html = "<p>a</p>";
  const Bytes bytes = MsgPack::Ser(block);
  // 0xa5 is the five-byte key and 0x90 an empty array: untouched Notes hold an empty vector and
  // must not be written as nil.
  const Bytes notes_empty = {0xa5, 'N', 'o', 't', 'e', 's', 0x90};
  EXPECT_NE(std::search(bytes.begin(), bytes.end(), notes_empty.begin(), notes_empty.end()), bytes.end());
  EXPECT_EQ(MsgPack::De<RoveDizIzurBlock>(bytes), block);

  RoveDizIzurSummary summary;
  summary.DocumentId = "0123456789abcdef0123456789abcdef";
  const Bytes encoded = MsgPack::Ser(summary);
  // 0x8b is 0x80 | 11, a map with one entry for each of the summary's eleven fields.
  EXPECT_EQ(encoded[0], 0x8b);
  const Bytes title_nil = {0xa5, 'T', 'i', 't', 'l', 'e', 0xc0};
  EXPECT_NE(std::search(encoded.begin(), encoded.end(), title_nil.begin(), title_nil.end()), encoded.end());
  // 0xb1 is 0xa0 | 17, the length of the key, and 0xc2 is false.
  const Bytes limit = {0xb1, 'R', 'e', 'a', 'c', 'h', 'e', 'd', 'B', 'l', 'o', 'c', 'k', 'L', 'i', 'm', 'i', 't', 0xc2};
  EXPECT_TRUE(std::equal(limit.rbegin(), limit.rend(), encoded.rbegin()));  // a new key comes last
  EXPECT_EQ(MsgPack::De<RoveDizIzurSummary>(encoded), summary);

  RoveDizIzurPicture picture{"image/png", Bytes{1, 2, 3}};
  EXPECT_EQ(MsgPack::De<RoveDizIzurPicture>(MsgPack::Ser(picture)), picture);
  EXPECT_EQ(MsgPack::Ser(RoveDizIzurSection{})[0], 0x82);
  EXPECT_EQ(MsgPack::Ser(RoveDizIzurScanResult{})[0], 0x85);
  EXPECT_EQ(MsgPack::Ser(RoveDizIzurSearchResult{})[0], 0x84);
}

}  // namespace
}  // namespace orv::schema

/*
 * Pins the bytes of the Word request records and how argument records read back. StrBytes and Cat
 * assemble the expected message piece by piece, so each comparison shows keys and values in field
 * order, with unset optional texts as nil.
 */
#include "schema/word_records.h"

#include <gtest/gtest.h>

#include "schema/msgpack.h"

namespace orv::schema {
namespace {

// Encodes a fixstr, so s is limited to 31 bytes; "Ok" gives 0xa2 and two letters.
Bytes StrBytes(const std::string& s) {
  Bytes b = {static_cast<std::uint8_t>(0xa0 | s.size())};
  b.insert(b.end(), s.begin(), s.end());
  return b;
}

// Joins the parts in order; a part such as {0x83} is the map header that announces three entries.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(WordRecords, WireForms) {
  const Bytes nil = {0xc0}, yes = {0xc3}, no = {0xc2};
  EXPECT_EQ(MsgPack::Ser(ExportToWordArgs{"<p>x</p>", std::nullopt, "r1"}),
            Cat({{0x83}, StrBytes("Html"), StrBytes("<p>x</p>"), StrBytes("Title"), nil, StrBytes("RequestId"), StrBytes("r1")}));
  EXPECT_EQ(MsgPack::Ser(PasteIntoWordArgs{"r2"}), Cat({{0x81}, StrBytes("RequestId"), StrBytes("r2")}));
  EXPECT_EQ(MsgPack::Ser(ExportToWordResult{true, std::nullopt, false}),
            Cat({{0x83}, StrBytes("Ok"), yes, StrBytes("Error"), nil, StrBytes("Cancelled"), no}));
  EXPECT_EQ(MsgPack::Ser(PasteIntoWordResult{false, "busy", false}),
            Cat({{0x83}, StrBytes("Ok"), no, StrBytes("Error"), StrBytes("busy"), StrBytes("Cancelled"), no}));
  EXPECT_EQ(MsgPack::Ser(CancelWordExportArgs{std::nullopt}), Cat({{0x81}, StrBytes("RequestId"), nil}));
  EXPECT_EQ(MsgPack::Ser(CancelWordExportResult{true}), Cat({{0x81}, StrBytes("Ok"), yes}));

  // Missing, nil or empty arguments read as a record with no request id.
  EXPECT_FALSE(MsgPack::De<PasteIntoWordArgs>(Bytes{}).RequestId);
  // A bare nil in place of the whole map is accepted as well as an empty map.
  EXPECT_FALSE(MsgPack::De<PasteIntoWordArgs>(nil).RequestId);
  EXPECT_FALSE(MsgPack::De<PasteIntoWordArgs>(Bytes{0x80}).RequestId);
  const auto back = MsgPack::De<ExportToWordArgs>(MsgPack::Ser(ExportToWordArgs{"h", "t", "id"}));
  EXPECT_EQ(back.Title, "t");
}

}  // namespace
}  // namespace orv::schema

#include "schema/codec.h"

#include <gtest/gtest.h>

#include "schema/common_records.h"
#include "schema/host_records.h"
#include "schema/msgpack.h"
#include "schema/rpc_envelope.h"
#include "schema/viewer_records.h"

namespace orv::schema {
namespace {

Bytes Hex(std::string_view hex) {
  Bytes out;
  int nibble = -1;
  for (char c : hex) {
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else continue;
    if (nibble < 0) {
      nibble = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(nibble * 16 + v));
      nibble = -1;
    }
  }
  return out;
}

struct Sample {
  std::int32_t Id = 0;
  std::int64_t Big = 0;
  std::optional<std::int32_t> Maybe;
  bool Flag = false;
  double Score = 0;
  std::string Title;
  std::optional<std::string> Note;
  std::vector<std::int32_t> Ids;
  std::optional<RoveDizIzurHeading> Heading;
  Bytes Blob;
  ORV_RECORD(Sample, Id, Big, Maybe, Flag, Score, Title, Note, Ids, Heading, Blob)
};

TEST(RecordEncoding, WorkedExamples) {
  RoveDizIzurHeading h;
  h.BlockIndex = 12;
  h.Level = 2;
  h.Text = "A";
  EXPECT_EQ(MsgPack::Ser(h), Hex("83 aa 42 6c 6f 63 6b 49 6e 64 65 78 0c a5 4c 65 76 65 6c 02 a4 54 65 78 74 a1 41"));

  RoveDizIzurBookmarkResult b;
  EXPECT_EQ(MsgPack::Ser(b), Hex("81 aa 42 6c 6f 63 6b 49 6e 64 65 78 c0"));
  b.BlockIndex = 300;
  EXPECT_EQ(MsgPack::Ser(b), Hex("81 aa 42 6c 6f 63 6b 49 6e 64 65 78 cd 01 2c"));

  IndexBuildReason r;
  r.AtUtc.Seconds = 1704067200;  // 2024-01-01 00:00:00 UTC
  EXPECT_EQ(MsgPack::Ser(r), Hex("82 a6 52 65 61 73 6f 6e a0 a5 41 74 55 74 63 d6 ff 65 92 00 80"));
  EXPECT_EQ(MsgPack::De<IndexBuildReason>(MsgPack::Ser(r)), r);

  EXPECT_EQ(MsgPack::Ser(PongResult{}), Hex("81 a4 50 6f 6e 67 c3"));
}

TEST(RecordEncoding, EnvelopeForms) {
  EXPECT_EQ(RpcResponse::Ok(Hex("81 a4 50 6f 6e 67 c3")),
            Hex("84 a2 4f 6b c3 a6 52 65 73 75 6c 74 c4 07 81 a4 50 6f 6e 67 c3 a5 45 72 72 6f 72 c0"
                " a6 44 65 74 61 69 6c c0"));
  EXPECT_EQ(RpcResponse::Ok(std::nullopt), Hex("84 a2 4f 6b c3 a6 52 65 73 75 6c 74 c0 a5 45 72 72 6f 72 c0"
                                               " a6 44 65 74 61 69 6c c0"));
  EXPECT_EQ(RpcResponse::Err("Missing 'op'.", std::nullopt),
            Hex("84 a2 4f 6b c2 a6 52 65 73 75 6c 74 c0 a5 45 72 72 6f 72 ad 4d 69 73 73 69 6e 67 20 27 6f 70 27 2e"
                " a6 44 65 74 61 69 6c c0"));

  const auto failure = MsgPack::De<RpcEnvelope>(RpcResponse::OkWithFailure({0x80}, "x", std::runtime_error("boom")));
  EXPECT_TRUE(failure.Ok);
  EXPECT_FALSE(failure.Error);
  ASSERT_TRUE(failure.Detail);
  EXPECT_EQ(failure.Detail->rfind("op 'x' failed:\n", 0), 0u);
  EXPECT_NE(failure.Detail->find("boom"), std::string::npos);

  const auto err = MsgPack::De<RpcEnvelope>(RpcResponse::Err("getX", std::runtime_error("Zip: bad")));
  EXPECT_FALSE(err.Ok);
  EXPECT_FALSE(err.Result);
  EXPECT_EQ(err.Error, "Zip: bad");
  EXPECT_EQ(err.Detail->rfind("op 'getX' threw:\nstd::runtime_error: Zip: bad", 0), 0u);
}

TEST(RecordEncoding, RequestRecord) {
  RpcRequest req;
  req.Op = "ping";
  EXPECT_EQ(MsgPack::Ser(req), Hex("82 a2 4f 70 a4 70 69 6e 67 a4 41 72 67 73 c0"));
  // Extra keys of any shape are skipped; keys in another case are not keys.
  const auto decoded = MsgPack::De<RpcRequest>(Hex("83 a2 49 64 81 a1 78 92 01 02 a2 6f 70 a1 79 a2 4f 70 a4 70 69 6e 67"));
  EXPECT_EQ(decoded.Op, "ping");
  EXPECT_FALSE(decoded.Args);
  EXPECT_FALSE(MsgPack::De<RpcRequest>(Hex("81 a2 6f 70 a4 70 69 6e 67")).Op);
}

TEST(RecordEncoding, IntegersUseTheShortestFormAndReadAnyFittingForm) {
  const std::pair<std::int32_t, const char*> shortest[] = {
      {0, "00"}, {127, "7f"}, {128, "cc 80"}, {-1, "ff"}, {-32, "e0"}, {-33, "d0 df"}, {300, "cd 01 2c"},
      {65536, "ce 00 01 00 00"}, {-32769, "d2 ff ff 7f ff"}};
  for (const auto& [v, hex] : shortest) EXPECT_EQ(MsgPack::Ser(v), Hex(hex)) << v;

  for (const char* form : {"cd 01 2c", "d2 00 00 01 2c", "d3 00 00 00 00 00 00 01 2c", "cf 00 00 00 00 00 00 01 2c"}) {
    Bytes bytes = Hex("81 aa 42 6c 6f 63 6b 49 6e 64 65 78");
    const Bytes value = Hex(form);
    bytes.insert(bytes.end(), value.begin(), value.end());
    EXPECT_EQ(MsgPack::De<RoveDizIzurBookmarkResult>(bytes).BlockIndex, 300) << form;
  }
  // 2147483648 and 4294967296 do not fit a 32-bit key.
  EXPECT_THROW(MsgPack::De<RoveDizIzurBookmarkResult>(Hex("81 aa 42 6c 6f 63 6b 49 6e 64 65 78 ce 80 00 00 00")),
               MsgPackError);
  EXPECT_THROW(MsgPack::De<RoveDizIzurHeading>(Hex("81 aa 42 6c 6f 63 6b 49 6e 64 65 78 cf 00 00 00 01 00 00 00 00")),
               MsgPackError);
}

TEST(RecordEncoding, NilRulesAndDefaults) {
  // Empty map: every default. Nil for a string gives null/empty, nil for an int fails.
  Sample empty = MsgPack::De<Sample>(Hex("80"));
  EXPECT_EQ(empty, Sample{});
  EXPECT_THROW(MsgPack::De<RoveDizIzurHeading>(Hex("81 a5 4c 65 76 65 6c c0")), MsgPackError);
  EXPECT_THROW(MsgPack::De<PongResult>(Hex("81 a4 50 6f 6e 67 c0")), MsgPackError);
  Sample with_nils = MsgPack::De<Sample>(Hex("83 a4 4e 6f 74 65 c0 a5 54 69 74 6c 65 c0 a7 48 65 61 64 69 6e 67 c0"));
  EXPECT_FALSE(with_nils.Note);
  EXPECT_EQ(with_nils.Title, "");
  EXPECT_FALSE(with_nils.Heading);
  // A nil record is null; absent bytes, empty bytes and a nil give a default record.
  EXPECT_EQ(MsgPack::Ser(std::optional<PongResult>()), Hex("c0"));
  EXPECT_TRUE(MsgPack::De<PongResult>(Bytes{}).Pong);
  EXPECT_TRUE(MsgPack::De<PongResult>(Hex("c0")).Pong);
  // A float always takes nine bytes.
  EXPECT_EQ(MsgPack::Ser(0.0), Hex("cb 00 00 00 00 00 00 00 00"));
}

TEST(RecordEncoding, RoundTripKeyOrderAndRepeats) {
  Sample s;
  s.Id = -5;
  s.Big = 1LL << 40;
  s.Maybe = 7;
  s.Flag = true;
  s.Score = 1.5;
  s.Title = std::string(40, 'x');  // str8
  s.Note = "n";
  s.Ids = {1, 2, 3};
  s.Heading = RoveDizIzurHeading{1, 2, "t"};
  s.Blob = {1, 2};
  EXPECT_EQ(MsgPack::De<Sample>(MsgPack::Ser(s)), s);

  // Keys in reverse order decode alike; a repeated key keeps its later value.
  EXPECT_EQ(MsgPack::De<RoveDizIzurHeading>(Hex("83 a4 54 65 78 74 a1 41 a5 4c 65 76 65 6c 02 aa 42 6c 6f 63 6b 49 6e 64 65 78 0c")),
            (RoveDizIzurHeading{12, 2, "A"}));
  EXPECT_EQ(MsgPack::De<RoveDizIzurHeading>(Hex("82 a5 4c 65 76 65 6c 02 a5 4c 65 76 65 6c 05")).Level, 5);
  // A byte array also reads from a str.
  EXPECT_EQ(MsgPack::De<Sample>(Hex("81 a4 42 6c 6f 62 a2 61 62")).Blob, (Bytes{'a', 'b'}));
}

TEST(RecordEncoding, MalformedInputFails) {
  const char* cases[] = {
      "81 a4 50 6f 6e",           // ends inside a key
      "81 a1 58 92 01",           // ends inside a skipped value
      "dd ff ff ff ff",           // array header larger than the data
      "df ff ff ff ff",           // map header larger than the data
      "81 01 c3",                 // a key that is not a string
      "c1",                       // reserved byte
      "92 01 02",                 // not a map
  };
  for (const char* c : cases) EXPECT_THROW(MsgPack::De<PongResult>(Hex(c)), MsgPackError) << c;
}

Bytes Nested(int levels) {
  // A map whose single unknown key holds arrays nested down to the given total depth.
  Bytes b = Hex("81 a1 58");
  for (int i = 2; i < levels; ++i) b.push_back(0x91);
  b.push_back(0x90);
  return b;
}

TEST(RecordEncoding, DepthLimitIs500Levels) {
  // levels counts the record's own map plus the arrays under it.
  EXPECT_NO_THROW(MsgPack::De<PongResult>(Nested(500)));
  EXPECT_THROW(MsgPack::De<PongResult>(Nested(501)), MsgPackError);
  Value v;
  const Bytes deep = Nested(501);
  MsgPackReader r(deep);
  EXPECT_THROW(ReadValue(r, v), MsgPackError);
}

TEST(RecordEncoding, UntypedValuesRoundTrip) {
  ValueTable row = {{"a", Value(std::int64_t{-3})}, {"b", Value("x")}, {"c", Value(2.5)}, {"d", Value()},
                    {"e", Value(ValueArray{Value(true), Value(Bytes{1})})}};
  EXPECT_EQ(MsgPack::De<ValueTable>(MsgPack::Ser(row)), row);
}

TEST(RecordEncoding, TextsThatAreNotUtf8AreWrittenRepaired) {
  // Record members, untyped values, map keys and envelope errors all go through the one str writer.
  Sample sample;
  sample.Title = "a\xFF" "b";
  sample.Note = "\xE2\x82";
  const auto read = MsgPack::De<Sample>(MsgPack::Ser(sample));
  EXPECT_EQ(read.Title, "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(read.Note, "\xEF\xBF\xBD");
  const ValueTable row = {{"n\xC0", Value("\xED\xA0\x80 ok")}};
  const auto table = MsgPack::De<ValueTable>(MsgPack::Ser(row));
  ASSERT_EQ(table.size(), 1u);
  EXPECT_EQ(table[0].first, "n\xEF\xBF\xBD");
  EXPECT_EQ(std::get<std::string>(table[0].second.v), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD ok");
  const auto envelope = MsgPack::De<RpcEnvelope>(RpcResponse::Err("Unknown op: \xFF", std::nullopt));
  EXPECT_EQ(envelope.Error, "Unknown op: \xEF\xBF\xBD");
  // Bytes are bytes: a bin value is never touched.
  sample.Blob = {0xFF, 0xFE};
  EXPECT_EQ(MsgPack::De<Sample>(MsgPack::Ser(sample)).Blob, (Bytes{0xFF, 0xFE}));
}

}  // namespace
}  // namespace orv::schema

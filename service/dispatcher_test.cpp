/*
 * Runs requests through a dispatcher in memory, as serialized bytes in and envelopes out, and
 * checks the frame protocol that carries such bytes. The fixture registers the host operations
 * plus small ones that double a number, fail, cancel or stream, so that each outcome can be
 * provoked by name. The frame tests need no dispatcher: they feed an assembler by hand or send
 * frames through a socket pair.
 */
#include "service/dispatcher.h"

#include <gtest/gtest.h>

#include "base/cancel.h"
#include "schema/host_records.h"
#include "service/host_ops.h"
#include "service/frame_protocol.h"
#include "service/idle_memory_trimmer.h"

#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace orv::service {
namespace {

using schema::MsgPack;
using schema::RpcEnvelope;

// Serves as argument, result and stream item alike. The default of 0 is what a handler sees when
// no arguments come.
struct NumberArgs {
  std::int32_t N = 0;
  ORV_RECORD(NumberArgs, N)
};

class DispatcherTest : public ::testing::Test {
 protected:
  DispatcherTest() {
    auto ops = std::make_shared<OperationTable>();
    RegisterHostOps(*ops, lifetime_);
    ops->Unary<NumberArgs>("twice", [](const NumberArgs& a, std::stop_token) { return NumberArgs{a.N * 2}; });
    ops->NoArgs("fails", []() -> schema::PongResult { throw std::runtime_error("Zip: broken"); });
    ops->NoArgs("cancels", []() -> schema::PongResult { throw base::OperationCancelled(); });
    ops->Stream<NumberArgs, NumberArgs>(
        "count", [](const NumberArgs& a, const std::function<void(const NumberArgs&)>& emit, std::stop_token) {
          // Emits 0 to N-1. Only N = 2 throws, and only after both items are out, so a test can
          // see an error that follows good items.
          for (int i = 0; i < a.N; ++i) emit(NumberArgs{i});
          if (a.N == 2) throw std::runtime_error("stream broke");
        });
    dispatcher_ = std::make_unique<Dispatcher>(ops);
  }

  // Goes through the serialized form both ways, so the encoding is tested along with the dispatch.
  // The empty stop token can never be triggered.
  RpcEnvelope Call(const std::string& op, std::optional<schema::Bytes> args = std::nullopt) {
    schema::RpcRequest req;
    req.Op = op;
    req.Args = std::move(args);
    return MsgPack::De<RpcEnvelope>(dispatcher_->DispatchAsync(MsgPack::Ser(req), {}));
  }
  RpcEnvelope Raw(const schema::Bytes& bytes) { return MsgPack::De<RpcEnvelope>(dispatcher_->DispatchAsync(bytes, {})); }

  ApplicationLifetime lifetime_;
  std::unique_ptr<Dispatcher> dispatcher_;
};

TEST_F(DispatcherTest, AnswersOperationsAndTheirErrors) {
  EXPECT_TRUE(MsgPack::De<schema::PongResult>(Call("ping").Result).Pong);
  EXPECT_EQ(MsgPack::De<NumberArgs>(Call("twice", MsgPack::Ser(NumberArgs{21})).Result).N, 42);
  // Absent, nil or empty Args all mean the default record.
  for (auto args : {std::optional<schema::Bytes>(), std::optional<schema::Bytes>(schema::Bytes{}),
                    std::optional<schema::Bytes>(schema::Bytes{0xc0})}) {
    // 0xc0 is MessagePack's nil. All three forms give N = 0, and doubled that is still 0.
    EXPECT_EQ(MsgPack::De<NumberArgs>(Call("twice", args).Result).N, 0);
  }

  // 0xc0 is nil and 0x80 an empty map, so neither names an operation. The last case is a map with
  // the one key "N" and nil as its value. An empty error text here means that the wording is not
  // compared, only the presence of a detail.
  const struct {
    RpcEnvelope envelope;
    std::string error;
    bool has_detail;
  } cases[] = {
      {Call("x"), "Unknown op: x", false},
      {Call(""), "Missing 'op'.", false},
      {Raw({0xc0}), "Missing 'op'.", false},
      {Raw({0x80}), "Missing 'op'.", false},
      {Call("fails"), "Zip: broken", true},
      {Call("cancels"), "Cancelled.", false},
      {Call("twice", schema::Bytes{0x81, 0xa1, 'N', 0xc0}), "", true},  // nil for an integer key
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(c.envelope.Ok);
    EXPECT_FALSE(c.envelope.Result);
    if (!c.error.empty()) {
      EXPECT_EQ(c.envelope.Error, c.error);
    }
    EXPECT_EQ(c.envelope.Detail.has_value(), c.has_detail) << c.error;
  }
  // rfind with position 0 can match only at the start, so this is a prefix test; the rest of the
  // detail is left open.
  EXPECT_EQ(Call("fails").Detail->rfind("op 'fails' threw:\n", 0), 0u);
}

// None of the three is a map: no bytes at all, 'h', which MessagePack reads as the integer 104,
// and an array of one element. All must give an envelope with a detail rather than throw.
TEST_F(DispatcherTest, BytesThatAreNotARequestAreInvalid) {
  for (const schema::Bytes& bytes : {schema::Bytes{}, schema::Bytes{'h', 'e', 'l', 'l', 'o'}, schema::Bytes{0x91, 0x01}}) {
    const auto e = Raw(bytes);
    EXPECT_FALSE(e.Ok);
    ASSERT_TRUE(e.Error);
    EXPECT_EQ(e.Error->rfind("Invalid request: ", 0), 0u) << *e.Error;
    EXPECT_TRUE(e.Detail);
  }
}

TEST_F(DispatcherTest, HousekeepingDoesNotCountAsActivity) {
  EXPECT_TRUE(Dispatcher::IsHousekeepingOp("ping"));
  EXPECT_TRUE(Dispatcher::IsHousekeepingOp("seforimLibraryDownloadStatus"));
  // The comparison is exact, so a different case makes it another name, which counts as activity.
  EXPECT_FALSE(Dispatcher::IsHousekeepingOp("Ping"));
  EXPECT_FALSE(Dispatcher::IsHousekeepingOp("shutdown"));

  const auto before = IdleMemoryTrimmer::ActivityMarkTicks();
  // Lets the clock move on, so that a new mark could not equal the old one by chance.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  Call("ping");
  EXPECT_EQ(IdleMemoryTrimmer::ActivityMarkTicks(), before);
  Call("nosuchop");  // unknown operations count as activity too
  EXPECT_GT(IdleMemoryTrimmer::ActivityMarkTicks(), before);
}

TEST_F(DispatcherTest, StreamsEmitOneEnvelopePerItemAndAFinalError) {
  schema::RpcRequest req;
  req.Op = "count";
  req.Args = MsgPack::Ser(NumberArgs{2});
  std::vector<RpcEnvelope> got;
  EXPECT_TRUE(dispatcher_->TryDispatchStreamAsync(
      MsgPack::Ser(req), [&](const schema::Bytes& b) { got.push_back(MsgPack::De<RpcEnvelope>(b)); }, {}));
  // N = 2 gives the items 0 and 1, then the error envelope as the third.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_TRUE(got[0].Ok);
  EXPECT_EQ(MsgPack::De<NumberArgs>(got[1].Result).N, 1);
  EXPECT_FALSE(got[2].Ok);
  EXPECT_EQ(got[2].Error, "stream broke");

  req.Op = "ping";
  // "ping" exists but is not a stream, and 'x' is a bare integer, not a record; both must be
  // declined so that the caller turns to DispatchAsync.
  EXPECT_FALSE(dispatcher_->TryDispatchStreamAsync(MsgPack::Ser(req), [](const schema::Bytes&) {}, {}));
  EXPECT_FALSE(dispatcher_->TryDispatchStreamAsync(schema::Bytes{'x'}, [](const schema::Bytes&) {}, {}));
}

TEST(DispatcherIds, InstanceIdIs32LowerHexDigits) {
  const std::string& id = Dispatcher::InstanceId();
  ASSERT_EQ(id.size(), 32u);
  for (char c : id) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
  // The same address, not just equal text: the id is one string for the whole process.
  EXPECT_EQ(&id, &Dispatcher::InstanceId());
}

// The header is a signed 32-bit length, lowest byte first: {0, 0, 0, 4} is 4 x 2^24 = 67,108,864,
// the largest accepted, {1, 0, 0, 4} is one more, and four 0xff bytes are -1. A length of zero
// completes the frame with the header alone.
TEST(FrameAssemblerTest, LengthLimitsAndEmptyFrames) {
  const auto feed = [](std::vector<std::uint8_t> bytes) {
    FrameAssembler f;
    f.Feed(bytes);
    return f.Complete();
  };
  EXPECT_TRUE(feed({0, 0, 0, 0}));
  EXPECT_FALSE(feed({0, 0, 0, 4}));  // 67,108,864 is accepted: waits for its payload
  try {
    feed({1, 0, 0, 4});
    // Reached only when no exception came, so a length that is wrongly accepted fails the test.
    FAIL();
  } catch (const FrameError& e) {
    EXPECT_STREQ(e.what(), "Bad frame length: 67108865");
  }
  try {
    feed({0xff, 0xff, 0xff, 0xff});
    FAIL();
  } catch (const FrameError& e) {
    EXPECT_STREQ(e.what(), "Bad frame length: -1");
  }
  // Bytes arriving one at a time assemble the same frame.
  FrameAssembler f;
  const std::uint8_t bytes[] = {3, 0, 0, 0, 'a', 'b', 'c', 'z'};
  std::size_t used = 0;
  // The loop ends once the frame is complete, after 4 header and 3 payload bytes; the 'z' is never
  // fed.
  for (std::size_t i = 0; i < sizeof bytes && !f.Complete(); ++i) used += f.Feed({bytes + i, 1});
  EXPECT_TRUE(f.Complete());
  EXPECT_EQ(used, 7u);
  EXPECT_EQ(f.TakePayload(), (schema::Bytes{'a', 'b', 'c'}));
}

TEST(FrameAssemblerTest, ReceivesStraightIntoThePayloadAndStopsAtTheFrameEnd) {
  // A frame of several times the first room, then a short one and the end of the stream: each read gets its own
  // frame whole, the second stays in the socket for the second read.
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  // More than four times the 65,536 bytes of first room, so the buffer has to grow several times
  // or in large steps.
  schema::Bytes large(300'001);
  // Neighbouring bytes differ and the pattern repeats only every 256, so a lost or shifted byte
  // shows up in the comparison.
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<std::uint8_t>(i * 7);
  // Writes from its own thread because the large frame may not fit the socket's buffer; on the
  // test's thread the write could then wait forever for a reader.
  std::thread writer([&] {
    FrameProtocol::WriteFrame(fds[1], large);
    FrameProtocol::WriteFrame(fds[1], schema::Bytes{'o', 'k'});
    close(fds[1]);
  });
  EXPECT_EQ(FrameProtocol::ReadFrame(fds[0]), large);
  EXPECT_EQ(FrameProtocol::ReadFrame(fds[0]), (schema::Bytes{'o', 'k'}));
  // The writer has closed its end at a frame boundary, which reads as "no more frames" and not as
  // an error.
  EXPECT_EQ(FrameProtocol::ReadFrame(fds[0]), std::nullopt);
  writer.join();
  close(fds[0]);

  // A header that announces the largest frame makes room for what may come next, not for its length.
  FrameAssembler f;
  // One payload byte is already in, so both figures below are one short: 65,535 of room and
  // 67,108,863 still needed.
  f.Feed(std::vector<std::uint8_t>{0, 0, 0, 4, 'x'});
  EXPECT_FALSE(f.Complete());
  EXPECT_EQ(f.Room().size(), 65536u - 1);
  EXPECT_EQ(f.Needed(), 67'108'863u);
}

}  // namespace
}  // namespace orv::service

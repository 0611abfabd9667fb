/*
 * Runs the registered operations through a real dispatcher over an index that is built once and
 * shared by the whole suite. Requests are serialized as a client would send them, and the answers
 * are counted or decoded back into envelopes. The tests cover a transport that fails in
 * mid-stream, absent and malformed arguments, and the separation between streams and ordinary
 * operations. They only read the index, so their order does not matter.
 */
#include "service/fts_ops.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <system_error>
#include <thread>

#include "schema/fts_records.h"
#include "search/fts_log.h"
#include "service/dispatcher.h"
#include "service/frame_protocol.h"
#include "testing/eventually.h"
#include "testing/seforim_db_builder.h"
#include "testing/temp_dir.h"

namespace orv::service {
namespace {

using namespace std::chrono_literals;
using schema::MsgPack;

// One book of 600 lines, each holding "מים": a stream of three batches.
class FtsOpsTest : public ::testing::Test {
 protected:
  // Builds the library and its index once, because waiting for a build in each test would be slow.
  // The database has to be written before the service is created on its path.
  static void SetUpTestSuite() {
    dir_ = new testing::TempDir();
    search::FtsLog::SetFolder(dir_->path());
    testing::SeforimDbBuilder b(testing::SeforimDbVariant::Modern);
    b.AddCategory(1, "כללי", 1);
    b.AddBook(1, 1, "ספר", 1);
    for (int i = 0; i < 600; ++i) b.AddLine(1000 + i, 1, i, "מים אור חושך אחד שנים שלשה ארבעה חמשה");
    const auto db = dir_->path() / "seforim.db";
    b.Write(db);
    fulltext::FtsCoordinatorOptions options;
    // Answers ready without looking at the file, so the build does not depend on the real
    // readiness check.
    options.is_ready_to_index = [](const std::string&, std::string&) { return true; };
    options.background_priority = false;
    service_ = new std::shared_ptr<FullTextSearchService>(std::make_shared<FullTextSearchService>(
        db.string(), dir_->path() / "FtsIndex", false, nullptr, options));
    auto ops = std::make_shared<OperationTable>();
    RegisterFullTextOps(*ops, *service_);
    dispatcher_ = new Dispatcher(ops);
    ASSERT_TRUE(testing::Eventually(
        [&] {
          // Status also makes the start decision, so this poll both starts the build and waits for
          // it; no starter runs in this suite.
          const auto status = (*service_)->Status();
          return status.IsReady && !status.IsIndexing;
        },
        "the index build", 20ms));
  }
  // The registered handlers hold copies of the service pointer, so the dispatcher goes first and
  // the service second. The folder goes last, as the index and the log live in it.
  static void TearDownTestSuite() {
    delete dispatcher_;
    delete service_;
    delete dir_;
  }

  // With nullopt the request carries no argument bytes at all, which differs from sending an empty
  // argument map.
  static Bytes Request(const std::string& op, std::optional<Bytes> args) {
    schema::RpcRequest req;
    req.Op = op;
    req.Args = std::move(args);
    return MsgPack::Ser(req);
  }

  static testing::TempDir* dir_;
  static std::shared_ptr<FullTextSearchService>* service_;
  static Dispatcher* dispatcher_;
};

testing::TempDir* FtsOpsTest::dir_ = nullptr;
std::shared_ptr<FullTextSearchService>* FtsOpsTest::service_ = nullptr;
Dispatcher* FtsOpsTest::dispatcher_ = nullptr;

// A reader that went away ends the stream where it failed: no last chunk with the error, no failure envelope.
TEST_F(FtsOpsTest, ATransportFailureEndsTheStreamQuietly) {
  // A first, undisturbed run counts the envelopes; the failure positions below are derived from
  // that count.
  const Bytes request = Request("ftsSearchStream", MsgPack::Ser(schema::FtsSearchStreamArgs{"מים"}));
  std::size_t whole = 0;
  ASSERT_TRUE(dispatcher_->TryDispatchStreamAsync(request, [&](const Bytes&) { ++whole; }, {}));
  ASSERT_GE(whole, 4u);  // validate, batches, done

  // A system error, a protocol error and a thrown int: the last is no std::exception, so it takes
  // the emitter's catch-all branch.
  const std::function<void()> failures[] = {
      [] { throw std::system_error(EPIPE, std::generic_category(), "write"); },
      [] { throw FrameError("Frame write failed"); },
      [] { throw 42; },
  };
  // Covers the first envelope, the second, the last but one and the last. With whole = 5 these are
  // calls 1, 2, 4 and 5.
  for (std::size_t failing_call : {std::size_t{1}, std::size_t{2}, whole - 1, whole}) {
    for (std::size_t f = 0; f < std::size(failures); ++f) {
      std::size_t calls = 0;
      const EmitFn emit = [&](const Bytes&) {
        // The matching call throws here, so the assertion below sees only the calls before it and
        // any that wrongly follow it.
        if (++calls == failing_call) failures[f]();
        ASSERT_LT(calls, failing_call) << "an envelope after the failure";
      };
      EXPECT_TRUE(dispatcher_->TryDispatchStreamAsync(request, emit, {}));
      // Equality also rules out a failure envelope, since that would be sent through the same emit
      // and raise the count.
      EXPECT_EQ(calls, failing_call) << "failure " << f << " at call " << failing_call;
    }
  }
}

TEST_F(FtsOpsTest, ArgumentsDecodeWithTheirDefaultsOrFailAsTheOneEnvelope) {
  // No argument bytes: the empty query, answered ready and empty.
  const auto none =
      MsgPack::De<schema::RpcEnvelope>(dispatcher_->DispatchAsync(Request("ftsSearch", std::nullopt), {}));
  ASSERT_TRUE(none.Ok);
  const auto result = MsgPack::De<schema::FtsSearchResult>(none.Result);
  EXPECT_TRUE(result.Ready);
  EXPECT_TRUE(result.Results.empty());

  // {"ResumeAfterLineId": "x"}: not an int.
  const Bytes bad = {0x81, 0xb1, 'R', 'e', 's', 'u', 'm', 'e', 'A', 'f', 't', 'e', 'r', 'L', 'i', 'n', 'e', 'I', 'd',
                     0xa1, 'x'};
  std::vector<schema::RpcEnvelope> envelopes;
  EXPECT_TRUE(dispatcher_->TryDispatchStreamAsync(
      Request("ftsSearchStream", bad),
      [&](const Bytes& e) { envelopes.push_back(MsgPack::De<schema::RpcEnvelope>(e)); }, {}));
  // Decoding fails before the search begins, so the failure envelope is the only one and no chunk
  // precedes it.
  ASSERT_EQ(envelopes.size(), 1u);
  EXPECT_FALSE(envelopes[0].Ok);
  EXPECT_TRUE(envelopes[0].Error);
}

// The ordinary route (one request, one answer) does not know the streams.
TEST_F(FtsOpsTest, TheStreamsAreNoOrdinaryOperations) {
  for (const std::string op : {"ftsSearchStream", "ftsIndexProgressStream"}) {
    const auto e = MsgPack::De<schema::RpcEnvelope>(dispatcher_->DispatchAsync(Request(op, std::nullopt), {}));
    EXPECT_FALSE(e.Ok);
    EXPECT_EQ(e.Error, "Unknown op: " + op);
  }
}

}  // namespace
}  // namespace orv::service

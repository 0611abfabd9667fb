// Arbitrary bytes into the frame reader and the request decoder: no crash, no unbounded allocation.
#include <cstddef>
#include <cstdint>

#include "schema/common_records.h"
#include "schema/host_records.h"
#include "schema/viewer_records.h"
#include "service/dispatcher.h"
#include "service/frame_protocol.h"
#include "service/host_ops.h"

namespace {

// Gathers integers, optionals, strings, nested records and raw bytes in one record, so a single
// "echo" request can reach the decoding of them all.
struct Everything {
  std::int32_t I = 0;
  std::int64_t L = 0;
  std::optional<std::int32_t> O;
  bool B = false;
  double D = 0;
  std::string S;
  std::optional<std::string> N;
  std::vector<orv::schema::RoveDizIzurHeading> H;
  std::optional<orv::schema::IndexBuildReason> R;
  orv::schema::Bytes X;
  std::vector<orv::schema::ValueTable> T;
  ORV_RECORD(Everything, I, L, O, B, D, S, N, H, R, X, T)
};

// Args is both the argument and the result type, so a request that decodes is also handed back as
// an answer.
template <class Args>
void Echo(orv::service::OperationTable& ops, const char* name) {
  ops.Unary<Args>(name, [](const Args& args, std::stop_token) { return args; });
}

// Built on the first call and reused for every later input, so registration is paid for once. The
// lifetime object is declared before the dispatcher because statics are destroyed in reverse
// order, and the host operations were registered with a reference to it.
const orv::service::Dispatcher& TheDispatcher() {
  static orv::service::ApplicationLifetime lifetime;
  static const orv::service::Dispatcher d = [] {
    auto ops = std::make_shared<orv::service::OperationTable>();
    orv::service::RegisterHostOps(*ops, lifetime);
    ops->Unary<Everything>("echo", [](const Everything& e, std::stop_token) { return e; });
    // The viewer's argument records, decoded under their operations' names and answered as read.
    Echo<orv::schema::RoveDizIzurOpenArgs>(*ops, "roveDizIzurOpen");
    Echo<orv::schema::RoveDizIzurCancelOpenArgs>(*ops, "roveDizIzurCancelOpen");
    Echo<orv::schema::RoveDizIzurRangeArgs>(*ops, "roveDizIzurWeights");
    Echo<orv::schema::RoveDizIzurBlocksArgs>(*ops, "roveDizIzurBlocks");
    Echo<orv::schema::RoveDizIzurBookmarkArgs>(*ops, "roveDizIzurBookmark");
    Echo<orv::schema::RoveDizIzurPictureArgs>(*ops, "roveDizIzurPicture");
    Echo<orv::schema::RoveDizIzurScanArgs>(*ops, "roveDizIzurScan");
    Echo<orv::schema::RoveDizIzurSearchArgs>(*ops, "roveDizIzurSearch");
    return orv::service::Dispatcher(ops);
  }();
  return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The chunk size is read from data[0], which an empty input does not have.
  if (size == 0) return 0;
  // The first byte picks the chunk size, so frames are also assembled from small reads.
  const std::size_t chunk = 1 + data[0] % 64;
  orv::service::FrameAssembler frame;
  std::size_t pos = 1;
  try {
    while (pos < size && !frame.Complete()) {
      const std::size_t n = std::min(chunk, size - pos);
      pos += frame.Feed({data + pos, n});
    }
  } catch (const orv::service::FrameError&) {
    // A length over the limit is an expected outcome for arbitrary bytes; other exception types
    // are not caught here, so they surface as findings.
    return 0;
  }
  // Input that ran out before the announced length is dropped, so only whole payloads are
  // dispatched.
  if (!frame.Complete()) return 0;
  // The one payload goes to both the single-answer and the streaming entry points; input bytes
  // after the frame are ignored.
  const auto payload = frame.TakePayload();
  (void)TheDispatcher().DispatchAsync(payload, {});
  (void)TheDispatcher().TryDispatchStreamAsync(payload, [](const orv::schema::Bytes&) {}, {});
  return 0;
}

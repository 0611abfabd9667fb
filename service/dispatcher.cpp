/*
 * Decodes a request, finds its handler by name in a shared read-only table and turns the outcome
 * into envelopes. The streaming entry comes first: it returns false before emitting anything when
 * the request is not a stream, and the same bytes then go to DispatchAsync, which also words the
 * error for malformed ones. Both paths mark activity for the idle trimmer unless the operation is
 * housekeeping.
 */
#include "service/dispatcher.h"

#include <array>
#include <random>

#include "base/cancel.h"
#include "base/error_text.h"
#include "service/idle_memory_trimmer.h"
#include "service/windows_service_mode.h"

namespace orv::service {

using schema::MsgPack;
using schema::RpcRequest;
using schema::RpcResponse;

Dispatcher::Dispatcher(std::shared_ptr<const OperationTable> ops) : ops_(std::move(ops)) {}

bool Dispatcher::IsHousekeepingOp(std::string_view name) {
  // The count must match the list: one too low does not compile, and one too high adds an empty
  // entry that would match an empty name.
  static constexpr std::array<std::string_view, 12> kOps = {
      "ping",          "getHttpPort",         "registerOwner",     "releaseOwner",
      "getSeforimDbPath", "getUpdateStatus",  "localFileIndexStatus", "ftsIndexingStatus",
      "indexBuildReasons", "catalogTocStatus", "hbDownloadProgress", "seforimLibraryDownloadStatus"};
  for (auto op : kOps) {
    if (op == name) return true;
  }
  return false;
}

const std::string& Dispatcher::InstanceId() {
  // Built on the first call; a local static is initialized once even when several threads arrive
  // together. Masking with 15 keeps four bits, so 0x2B gives 'b'.
  static const std::string id = [] {
    std::random_device rd;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < 32; ++i) s.push_back(kHex[rd() & 15]);
    return s;
  }();
  return id;
}

Bytes Dispatcher::DispatchAsync(std::span<const std::uint8_t> request, std::stop_token cancel) const {
  RpcRequest req;
  try {
    // An empty payload is not a request record (a nil one decodes to "no record").
    if (request.empty()) throw schema::MsgPackError("MessagePack: empty payload");
    schema::MsgPackReader reader(request);
    if (reader.TryReadNil()) return RpcResponse::Err("Missing 'op'.", std::nullopt);
    schema::ReadValue(reader, req);
  } catch (const std::exception& e) {
    return RpcResponse::Err("Invalid request: " + std::string(e.what()), base::DescribeException(e));
  }
  if (!req.Op || req.Op->empty()) return RpcResponse::Err("Missing 'op'.", std::nullopt);
  const std::string& op = *req.Op;

  // Done before the lookup, so an unknown operation counts as activity too.
  if (!IsHousekeepingOp(op)) IdleMemoryTrimmer::Touch();
  if (WindowsServiceMode::IsWindowsService() && WindowsServiceMode::IsDesktopOnlyOp(op)) {
    return RpcResponse::Err(WindowsServiceMode::DesktopOnlyOpError(op), std::nullopt);
  }
  const OpHandler* handler = ops_->Find(op);
  if (!handler) return RpcResponse::Err("Unknown op: " + op, std::nullopt);
  try {
    return (*handler)(req, cancel);
  } catch (const base::OperationCancelled&) {
    // Stands ahead of the general handler so that a cancel gets its own short text and no detail.
    return RpcResponse::Err("Cancelled.", std::nullopt);
  } catch (const std::exception& e) {
    return RpcResponse::Err(op, e);
  }
}

bool Dispatcher::TryDispatchStreamAsync(std::span<const std::uint8_t> request, const EmitFn& emit,
                                        std::stop_token cancel) const {
  return TryDispatchStreamWatched(request, emit, [&cancel] { return cancel; });
}

bool Dispatcher::TryDispatchStreamWatched(std::span<const std::uint8_t> request, const EmitFn& emit,
                                          const std::function<std::stop_token()>& stream_cancel) const {
  RpcRequest req;
  try {
    req = MsgPack::De<RpcRequest>(request);
  } catch (const std::exception&) {
    // Nothing is reported here: DispatchAsync decodes the same bytes again and builds the error
    // envelope.
    return false;
  }
  if (!req.Op) return false;
  const StreamHandler* handler = ops_->FindStream(*req.Op);
  if (!handler) return false;
  // Marked only once a stream handler is found; a request that falls back to DispatchAsync is
  // marked there.
  if (!IsHousekeepingOp(*req.Op)) IdleMemoryTrimmer::Touch();
  const std::stop_token cancel = stream_cancel();
  try {
    (*handler)(req, emit, cancel);
  } catch (const base::OperationCancelled&) {
    throw;  // ends the connection without a final envelope
  } catch (const std::exception& e) {
    try {
      emit(RpcResponse::Err(*req.Op, e));
    } catch (...) {
      // The client is gone; nothing more to tell it.
    }
  }
  // True after a failed stream as well: items may already be out, so the caller must not dispatch
  // the request again.
  return true;
}

}  // namespace orv::service

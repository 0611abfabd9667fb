#pragma once
// Turns one request record into one response envelope (or, for a streaming operation, a series of
// envelopes). Every failure of a decoded request becomes an envelope, never a transport error.
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "service/operation_table.h"

namespace orv::service {

class Dispatcher {
 public:
  explicit Dispatcher(std::shared_ptr<const OperationTable> ops);

  // Request bytes → envelope bytes; never throws for a bad request or a failing operation.
  Bytes DispatchAsync(std::span<const std::uint8_t> request, std::stop_token cancel) const;
  // True when the request named a streaming operation and was served through emit; false when the
  // bytes are not a request record or name no streaming operation (then use DispatchAsync).
  bool TryDispatchStreamAsync(std::span<const std::uint8_t> request, const EmitFn& emit, std::stop_token cancel) const;
  // The same, with the stream's cancellation made only once the request names a streaming operation (a server
  // watches the connection for the length of a stream only).
  bool TryDispatchStreamWatched(std::span<const std::uint8_t> request, const EmitFn& emit,
                                const std::function<std::stop_token()>& stream_cancel) const;

  const OperationTable& Operations() const { return *ops_; }

  // Status and polling operations that do not count as RPC activity.
  static bool IsHousekeepingOp(std::string_view name);
  // 32 lower-case hex digits, random, fixed for the life of the process.
  static const std::string& InstanceId();

 private:
  std::shared_ptr<const OperationTable> ops_;
};

}  // namespace orv::service

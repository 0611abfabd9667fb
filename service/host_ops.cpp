#include "service/host_ops.h"

#include "schema/host_records.h"

namespace orv::service {

void RegisterHostOps(OperationTable& ops, ApplicationLifetime& lifetime) {
  ops.NoArgs("ping", [] { return schema::PongResult{}; });
  ops.NoArgs("shutdown", [&lifetime] {
    // The answer goes out first; the orderly stop begins 150 ms later.
    lifetime.RequestStopAfter(std::chrono::milliseconds(150), "a client asked for shutdown");
    return schema::ShuttingDownResult{};
  });
}

}  // namespace orv::service

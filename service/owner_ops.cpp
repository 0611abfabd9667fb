/*
 * Lets clients add and remove owner processes by id, answering each call with a default
 * PongResult. The handlers keep a reference to the registry, so it must outlive the table.
 */
#include "service/owner_ops.h"

#include "schema/host_records.h"

namespace orv::service {

void RegisterOwnerOps(OperationTable& ops, OwnerRegistry& owners) {
  ops.Unary<schema::OwnerArgs>("registerOwner", [&owners](const schema::OwnerArgs& a, std::stop_token) {
    owners.Register(a.Pid);
    return schema::PongResult{};
  });
  ops.Unary<schema::OwnerArgs>("releaseOwner", [&owners](const schema::OwnerArgs& a, std::stop_token) {
    owners.Release(a.Pid);
    return schema::PongResult{};
  });
}

}  // namespace orv::service

#pragma once
// "registerOwner" and "releaseOwner".
#include "service/operation_table.h"
#include "service/owner_registry.h"

namespace orv::service {

void RegisterOwnerOps(OperationTable& ops, OwnerRegistry& owners);

}  // namespace orv::service

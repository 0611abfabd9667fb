#pragma once
// "ping" and "shutdown".
#include "service/host.h"
#include "service/operation_table.h"

namespace orv::service {

void RegisterHostOps(OperationTable& ops, ApplicationLifetime& lifetime);

}  // namespace orv::service

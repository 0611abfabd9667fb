#pragma once
// Records of the host-control operations.
#include <cstdint>

#include "schema/record.h"

namespace orv::schema {

// Answer of "ping", "registerOwner", "releaseOwner", "roveDizIzurCancelOpen", "roveDizIzurClose".
struct PongResult {
  bool Pong = true;
  ORV_RECORD(PongResult, Pong)
};

// Answer of "shutdown".
struct ShuttingDownResult {
  bool ShuttingDown = true;
  ORV_RECORD(ShuttingDownResult, ShuttingDown)
};

// Answer of "dbWarmup" and "locateDocumentsWarmup".
struct StartedResult {
  bool Started = true;
  ORV_RECORD(StartedResult, Started)
};

// Answer of the index reset operations.
struct ResetResult {
  bool Reset = true;
  ORV_RECORD(ResetResult, Reset)
};

struct CancelledResult {
  bool Cancelled = true;
  ORV_RECORD(CancelledResult, Cancelled)
};

}  // namespace orv::schema

namespace orv::schema {

// Argument of "registerOwner" and "releaseOwner": the front end's process id.
struct OwnerArgs {
  std::int32_t Pid = 0;
  ORV_RECORD(OwnerArgs, Pid)
};

}  // namespace orv::schema

#pragma once
// Records shared by the index coordinators.
#include <optional>
#include <string>

#include "schema/record.h"

namespace orv::schema {

// The recorded cause of an index (re)build.
struct IndexBuildReason {
  std::string Reason;
  Timestamp AtUtc;
  ORV_RECORD(IndexBuildReason, Reason, AtUtc)
};

}  // namespace orv::schema

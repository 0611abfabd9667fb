#pragma once
// Why and when an index was last (re)built; the index coordinators stamp one when a build starts.
#include <string>

#include "schema/common_records.h"

namespace orv::library {

struct IndexBuildReasonMaker {
  // A reason stamped with the current UTC time.
  static schema::IndexBuildReason Now(const std::string& reason);
};

}  // namespace orv::library

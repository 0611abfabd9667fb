/*
 * Pairs a caller's reason text, taken as it comes, with the current timestamp.
 */
#include "core/library/index_build_reason.h"

namespace orv::library {

schema::IndexBuildReason IndexBuildReasonMaker::Now(const std::string& reason) {
  schema::IndexBuildReason r;
  r.Reason = reason;
  r.AtUtc = schema::Timestamp::Now();
  return r;
}

}  // namespace orv::library

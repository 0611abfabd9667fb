#pragma once
// What a patch update of the own library came to.
#include <cstdint>

namespace orv::downloads {

enum class SeforimLibraryUpdateOutcome : std::int32_t {
  UpToDate = 0,
  Patched = 1,
  NeedsFullDownload = 2,  // no patch chain leads to the newest release, or a patch proved unusable
  Unversioned = 3,        // the library carries no version to plan from
};

}  // namespace orv::downloads

#pragma once
// Whether a folder can serve as a root of the search over the user's own folders: it must exist, lie on a volume
// that the local files index builds (on that volume's own file system, as the index's walk stays on it), and lie
// outside the excluded folders and the folders the index skips.
#include <string>
#include <string_view>
#include <vector>

#include "core/localfiles/local_file_volumes.h"
#include "schema/user_space_records.h"

namespace orv::userspace {

class UserSpaceFolderCheck {
 public:
  UserSpaceFolderCheck() = delete;

  static constexpr const char* kNotFound = "notFound";
  static constexpr const char* kNotIndexedDrive = "notIndexedDrive";
  static constexpr const char* kExcluded = "excluded";
  static constexpr const char* kSystemFolder = "systemFolder";

  // The volumes the process's index builds: the test folder alone in test mode, else the configured volumes.
  static std::vector<localfiles::LocalFileVolume> IndexedVolumes();

  static schema::UserSpaceFolderCheckResult Check(std::string_view folder, const std::vector<std::string>& excluded);
  static schema::UserSpaceFolderCheckResult Check(std::string_view folder, const std::vector<std::string>& excluded,
                                                  const std::vector<localfiles::LocalFileVolume>& volumes);
  static schema::UserSpaceFolderCheckResult NotCovered(std::string reason);
};

}  // namespace orv::userspace

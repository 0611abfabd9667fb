#pragma once
// One hit of a local-file path search.
#include <string>

namespace orv::localfiles {

struct PathEntry {
  std::string Path;       // the full path, as the file system spells it
  std::string Date;       // last-write time as decimal Unix milliseconds; "0" when the file had none
  std::string AddinName;  // the add-in's display name; empty for ordinary files
  friend bool operator==(const PathEntry&, const PathEntry&) = default;
};

}  // namespace orv::localfiles

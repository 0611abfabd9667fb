#pragma once
// Whether the seforim database may be opened for indexing now: not being written (recently or in
// an open transaction), not being replaced by another program's download, and complete on disk.
#include <string>

namespace orv::library {

struct SeforimDbReadiness {
  static constexpr int kQuietSeconds = 10;
  static constexpr int kDownloadWindowMinutes = 30;

  // True when ready (reason ""); false with the reason. skip_recent_write_checks leaves out the two
  // "written in the last few seconds" tests (a forced check after the longest deferral).
  static bool IsReadyToIndex(const std::string& db_path, std::string& reason, bool skip_recent_write_checks = false);
  // The 100-byte header says the file is complete (reason "" when it does).
  static bool HeaderSaysComplete(const std::string& db_path, std::string& reason);
};

}  // namespace orv::library

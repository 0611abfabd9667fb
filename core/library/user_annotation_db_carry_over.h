#pragma once
// Takes the user's annotations along when the user switches to another seforim database: the
// library switcher calls CopyIfDestinationMissing before the switch and reports what it answers.
#include <optional>
#include <string>

namespace orv::library {

struct UserAnnotationDbCarryOverResult {
  bool Copied = false;
  std::optional<std::string> SourcePath;  // set only when a copy was made
  std::optional<std::string> TargetPath;
};

struct UserAnnotationDbCarryOver {
  // Copies "Settings/user_settings.db" from beside the current database to beside the new one when
  // the source exists and the target does not; never overwrites. The copy is a consistent snapshot
  // taken by SQLite (committed changes still in the write-ahead log come along). Errors pass on.
  static UserAnnotationDbCarryOverResult CopyIfDestinationMissing(const std::string& current_seforim_db_path,
                                                                  const std::string& new_seforim_db_path);
};

}  // namespace orv::library

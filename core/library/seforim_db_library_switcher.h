#pragma once
// Changing the user's saved library choice: the path is checked, the user's annotations database is
// carried over to the new library's place when none is there yet, and the choice is saved. Also tells
// whether an update of a library was cut off (a stale journal or patch marker beside it).
#include <functional>
#include <optional>
#include <string>

namespace orv::library {

// InvalidPath: the path holds a NUL, which no file name can.
enum class SwitchOutcome { Switched = 0, EmptyPath = 1, FileNotFound = 2, InvalidPath = 3 };

// (current library, new library) → the (source, target) annotation database paths when a copy was
// made, nothing when none was needed. Throws on a failed copy.
using AnnotationCarryOver = std::function<std::optional<std::pair<std::string, std::string>>(
    const std::string& current_db, const std::string& new_db)>;

class SeforimDbLibrarySwitcher {
 public:
  explicit SeforimDbLibrarySwitcher(AnnotationCarryOver carry_over) : carry_over_(std::move(carry_over)) {}

  // Trims white space, then strips double quotes at both ends when the text begins or ends with one.
  static std::string NormalizePath(const std::optional<std::string>& text);
  // The annotations copy never fails the switch: its error goes to on_failure and the choice is saved.
  SwitchOutcome SwitchTo(const std::string& path,
                         const std::function<void(const std::string& source, const std::string& target)>& on_carried,
                         const std::function<void(const std::exception& error)>& on_failure) const;
  // A write of the database was cut off: its "-journal" is hot (as SQLite judges it) and was last written more than
  // 60 seconds ago, or its ".applying" marker was.
  static bool IsUpdateInterrupted(const std::optional<std::string>& db_path);
  // The file exists and was last written more than 60 seconds ago; false on any failure.
  static bool IsStaleMarker(const std::string& file_path);

 private:
  AnnotationCarryOver carry_over_;
};

}  // namespace orv::library

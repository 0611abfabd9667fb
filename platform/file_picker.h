#pragma once
// The desktop's open-file dialog: zenity, else kdialog, run with an argument vector (never through a
// shell). Without either program the picker reports that none is available.
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace orv::platform {

// Neither zenity nor kdialog is installed.
class NoFilePickerAvailable : public std::runtime_error {
 public:
  NoFilePickerAvailable() : std::runtime_error("FilePicker: no file picker available") {}
};

struct FileFilter {
  std::string Display;   // "Databases (*.db)"
  std::string Patterns;  // "*.db;*.sqlite"
};

class NativeFilePicker {
 public:
  // search_path: the folders to look for the programs in (PATH when not given).
  explicit NativeFilePicker(std::optional<std::string> search_path = std::nullopt)
      : search_path_(std::move(search_path)) {}

  // The chosen file's full path, or nothing when the user cancelled. Blocks until the dialog closes.
  // Throws NoFilePickerAvailable, or a runtime_error ("FilePicker: ...") when the dialog failed.
  std::optional<std::string> Pick(const std::vector<FileFilter>& filters, const std::string& title,
                                  const std::string& initial_folder) const;
  // The same with the filter in the system's form: display and patterns separated by NUL, ended by two NULs.
  std::optional<std::string> PickAsync(const std::string& system_filter, const std::string& title,
                                       const std::string& initial_folder) const;

  static std::vector<FileFilter> ParseSystemFilter(const std::string& system_filter);
  // The command line for the program ("zenity" or "kdialog") found at program_path.
  static std::vector<std::string> CommandFor(const std::string& program_path, const std::vector<FileFilter>& filters,
                                             const std::string& title, const std::string& initial_folder);
  // The first of zenity and kdialog in the search path, or nothing.
  std::optional<std::string> FindProgram() const;

 private:
  std::optional<std::string> search_path_;
};

}  // namespace orv::platform

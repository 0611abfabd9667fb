#pragma once
// The desktop's open-file and choose-folder dialogs: zenity, else kdialog, run with an argument vector (never
// through a shell). Without either program the picker reports that none is available. PickAsync shows one dialog
// of its kind at a time: a second call waits until the first dialog closes; a file dialog and a folder dialog may be
// open together. Each dialog is waited for on a thread of its own ("orv-file-picker", "orv-folder-picker"); a
// cancelled request (the service stopping) closes its dialog.
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

namespace orv::platform {

// Neither zenity nor kdialog is installed.
class NoFilePickerAvailable : public std::runtime_error {
 public:
  NoFilePickerAvailable() : std::runtime_error("FilePicker: no file picker available") {}
};

class NoFolderPickerAvailable : public std::runtime_error {
 public:
  NoFolderPickerAvailable() : std::runtime_error("FolderPicker: no folder picker available") {}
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

  // The chosen file's full path, or nothing when the user cancelled. Blocks until the dialog closes; a cancel
  // closes the dialog and throws base::OperationCancelled. Throws NoFilePickerAvailable, or a runtime_error
  // ("FilePicker: ...") when the dialog failed.
  std::optional<std::string> Pick(const std::vector<FileFilter>& filters, const std::string& title,
                                  const std::string& initial_folder, std::stop_token cancel = {}) const;
  // The same behind the file dialogs' gate, with the filter in the system's form: display and patterns separated
  // by NUL, ended by two NULs. A cancel while waiting for the gate throws base::OperationCancelled too.
  std::optional<std::string> PickAsync(const std::string& system_filter, const std::string& title,
                                       const std::string& initial_folder, std::stop_token cancel = {}) const;

  static std::vector<FileFilter> ParseSystemFilter(const std::string& system_filter);
  // The command line for the program ("zenity" or "kdialog") found at program_path. Each pattern is offered in
  // upper case too ("*.pdf *.PDF"): names on Linux are case-sensitive.
  static std::vector<std::string> CommandFor(const std::string& program_path, const std::vector<FileFilter>& filters,
                                             const std::string& title, const std::string& initial_folder);
  // The first of zenity and kdialog in the search path, or nothing.
  std::optional<std::string> FindProgram() const;

 private:
  std::optional<std::string> search_path_;
};

class NativeFolderPicker {
 public:
  explicit NativeFolderPicker(std::optional<std::string> search_path = std::nullopt)
      : search_path_(std::move(search_path)) {}

  // The chosen folder's path, or nothing when the user cancelled; cancels and failures as NativeFilePicker::Pick
  // (NoFolderPickerAvailable, "FolderPicker: ...").
  std::optional<std::string> Pick(const std::string& title, std::stop_token cancel = {}) const;
  // The same behind the folder dialogs' gate (as NativeFilePicker::PickAsync).
  std::optional<std::string> PickAsync(const std::string& title, std::stop_token cancel = {}) const;

  static std::vector<std::string> CommandFor(const std::string& program_path, const std::string& title);
  std::optional<std::string> FindProgram() const;

 private:
  std::optional<std::string> search_path_;
};

}  // namespace orv::platform

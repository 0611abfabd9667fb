#pragma once
// The full-text engine's own diagnostic log "FtsLib.log": one line per call, "HH:mm:ss.fff  [T<n>]  <message>"
// ended by CR LF, appended under one process-wide lock. Logging never fails the caller.
#include <filesystem>
#include <string_view>

namespace orv::search {

class FtsLog {
 public:
  static constexpr const char* kFileName = "FtsLib.log";

  static void Write(std::string_view message);
  // Writes "[component] message".
  static void Write(std::string_view component, std::string_view message);

  // The log's folder: the one set by SetFolder (the service sets its data root), else $TMPDIR, else a private
  // (0700) folder /tmp/orvanel-<uid>. Fixed on first use unless SetFolder replaces it.
  static void SetFolder(const std::filesystem::path& folder);
  static std::filesystem::path Path();

  // The folder "orvanel-<uid>" in root, created with mode 0700; empty when it is a link, not ours or open to others.
  static std::filesystem::path PrivateFolderIn(const std::filesystem::path& root);

  // The line text without its line end, for the given local time parts and thread number.
  static std::string FormatLine(int hour, int minute, int second, int millisecond, int thread,
                                std::string_view message);
  // A small number that stays the same for the calling thread during the process.
  static int ThreadNumber();
};

}  // namespace orv::search

#pragma once
// Where the service keeps and finds its own files: the data root (ORV_DATA_DIR when set and not
// blank, else $XDG_DATA_HOME/orvanel: never the executable's folder, which may be the system's), lookups
// over the candidate roots, and writable paths. Stateless; paths compare byte for byte.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orv::library {

struct AppFileLocator {
  static std::filesystem::path DataRoot();
  // The folder holding the running executable.
  static std::filesystem::path ProgramFolder();
  // LocalAppData / "Tamrisk".
  static std::filesystem::path FamilyFolder();

  // The first candidate root under which the relative path is an existing file (or folder).
  static std::optional<std::filesystem::path> FindFile(const std::string& relative_path);
  static std::optional<std::filesystem::path> FindDirectory(const std::string& relative_path);
  // A path whose parent folder exists and is writable, under the data root or the family folder (never the
  // program's or the working folder: what the service writes stays in the user's folders); throws
  // std::invalid_argument ("relativePath is required") for an empty or blank relative path.
  static std::filesystem::path ResolveWritablePath(const std::string& relative_path);
  // True when a file can be created in the folder (created with its parents first).
  static bool IsWritable(const std::filesystem::path& folder);

  // The candidate roots in order, absolute, each once: where installed data files are looked for.
  static std::vector<std::filesystem::path> CandidateRoots();
  // For a message that a data file is missing: where it was looked for and where a copy of it is picked up
  // ("Looked for R in A, B; a copy at <data root>/R is used from the next start").
  static std::string DescribeMissing(const std::string& relative_path);
  // The roots a writable path may lie under: the data root and the family folder, absolute, each once.
  static std::vector<std::filesystem::path> WritableRoots();
};

}  // namespace orv::library

#pragma once
// A private temporary folder for the files a fuzz target writes, made once per process.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace orv::search {

inline const std::filesystem::path& FuzzFolder() {
  static const std::filesystem::path folder = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "orv-fuzz-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    return std::filesystem::path(pattern);
  }();
  return folder;
}

}  // namespace orv::search

#pragma once
// A folder tree on disk with an in-memory volume of the same entries, for tests of what follows a journal volume:
// files and folders are made, removed and renamed in both, and recorded in the volume's journal when asked. A
// relative path without a "." names a folder.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "platform/memory_local_volume.h"

namespace orv::testing {

class MemoryVolumeTree {
 public:
  // Creates the root folder and adds its volume to the layer.
  MemoryVolumeTree(platform::MemoryLocalVolumeLayer& layer, const std::filesystem::path& root);

  const std::string& Root() const { return root_; }
  platform::MemoryLocalVolume& Volume() { return *volume_; }
  std::string PathOf(const std::string& relative) const { return root_ + "/" + relative; }
  std::uint64_t FrnOf(const std::string& relative) const { return frns_.at(relative); }
  // A reference number no entry has.
  std::uint64_t NextFrn() { return next_++; }

  // Made on disk and in the table (its folders first); recorded in the journal when `journal`.
  std::uint64_t Add(const std::string& relative, bool journal = true);
  void AddFolder(const std::string& relative, bool journal = true);
  // Removed on disk (with what is below it) and in the table; recorded.
  void Remove(const std::string& relative);
  // Renamed or moved on disk and in the table; recorded as the old and the new name.
  void Rename(const std::string& relative, const std::string& to);

 private:
  std::string root_;
  std::shared_ptr<platform::MemoryLocalVolume> volume_;
  std::map<std::string, std::uint64_t> frns_;
  std::uint64_t next_ = 1000;
};

}  // namespace orv::testing

/*
 * Keeps a folder tree on disk and an in-memory volume in step, joined by a map from relative path
 * to reference number. Entries name their parent by number, so a parent must be in the map before
 * its child; Add sees to that by recursing through AddFolder.
 */
#include "testing/memory_volume_tree.h"

#include <fstream>

namespace orv::testing {
namespace {

// "a/b.txt" gives "a" and "b.txt"; "b.txt" gives an empty parent, which is the root's key.
std::pair<std::string, std::string> Split(const std::string& relative) {
  const auto slash = relative.rfind('/');
  if (slash == std::string::npos) return {"", relative};
  return {relative.substr(0, slash), relative.substr(slash + 1)};
}

}  // namespace

MemoryVolumeTree::MemoryVolumeTree(platform::MemoryLocalVolumeLayer& layer, const std::filesystem::path& root)
    : root_(root.string()) {
  std::filesystem::create_directories(root);
  volume_ = layer.Add(root_);
  // This entry ends Add's recursion at the top level.
  frns_[""] = volume_->RootFrn();
}

std::uint64_t MemoryVolumeTree::Add(const std::string& relative, bool journal) {
  const auto [parent, name] = Split(relative);
  if (!frns_.count(parent)) AddFolder(parent, journal);
  const bool folder = name.find('.') == std::string::npos;
  if (folder) {
    std::filesystem::create_directories(PathOf(relative));
  } else {
    std::ofstream(PathOf(relative)) << "x";
  }
  const std::uint64_t frn = next_++;
  frns_[relative] = frn;
  if (journal) {
    volume_->Create(name, frn, frns_.at(parent), folder);
  } else {
    volume_->AddEntry({name, frn, frns_.at(parent), folder});
  }
  return frn;
}

void MemoryVolumeTree::AddFolder(const std::string& relative, bool journal) {
  if (relative.empty() || frns_.count(relative)) return;
  Add(relative, journal);
}

void MemoryVolumeTree::Remove(const std::string& relative) {
  std::filesystem::remove_all(PathOf(relative));
  volume_->Delete(frns_.at(relative));
}

void MemoryVolumeTree::Rename(const std::string& relative, const std::string& to) {
  std::filesystem::rename(PathOf(relative), PathOf(to));
  // The new parent must already be known, as nothing here creates it.
  const auto [parent, name] = Split(to);
  volume_->Rename(frns_.at(relative), name, frns_.at(parent));
  frns_[to] = frns_.at(relative);
}

}  // namespace orv::testing

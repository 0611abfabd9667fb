#pragma once
// What a directory-backed volume keeps across restarts, in one file written to a temporary name and renamed:
// its journal (identifier, positions, retained records), the identity of the file system it was made on, the
// time it was written, and the directory table (each folder's inode, parent, name and times in nanoseconds, and
// the folders and indexable files it held). A file that is damaged in any way reads as no state at all.
#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/local_volume.h"
#include "platform/local_volume_journal.h"

namespace orv::platform {

// A file system's identity: statfs's f_fsid, the root's st_dev and its inode.
struct LocalVolumeIdentity {
  std::uint64_t FileSystemId = 0;
  std::uint64_t Device = 0;
  std::uint64_t RootInode = 0;
  friend bool operator==(const LocalVolumeIdentity&, const LocalVolumeIdentity&) = default;
};

struct LocalVolumeFolderState {
  std::uint64_t Frn = 0;
  std::uint64_t ParentFrn = 0;  // the root is its own parent
  std::string Name;             // "." for the root
  std::int64_t MtimeNs = 0;
  std::int64_t CtimeNs = 0;
  // The sub-folders and indexable files it held: name, reference number, folder or not.
  struct Child {
    std::string Name;
    std::uint64_t Frn = 0;
    bool IsDirectory = false;
    friend bool operator==(const Child&, const Child&) = default;
  };
  std::vector<Child> Children;
  friend bool operator==(const LocalVolumeFolderState&, const LocalVolumeFolderState&) = default;
};

struct LocalVolumeState {
  std::uint64_t JournalId = 0;
  std::int64_t NextUsn = 0;
  std::int64_t LowestValidUsn = 0;
  std::vector<LocalVolumeJournal::Gap> Gaps;
  std::deque<VolumeJournalRecord> Records;
  LocalVolumeIdentity Identity;
  // Realtime clock: when the table was known to hold every change made before it (no notification of an earlier
  // change was still waiting to be read), at the latest when it was written.
  std::int64_t WrittenAtNs = 0;
  // The root first; every folder after its parent.
  std::vector<LocalVolumeFolderState> Folders;
  friend bool operator==(const LocalVolumeState&, const LocalVolumeState&) = default;

  std::string Serialize() const;
  // Nothing when the bytes are not a whole, consistent state. The checksum test can be left out (fuzzing).
  static std::optional<LocalVolumeState> Parse(std::string_view bytes, bool verify_checksum = true);

  // Nothing for a missing or unreadable file.
  static std::optional<LocalVolumeState> Load(const std::filesystem::path& file);
  // Written to file + ".tmp", then renamed; throws base::IoError.
  static void Save(const std::filesystem::path& file, std::string_view bytes);
};

}  // namespace orv::platform

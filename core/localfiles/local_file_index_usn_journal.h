#pragma once
// The change journal of a journal volume as the local files index reads it: where the journal stood (a cursor,
// kept per volume in the index folder as "usn_cursor_" + key + ".bin", 16 bytes), the changes since a cursor
// (created, deleted and renamed folders and indexable files), and a wait for the next change. Stateless; each
// call opens the volume through the layer.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/local_volume.h"

namespace orv::localfiles {

struct UsnCursor {
  std::uint64_t JournalId = 0;
  std::int64_t NextUsn = 0;
  friend bool operator==(const UsnCursor&, const UsnCursor&) = default;
};

enum class ChangeKind : std::int32_t { Created = 0, Deleted = 1, RenameOld = 2, RenameNew = 3 };

struct ChangeRecord {
  std::string Name;
  std::uint64_t Frn = 0;
  std::uint64_t ParentFrn = 0;
  ChangeKind Kind = ChangeKind::Created;
  bool IsDirectory = false;
  friend bool operator==(const ChangeRecord&, const ChangeRecord&) = default;
};

struct ReadChangesResult {
  std::vector<ChangeRecord> Records;  // to be ignored when not Valid
  bool Valid = false;
  UsnCursor Next;  // the given cursor when not Valid
};

class LocalFileIndexUsnJournal {
 public:
  LocalFileIndexUsnJournal() = delete;

  // Creations, deletions and renames (both names).
  static constexpr std::uint32_t kReasonMask = platform::kVolumeReasonCreate | platform::kVolumeReasonDelete |
                                              platform::kVolumeReasonRenameOld | platform::kVolumeReasonRenameNew;

  static bool CanOpenVolume(platform::LocalVolumeLayer& layer, const platform::LocalVolumeSpec& spec);
  // Throws base::InvalidOperationError: "USN journal is not active on " + root + ":. " + the system's text, or
  // "FSCTL_QUERY_USN_JOURNAL error " + number + " on " + root + ":".
  static platform::VolumeJournalData QueryJournal(platform::LocalVolume& volume);
  // Where the live journal stands; the open's and the query's failures propagate.
  static UsnCursor GetCurrentCursor(platform::LocalVolumeLayer& layer, const platform::LocalVolumeSpec& spec);

  static std::filesystem::path CursorPath(const std::filesystem::path& folder, const std::string& volume_key);
  // Written to a temporary name and renamed into place; throws base::IoError.
  static void SaveCursor(const std::filesystem::path& folder, const std::string& volume_key, const UsnCursor& cursor);
  // Makes what the volume keeps across restarts (its journal and its table of folders) reach the cursor. Called
  // before the index commits what it applied up to the cursor, and the cursor is saved after that commit: after a
  // crash at any point, what the volume left covers every path the index committed, so a change the index never
  // saw is still found (in the kept journal, or as a difference between the kept table and the disk). Throws
  // base::IoError when the state cannot be written.
  static void KeepPosition(platform::LocalVolumeLayer& layer, const platform::LocalVolumeSpec& spec,
                           const UsnCursor& cursor);
  // False when the file is missing or cannot be read in full.
  static bool TryLoadCursor(const std::filesystem::path& folder, const std::string& volume_key, UsnCursor& cursor);

  // Every change after the cursor up to where the journal stood when the call began (records that arrive
  // meanwhile are the next call's), in journal order; not Valid when the volume or its journal cannot be read, the
  // journal was replaced, or the position is no longer in it. Another read failure throws
  // base::InvalidOperationError "FSCTL_READ_USN_JOURNAL error " + number + " on " + root + ":".
  static ReadChangesResult ReadChanges(platform::LocalVolumeLayer& layer, const platform::LocalVolumeSpec& spec,
                                       const UsnCursor& cursor);
  // Blocks until the journal holds something after the cursor (true); false when waiting is pointless (journal
  // replaced, position lost, a failure) or the token stopped. The token's callback only wakes the wait.
  static bool WaitForChanges(platform::LocalVolumeLayer& layer, const platform::LocalVolumeSpec& spec,
                             const UsnCursor& cursor, const std::stop_token& token);
  // Whether the journal holds records after the cursor now; false also when it cannot tell.
  static bool HasChanges(platform::LocalVolumeLayer& layer, const platform::LocalVolumeSpec& spec,
                         const UsnCursor& cursor);

  // Delete wins over both renames, the old name over the new one; else Created.
  static ChangeKind ReasonFromFlags(std::uint32_t reason);
};

}  // namespace orv::localfiles

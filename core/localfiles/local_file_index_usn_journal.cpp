/*
 * Turns a volume's change journal into change records for the index, and keeps the position up to
 * which they were read. A cursor pairs a journal id with a position, and the position means
 * something only under that id, so reads, waits and checks compare ids before they trust it.
 * GetCurrentCursor gives a starting cursor, ReadChanges returns the records after it with the
 * cursor for the next call, and SaveCursor and TryLoadCursor carry it across runs. Nothing is held
 * between calls, so the caller owns the cursor and must pass on the one returned.
 */
#include "core/localfiles/local_file_index_usn_journal.h"

#include <fstream>

#include "base/atomic_file_writer.h"
#include "base/errors.h"
#include "core/localfiles/local_file_index_mft_crawler.h"

namespace orv::localfiles {
namespace {

using platform::VolumeError;
using platform::VolumeFailure;

// One read returns at most this many records; ReadChanges drains the journal in as many reads as it takes.
constexpr std::size_t kRecordsPerRead = 8192;

// Lowest byte first whatever the machine's byte order, so 0x0102 is stored as 02 01 and six zero
// bytes.
void Put(char* out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The step through unsigned char matters where char is signed: a byte 0xFE would otherwise widen
// with ones and overwrite all the higher bytes of the result.
std::uint64_t Get(const char* in) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(static_cast<unsigned char>(in[i])) << (8 * i);
  return v;
}

}  // namespace

// The opened volume is dropped at once. Only a VolumeError counts as no; any other exception
// passes through.
bool LocalFileIndexUsnJournal::CanOpenVolume(platform::LocalVolumeLayer& layer, const platform::LocalVolumeSpec& spec) {
  try {
    layer.Open(spec);
    return true;
  } catch (const VolumeError&) {
    return false;
  }
}

platform::VolumeJournalData LocalFileIndexUsnJournal::QueryJournal(platform::LocalVolume& volume) {
  try {
    return volume.QueryJournal();
  } catch (const VolumeError& e) {
    if (e.Kind() == VolumeFailure::JournalNotActive || e.Kind() == VolumeFailure::NotFollowed) {
      throw base::InvalidOperationError("USN journal is not active on " + volume.Root() + ":. " + e.SystemText());
    }
    throw base::InvalidOperationError("FSCTL_QUERY_USN_JOURNAL error " + std::to_string(e.ErrorNumber()) + " on " +
                                      volume.Root() + ":");
  }
}

UsnCursor LocalFileIndexUsnJournal::GetCurrentCursor(platform::LocalVolumeLayer& layer,
                                                     const platform::LocalVolumeSpec& spec) {
  // Opened through the crawler and not the layer, so a refused open reaches the caller as
  // base::InvalidOperationError with a readable text.
  const auto volume = LocalFileIndexMftCrawler::OpenVolume(layer, spec);
  const platform::VolumeJournalData data = QueryJournal(*volume);
  return {data.JournalId, data.NextUsn};
}

std::filesystem::path LocalFileIndexUsnJournal::CursorPath(const std::filesystem::path& folder,
                                                           const std::string& volume_key) {
  return folder / ("usn_cursor_" + volume_key + ".bin");
}

void LocalFileIndexUsnJournal::SaveCursor(const std::filesystem::path& folder, const std::string& volume_key,
                                          const UsnCursor& cursor) {
  char bytes[16];
  Put(bytes, cursor.JournalId);
  // The signed position goes through unsigned and back in TryLoadCursor without losing a bit.
  Put(bytes + 8, static_cast<std::uint64_t>(cursor.NextUsn));
  const auto path = CursorPath(folder, volume_key);
  try {
    base::AtomicFileWriter out(path, "LocalFileIndex");
    out.Write(bytes, sizeof bytes);
    out.Commit();
  } catch (const std::exception&) {
    throw base::IoError("LocalFileIndex: cannot write " + path.string());
  }
}

void LocalFileIndexUsnJournal::KeepPosition(platform::LocalVolumeLayer& layer, const platform::LocalVolumeSpec& spec,
                                            const UsnCursor& cursor) {
  try {
    layer.Open(spec)->KeepPosition(cursor.JournalId, cursor.NextUsn);
  } catch (const VolumeError& e) {
    throw base::IoError("LocalFileIndex: the journal of " + spec.Root + " cannot be kept: " + e.what());
  }
}

bool LocalFileIndexUsnJournal::HasChanges(platform::LocalVolumeLayer& layer, const platform::LocalVolumeSpec& spec,
                                          const UsnCursor& cursor) {
  try {
    const platform::VolumeJournalData data = layer.Open(spec)->QueryJournal();
    // Positions of two journals cannot be compared, so a replaced journal answers false here;
    // ReadChanges reports that case as not Valid.
    return data.JournalId == cursor.JournalId && data.NextUsn > cursor.NextUsn;
  } catch (const VolumeError&) {
    return false;
  }
}

bool LocalFileIndexUsnJournal::TryLoadCursor(const std::filesystem::path& folder, const std::string& volume_key,
                                             UsnCursor& cursor) {
  try {
    std::ifstream in(CursorPath(folder, volume_key), std::ios::binary);
    char bytes[16];
    // The cursor is assigned only after all 16 bytes arrived, so a short file leaves the caller's
    // value as it was.
    if (!in.read(bytes, sizeof bytes)) return false;
    cursor = {Get(bytes), static_cast<std::int64_t>(Get(bytes + 8))};
    return true;
  } catch (...) {
    return false;
  }
}

ReadChangesResult LocalFileIndexUsnJournal::ReadChanges(platform::LocalVolumeLayer& layer,
                                                        const platform::LocalVolumeSpec& spec,
                                                        const UsnCursor& cursor) {
  ReadChangesResult result;
  // Set first, so each early return below hands back the given cursor.
  result.Next = cursor;
  std::shared_ptr<platform::LocalVolume> volume;
  platform::VolumeJournalData data;
  try {
    volume = layer.Open(spec);
    data = volume->QueryJournal();
  } catch (const VolumeError&) {
    return result;
  }
  if (data.JournalId != cursor.JournalId) return result;  // the journal was made anew
  std::vector<ChangeRecord> records;
  std::int64_t position = cursor.NextUsn;
  // Up to where the journal stands now: a reader that chased a feed that keeps coming would start on none of it
  // until the feed paused. The first read always runs: it tells a position the journal does not hold.
  for (bool first = true; first || position < data.NextUsn; first = false) {
    platform::VolumeJournalBatch batch;
    try {
      batch = volume->ReadJournal(cursor.JournalId, position, kReasonMask, kRecordsPerRead);
    } catch (const VolumeError& e) {
      // The end is a normal finish: what was gathered so far is kept and the result is Valid.
      if (e.Kind() == VolumeFailure::End) break;
      // Records of earlier reads in this call are dropped too, so the caller never gets a list
      // with a gap behind it.
      if (e.Kind() == VolumeFailure::PositionLost) return result;
      throw base::InvalidOperationError("FSCTL_READ_USN_JOURNAL error " + std::to_string(e.ErrorNumber()) + " on " +
                                        spec.Root + ":");
    }
    // Taken before the check for an empty batch, so the cursor also moves past records the mask
    // held back and they are not read again.
    position = batch.NextUsn;
    if (batch.Records.empty()) break;  // nothing after the position passed the mask
    for (auto& r : batch.Records) {
      if (r.Name.empty()) continue;
      // Folders pass whatever their name, since a change to a folder affects the paths of the
      // files below it; "folder.bak" is kept as a folder and dropped as a file.
      if (!r.IsDirectory && !LocalFileIndexMftCrawler::HasIndexedExtension(r.Name)) continue;
      records.push_back({std::move(r.Name), r.Frn & platform::kVolumeReferenceMask,
                         r.ParentFrn & platform::kVolumeReferenceMask, ReasonFromFlags(r.Reason), r.IsDirectory});
    }
  }
  result.Records = std::move(records);
  result.Valid = true;
  result.Next = {cursor.JournalId, position};
  return result;
}

bool LocalFileIndexUsnJournal::WaitForChanges(platform::LocalVolumeLayer& layer,
                                              const platform::LocalVolumeSpec& spec, const UsnCursor& cursor,
                                              const std::stop_token& token) {
  std::shared_ptr<platform::LocalVolume> volume;
  try {
    volume = layer.Open(spec);
  } catch (const VolumeError&) {
    return false;
  }
  // The wait ends through its own wake-up; nothing the wait uses is closed by the thread that stops it.
  platform::VolumeWakeup wakeup;
  // Declared after the wake-up, so it is destroyed first, and its destructor waits for a callback
  // still running on another thread. If the token has already stopped, the callback runs right
  // here, before the wait begins.
  const std::stop_callback on_stop(token, [&wakeup] { wakeup.Wake(); });
  try {
    if (volume->QueryJournal().JournalId != cursor.JournalId) return false;
    return volume->WaitForRecord(cursor.JournalId, cursor.NextUsn, wakeup);
  } catch (const VolumeError&) {
    return false;
  }
}

ChangeKind LocalFileIndexUsnJournal::ReasonFromFlags(std::uint32_t reason) {
  if (reason & platform::kVolumeReasonDelete) return ChangeKind::Deleted;
  if (reason & platform::kVolumeReasonRenameOld) return ChangeKind::RenameOld;
  if (reason & platform::kVolumeReasonRenameNew) return ChangeKind::RenameNew;
  // Also the answer when no known flag is set, so a reason of 0 gives Created. ReadChanges asks
  // only for records under kReasonMask, which leaves creation as the remaining case.
  return ChangeKind::Created;
}

}  // namespace orv::localfiles

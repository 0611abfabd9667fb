// The build of the local files index: each journal volume brought up to date from its journal when its cursor
// allows, every other volume rebuilt from its enumeration, with progress and the lines that explain the build;
// in test mode the one test folder.
#include <algorithm>
#include <filesystem>
#include <set>

#include "base/cancel.h"
#include "core/localfiles/local_file_index.h"
#include "core/localfiles/local_file_index_directory_crawler.h"
#include "core/localfiles/local_file_index_mft_crawler.h"
#include "core/localfiles/local_file_index_state.h"
#include "core/localfiles/local_file_index_usn_journal.h"
#include "core/localfiles/local_file_path_text.h"

namespace orv::localfiles {
namespace {

// The percentage of a build: the share of volumes done or of the documents the index held before, whichever is
// further, at most 99 until the end; sent only when it grew.
class BuildProgress {
 public:
  BuildProgress(const LocalFileIndex::ProgressCallback& callback, std::size_t volumes, std::int64_t starting_count)
      : callback_(callback), volumes_(std::max<std::size_t>(volumes, 1)), starting_count_(starting_count) {}

  void Report(std::int64_t current_volume_paths) {
    const auto drive_share = static_cast<std::int64_t>(done_ * 100 / volumes_);
    const std::int64_t count_share =
        starting_count_ == 0 ? 0 : std::min<std::int64_t>(100, (current_volume_paths + written_) * 100 / starting_count_);
    const auto percent = static_cast<std::int32_t>(std::min<std::int64_t>(99, std::max(drive_share, count_share)));
    if (percent <= last_) return;
    last_ = percent;
    if (callback_) callback_(percent);
  }
  void VolumeDone(std::int64_t paths) {
    written_ += paths;
    ++done_;
    Report(0);
  }

 private:
  const LocalFileIndex::ProgressCallback& callback_;
  std::size_t volumes_;
  std::int64_t starting_count_;
  std::size_t done_ = 0;
  std::int64_t written_ = 0;
  std::int32_t last_ = -1;
};

}  // namespace

void LocalFileIndex::Build(const StatusCallback& status, const std::stop_token& cancel, const ReasonCallback& reason,
                           const ProgressCallback& progress, bool walk_everything) {
  LocalFileIndexState& s = *state_;
  const auto say = [&status](const std::string& line) {
    if (status) status(line);
  };
  s.left_out = 0;
  const bool test_mode = s.setup.TestFolder.has_value();
  std::vector<LocalFileVolume> volumes;
  if (test_mode) {
    volumes.push_back(LocalFileVolumes::Make(*s.setup.TestFolder));
  } else {
    volumes = s.setup.Volumes();
    if (volumes.empty()) throw base::InvalidOperationError("No indexable drives found.");
  }
  {
    std::lock_guard lock(s.volumes_lock);
    s.volumes = volumes;
  }
  std::set<std::string> journal;
  if (!test_mode && s.setup.VolumeLayer) {
    for (const auto& v : LocalFileIndexMftCrawler::GetNtfsDrives(volumes, *s.setup.VolumeLayer)) journal.insert(v.Key);
  }
  std::int64_t starting_count = 0;
  try {
    starting_count = Count();
  } catch (...) {
  }
  // The test folder replaces whatever the index held.
  if (test_mode) DeleteAllDocuments(s);
  BuildProgress percent(progress, volumes.size(), starting_count);
  percent.Report(0);
  // Cursors are saved once the build is committed: a cursor never runs ahead of what the index holds.
  std::vector<std::pair<LocalFileVolume, std::optional<UsnCursor>>> cursors;
  const std::filesystem::path& folder = s.setup.StoreFolder;
  for (const LocalFileVolume& volume : volumes) {
    base::ThrowIfCancelled(cancel);
    const bool followed = journal.count(volume.Key) > 0;
    UsnCursor cursor;
    // A journal that cannot serve (it wrapped, or holds more changes than pay to apply one by one) is normal work:
    // the volume is walked again and only the difference written.
    bool difference = false;
    if (test_mode || !LocalFileIndexUsnJournal::TryLoadCursor(folder, volume.Key, cursor)) {
      if (reason) reason(volume.Root + ": no saved journal cursor (first build, or an earlier run had no journal access)");
    } else if (walk_everything) {
      // A reindex takes nothing from what was saved: every path comes from the disk.
      say("Walking " + volume.Root + " again: reindex");
    } else {
      say("Updating index for " + volume.Root + ": via USN journal…");
      UsnCursor next = cursor;
      bool current = false;
      try {
        current = UpdateFromJournal(volume, cursor, next, status, cancel);
      } catch (const base::OperationCancelled&) {
        throw;
      } catch (const std::exception& e) {
        say(volume.Root + ": journal read failed (" + e.what() + "), rebuilding…");
      }
      if (current) {
        cursors.emplace_back(volume, next);
        say("✓ " + volume.Root + ": updated incrementally");
        percent.VolumeDone(0);
        continue;
      }
      say(volume.Root + ": journal cursor stale, rebuilding…");
      if (reason) reason(volume.Root + ": journal cursor stale or unreadable");
      difference = true;
    }
    // Where the journal stands before the enumeration: what changes during it is applied afterwards.
    std::optional<UsnCursor> before;
    if (followed) {
      try {
        before = LocalFileIndexUsnJournal::GetCurrentCursor(*s.setup.VolumeLayer, SpecOf(volume));
      } catch (const std::exception&) {
      }
    }
    const auto count = [&](std::int32_t n) {
      say("Crawling " + volume.Root + ":… " + FormatN0(n) + " entries");
      percent.Report(n);
    };
    const std::vector<std::string> paths = LocalFileIndexDirectoryCrawler::EnumeratePathsWithFallback(
        followed ? s.setup.VolumeLayer.get() : nullptr, volume, volumes, say, count, cancel);
    base::ThrowIfCancelled(cancel);
    const auto n = static_cast<std::int64_t>(paths.size());
    if (difference) {
      const Difference d = ResyncDrive(volume, paths);
      say("✓ " + volume.Root + ": walked again (" + FormatN0(n) + " paths, " + FormatN0(d.Added) + " added, " +
          FormatN0(d.Removed) + " removed)");
    } else {
      say("Writing " + FormatN0(n) + " paths for " + volume.Root + ":…");
      RebuildDrive(volume, paths);
      say("✓ " + volume.Root + ": full rebuild done (" + FormatN0(n) + " paths)");
    }
    if (!test_mode) cursors.emplace_back(volume, before);  // a volume without a journal keeps no cursor
    percent.VolumeDone(n);
  }
  if (progress) progress(100);
  // Durable in this order, so that a crash between any two steps leaves nothing the next start cannot undo:
  // each volume's state first (it then knows every path the commit holds), the commit, then the cursors. A
  // volume whose state cannot be written, or that keeps no journal, has its cursor removed before the commit:
  // the next build walks it.
  const auto step = [&s](std::string_view what) {
    if (s.setup.AfterDurableStep) s.setup.AfterDurableStep(what);
  };
  for (auto& [volume, cursor] : cursors) {
    try {
      if (cursor && s.setup.VolumeLayer) {
        LocalFileIndexUsnJournal::KeepPosition(*s.setup.VolumeLayer, SpecOf(volume), *cursor);
        continue;
      }
    } catch (const std::exception&) {
      cursor.reset();
    }
    std::error_code ec;
    std::filesystem::remove(LocalFileIndexUsnJournal::CursorPath(folder, volume.Key), ec);
  }
  step("volume state");
  FinishBuild(s);
  step("index commit");
  for (const auto& [volume, cursor] : cursors) {
    if (!cursor) continue;
    try {
      LocalFileIndexUsnJournal::SaveCursor(folder, volume.Key, *cursor);
    } catch (const std::exception&) {
      // The next build finds the old cursor (its journal covers what this one saw) or none, and replays or walks.
    }
  }
  step("cursor");
  if (const std::int64_t left_out = s.left_out.exchange(0); left_out > 0 && s.setup.Notice) {
    s.setup.Notice("Left out " + FormatN0(left_out) + " paths whose names are not valid text");
  }
  if (test_mode) {
    say("Index ready - " + FormatN0(Count()) + " total paths (test folder)");
    return;
  }
  say("Index ready — " + FormatN0(Count()) + " total paths");
  try {
    EnrichZodizarAddins(status);
  } catch (const base::OperationCancelled&) {
    throw;
  } catch (const std::exception& e) {
    say(std::string("Addin enrichment skipped: ") + e.what());
  }
}

}  // namespace orv::localfiles

// What keeps the local files index current between builds: journal deltas (deletions resolved to exact paths
// through a snapshot of the volume, additions of files and of whole folders, everything removed checked again on
// disk), the live-update thread of each journal volume, the folder watchers and rescans of the other volumes, the
// periodic rebuild, and the stop of all of them before the writer closes.
#include <Lucene.h>  // first: the core typedefs the other headers assume
#include <LuceneObject.h>
#include <BooleanClause.h>
#include <BooleanQuery.h>
#include <IndexReader.h>
#include <IndexWriter.h>
#include <LuceneException.h>
#include <Term.h>
#include <TermEnum.h>

#include <sys/stat.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <unordered_set>

#include "base/cancel.h"
#include "base/clock.h"
#include "base/errors.h"
#include "base/thread_name.h"
#include "core/catalog/catalog_wide_text.h"
#include "core/localfiles/local_file_document.h"
#include "core/localfiles/local_file_index.h"
#include "core/localfiles/local_file_index_directory_crawler.h"
#include "core/localfiles/local_file_index_mft_crawler.h"
#include "core/localfiles/local_file_index_state.h"
#include "core/localfiles/local_file_path_text.h"

namespace orv::localfiles {
using Lucene::newLucene;
namespace f = local_file_fields;
using Crawler = LocalFileIndexMftCrawler;
using Journal = LocalFileIndexUsnJournal;
using namespace std::chrono_literals;

namespace {

// Takes a volume's entry out of one of the index's status maps (guarded by catch_up_lock) when the work that put
// it there ends.
template <class Map>
struct EraseOnExit {
  std::mutex& mu;
  Map& map;
  const std::string& key;
  ~EraseOnExit() {
    std::lock_guard lock(mu);
    map.erase(key);
  }
};

// A change application in progress, for the busy count.
class Busy {
 public:
  explicit Busy(std::atomic<std::int32_t>& count) : count_(count) { ++count_; }
  ~Busy() { --count_; }
  Busy(const Busy&) = delete;
  Busy& operator=(const Busy&) = delete;

 private:
  std::atomic<std::int32_t>& count_;
};

std::wstring Wide(std::string_view utf8) { return catalog::ToWideFromUtf8(utf8); }

[[noreturn]] void Rethrow(const Lucene::LuceneException& e) {
  throw base::IoError("LocalFileIndex: " + catalog::Utf8FromWide(e.getError()));
}

// The documents of the volume that the query matches are deleted; answers their paths.
std::vector<std::string> RemoveMatching(LocalFileIndexState& s, const ReaderLease& lease, const LocalFileVolume& volume,
                                        const Lucene::QueryPtr& query) {
  auto within = newLucene<Lucene::BooleanQuery>();
  within->add(query, Lucene::BooleanClause::MUST);
  within->add(TermQueryOf(f::kVolume, volume.Key), Lucene::BooleanClause::MUST);
  std::vector<std::string> paths = PathsMatching(lease, within);
  auto writer = WriterOf(s);
  for (const auto& p : paths) writer->deleteDocuments(newLucene<Lucene::Term>(f::kPath, Wide(p)));
  return paths;
}

// The indexed paths below the folder, read off the path field's terms in order: no search and no stored field,
// which a folder's worth of records per batch would make costly. A path below another volume's root, which lies
// below the folder, is that volume's and is left out.
std::vector<std::string> PathsBelow(const ReaderLease& lease, const std::string& folder,
                                    const std::vector<std::string>& other_roots) {
  const std::wstring prefix = Wide(folder.ends_with('/') ? folder : folder + "/");
  const Lucene::String field(f::kPath);
  std::vector<std::string> paths;
  Lucene::TermEnumPtr terms = lease.Reader()->terms(newLucene<Lucene::Term>(field, prefix));
  try {
    do {
      const Lucene::TermPtr term = terms->term();
      if (!term || term->field() != field || term->text().compare(0, prefix.size(), prefix) != 0) break;
      std::string path = catalog::Utf8FromWide(term->text());
      const bool other = std::any_of(other_roots.begin(), other_roots.end(), [&](const std::string& root) {
        return path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
      });
      if (!other) paths.push_back(std::move(path));
    } while (terms->next());
  } catch (...) {
    terms->close();
    throw;
  }
  terms->close();
  return paths;
}

// The file system of the volume's root; nothing when the root is missing (then nothing below it is indexed).
std::optional<dev_t> DeviceOf(const LocalFileVolume& volume) {
  struct stat st {};
  if (::stat(volume.Root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return st.st_dev;
}

std::stop_token Link(LocalFileIndexState& s, const std::stop_token& token) {
  auto link = std::make_unique<LocalFileIndexState::LinkedStop>();
  link->from_index.emplace(s.cancel.get_token(), LocalFileIndexState::LinkedStop::Stopper{&link->source});
  link->from_caller.emplace(token, LocalFileIndexState::LinkedStop::Stopper{&link->source});
  std::stop_token linked = link->source.get_token();
  std::lock_guard lock(s.threads_lock);
  s.links.push_back(std::move(link));
  return linked;
}

}  // namespace

platform::LocalVolumeSpec LocalFileIndex::SpecOf(const LocalFileVolume& volume) const {
  std::lock_guard lock(state_->volumes_lock);
  return Crawler::SpecOf(volume, state_->volumes);
}

// ---- journal deltas ----

bool LocalFileIndex::UpdateFromJournal(const LocalFileVolume& volume, const UsnCursor& cursor, UsnCursor& next,
                                       const StatusCallback& status, const std::stop_token& token) {
  LocalFileIndexState& s = *state_;
  next = cursor;
  if (!s.setup.VolumeLayer) return false;
  ReadChangesResult changes = Journal::ReadChanges(*s.setup.VolumeLayer, SpecOf(volume), cursor);
  next = changes.Next;
  std::vector<ChangeRecord> additions, deletions;
  for (auto& r : changes.Records) {
    base::ThrowIfCancelled(token);
    if (r.Kind == ChangeKind::Created || r.Kind == ChangeKind::RenameNew) {
      additions.push_back(std::move(r));
    } else if (r.Kind == ChangeKind::Deleted || r.Kind == ChangeKind::RenameOld) {
      deletions.push_back(std::move(r));
    }
  }
  if (!changes.Valid) return false;
  if (additions.empty() && deletions.empty()) return true;
  std::int64_t documents = 0;
  try {
    documents = Count();
  } catch (...) {
  }
  const auto total = static_cast<std::int64_t>(additions.size() + deletions.size());
  if (IsLargeDelta(static_cast<std::size_t>(total), documents)) {
    if (status) {
      status(volume.Root + ": " + FormatN0(total) + " changes (" + std::to_string(total * 100 / documents) +
             "% of index) — full rebuild is cheaper than incremental update");
    }
    return false;
  }
  if (status) {
    status("Applying " + std::to_string(additions.size()) + " addition(s) and " + std::to_string(deletions.size()) +
           " deletion(s) for " + volume.Root + ":…");
  }
  ApplyChanges(volume, additions, deletions, token);
  return true;
}

bool LocalFileIndex::IsLargeDelta(std::size_t records, std::int64_t documents) {
  return documents > 0 && records > kSmallDelta &&
         static_cast<double>(records) > 0.2 * static_cast<double>(documents);
}

bool LocalFileIndex::ApplyDelta(const LocalFileVolume& volume, const std::vector<ChangeRecord>& records, bool commit) {
  LocalFileIndexState& s = *state_;
  std::int64_t documents = 0;
  try {
    documents = Count();
  } catch (...) {
  }
  if (IsLargeDelta(records.size(), documents)) return false;
  std::vector<ChangeRecord> additions, deletions;
  for (const auto& r : records) {
    if (r.Kind == ChangeKind::Created || r.Kind == ChangeKind::RenameNew) {
      additions.push_back(r);
    } else if (r.Kind == ChangeKind::Deleted || r.Kind == ChangeKind::RenameOld) {
      deletions.push_back(r);
    }
  }
  ApplyChanges(volume, additions, deletions, s.cancel.get_token());
  // Searches see the batch first; making it durable (the disk's sync) is not what they wait for.
  RefreshReader(s, true);
  if (commit) Commit(s);
  return true;
}

void LocalFileIndex::ApplyChanges(const LocalFileVolume& volume, const std::vector<ChangeRecord>& additions,
                                  const std::vector<ChangeRecord>& deletions, const std::stop_token& token) {
  LocalFileIndexState& s = *state_;
  if (!s.setup.VolumeLayer) throw base::InvalidOperationError("LocalFileIndex: no volume layer");
  const platform::LocalVolumeSpec spec = SpecOf(volume);
  std::unordered_set<std::uint64_t> wanted;
  for (const auto* list : {&additions, &deletions}) {
    for (const auto& r : *list) {
      wanted.insert(r.Frn);
      wanted.insert(r.ParentFrn);
    }
  }
  const Crawler::MftEntryTable snapshot = Crawler::SnapshotEntries(*s.setup.VolumeLayer, spec, wanted, token);
  // Every path a deletion removed or an addition names is looked at on disk at the end: whatever exists there
  // is indexed, whatever does not is not, in whatever order the records came.
  std::set<std::string> check;
  try {
    RefreshReader(s, true);  // deletions see what earlier batches wrote
    ReaderLease lease = AcquireReader(s);
    for (const auto& d : deletions) {
      base::ThrowIfCancelled(token);
      const auto path = Crawler::ChainPath(d.Name, d.ParentFrn, snapshot, volume.Root);
      std::vector<std::string> removed;
      if (!path) {
        // The folder is not known any more: every entry of that name on the volume goes, and comes back below
        // where it still exists.
        const std::string name = EscapeWildcard(d.Name);
        removed = RemoveMatching(s, lease, volume,
                                 WildcardQueryOf(s, f::kPath, d.IsDirectory ? "*/" + name + "/*" : "*/" + name));
      } else if (d.IsDirectory) {
        removed = PathsBelow(lease, *path, spec.OtherRoots);
      } else {
        // Exactly that file: the look on disk below removes it when it is gone, without a search per record.
        check.insert(*path);
      }
      check.insert(removed.begin(), removed.end());
    }
  } catch (const Lucene::LuceneException& e) {
    Rethrow(e);
  }
  // The volume's paths stay on its root's file system: a file system mounted below the root is another volume's.
  const std::optional<dev_t> device = DeviceOf(volume);
  LocalFileIndexDirectoryCrawler::WalkOptions walk;
  walk.OtherRoots = spec.OtherRoots;
  walk.Device = device;
  for (const auto& a : additions) {
    base::ThrowIfCancelled(token);
    const auto path = Crawler::ResolvePath(a.Name, a.ParentFrn, snapshot, volume.Root);
    if (!path) continue;
    if (!a.IsDirectory) {
      check.insert(*path);
      continue;
    }
    // A folder that arrives (made, renamed or moved here) brings the files below it.
    struct stat st {};
    if (!device || ::lstat(path->c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_dev != *device) continue;
    if (Crawler::IsInSkippedDirectory(*path + "/_", volume.Root)) continue;
    LocalFileIndexDirectoryCrawler::Walk(*path, walk, [&check](std::string&& p) { check.insert(std::move(p)); },
                                         nullptr, token);
  }
  // Every path looked at goes from the index, and what exists comes back: one replacement for the whole batch,
  // far cheaper than one per document.
  std::vector<std::string> paths;
  std::vector<LocalFileDocument> documents;
  paths.reserve(check.size());
  for (const auto& path : check) {
    base::ThrowIfCancelled(token);
    paths.push_back(path);
    struct stat st {};
    if (!device || ::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != *device) continue;
    if (!IsIndexableText(path)) {
      ++s.left_out;
      continue;
    }
    documents.push_back(MakeDocument(path, volume.Key, ""));
  }
  ReplaceDocuments(s, paths, documents);
}

std::vector<std::string> LocalFileIndex::RemoveByName(const LocalFileVolume& volume, std::string_view name) {
  LocalFileIndexState& s = *state_;
  try {
    RefreshReader(s, true);
    ReaderLease lease = AcquireReader(s);
    return RemoveMatching(s, lease, volume, WildcardQueryOf(s, f::kPath, "*/" + EscapeWildcard(name)));
  } catch (const Lucene::LuceneException& e) {
    Rethrow(e);
  }
}

std::vector<std::string> LocalFileIndex::RemoveByPathPrefix(const LocalFileVolume& volume, std::string_view name) {
  LocalFileIndexState& s = *state_;
  try {
    RefreshReader(s, true);
    ReaderLease lease = AcquireReader(s);
    return RemoveMatching(s, lease, volume, WildcardQueryOf(s, f::kPath, "*/" + EscapeWildcard(name) + "/*"));
  } catch (const Lucene::LuceneException& e) {
    Rethrow(e);
  }
}

LocalFileIndex::Difference LocalFileIndex::ResyncDrive(const LocalFileVolume& volume,
                                                       const std::vector<std::string>& paths) {
  LocalFileIndexState& s = *state_;
  const platform::LocalVolumeSpec spec = SpecOf(volume);
  std::vector<std::string> found;
  found.reserve(paths.size());
  for (const auto& path : paths) {
    if (!IsIndexableText(path)) {
      ++s.left_out;
      continue;
    }
    found.push_back(path);
  }
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  std::vector<std::string> indexed;
  try {
    RefreshReader(s, true);  // what earlier batches wrote counts as indexed
    ReaderLease lease = AcquireReader(s);
    indexed = PathsBelow(lease, volume.Root, spec.OtherRoots);
  } catch (const Lucene::LuceneException& e) {
    Rethrow(e);
  }
  std::sort(indexed.begin(), indexed.end());
  std::vector<std::string> gone, added;
  std::set_difference(indexed.begin(), indexed.end(), found.begin(), found.end(), std::back_inserter(gone));
  std::set_difference(found.begin(), found.end(), indexed.begin(), indexed.end(), std::back_inserter(added));
  std::vector<LocalFileDocument> documents;
  documents.reserve(added.size());
  for (const auto& path : added) documents.push_back(MakeDocument(path, volume.Key, ""));
  Difference difference{static_cast<std::int64_t>(added.size()), static_cast<std::int64_t>(gone.size())};
  gone.insert(gone.end(), added.begin(), added.end());
  ReplaceDocuments(s, gone, documents);
  return difference;
}

std::optional<LocalFileIndex::CatchUp> LocalFileIndex::Behind() const {
  LocalFileIndexState& s = *state_;
  std::map<std::string, LocalFileIndexState::LiveFollow> following;
  {
    std::lock_guard lock(s.catch_up_lock);
    if (!s.catching_up.empty()) return s.catching_up.begin()->second;
    following = s.following;
  }
  const auto behind = [](const std::string& root, std::int64_t waiting, std::int64_t taken) {
    const std::int64_t all = std::max<std::int64_t>(waiting + taken, 1);
    return CatchUp{"Applying changes on " + root + ": " + FormatN0(waiting) + " to go",
                   static_cast<std::int32_t>(std::min<std::int64_t>(99, taken * 100 / all))};
  };
  for (const auto& [key, f] : following) {
    if (!s.setup.VolumeLayer) break;
    const platform::LocalVolumeSpec spec = SpecOf(f.volume);
    if (!f.applying && !Journal::HasChanges(*s.setup.VolumeLayer, spec, f.cursor)) continue;
    std::int64_t waiting = 1;
    try {
      const UsnCursor now = Journal::GetCurrentCursor(*s.setup.VolumeLayer, spec);
      // Positions count records, but for the gaps a restart leaves: a gap shows as changes still to go.
      if (now.JournalId == f.cursor.JournalId) waiting = std::max<std::int64_t>(now.NextUsn - f.cursor.NextUsn, 1);
    } catch (const std::exception&) {
    }
    return behind(f.volume.Root, waiting, f.taken);
  }
  std::lock_guard lock(s.threads_lock);
  for (const auto& w : s.watchers) {
    const LocalFileIndexFolderWatcher::Backlog b = w->Behind();
    if (b.Waiting == 0) continue;
    return behind(w->Root(), static_cast<std::int64_t>(b.Waiting), static_cast<std::int64_t>(b.Taken));
  }
  return std::nullopt;
}

std::vector<LocalFileVolume> LocalFileIndex::MissingRoots() const {
  std::vector<LocalFileVolume> volumes;
  {
    std::lock_guard lock(state_->volumes_lock);
    volumes = state_->volumes;
  }
  std::vector<LocalFileVolume> missing;
  for (const auto& v : volumes) {
    if (!DeviceOf(v)) missing.push_back(v);
  }
  return missing;
}

// ---- live updates ----

void LocalFileIndex::StartLiveUpdates(std::stop_token token, LiveFailureCallback failure) {
  LocalFileIndexState& s = *state_;
  if (s.disposed || s.setup.TestFolder) return;
  const std::stop_token linked = Link(s, token);
  std::vector<LocalFileVolume> volumes;
  {
    std::lock_guard lock(s.volumes_lock);
    volumes = s.volumes;
  }
  {
    std::lock_guard lock(s.threads_lock);
    if (s.live_started) return;
    s.live_started = true;
    std::set<std::string> journal;
    if (s.setup.VolumeLayer) {
      for (const auto& v : Crawler::GetNtfsDrives(volumes, *s.setup.VolumeLayer)) journal.insert(v.Key);
    }
    for (const auto& volume : volumes) {
      UsnCursor cursor;
      const bool followed = journal.count(volume.Key) && Journal::TryLoadCursor(s.setup.StoreFolder, volume.Key, cursor) &&
                            Journal::CanOpenVolume(*s.setup.VolumeLayer, SpecOf(volume));
      if (!followed) {
        s.unwatched.push_back(volume);
        continue;
      }
      s.live_threads.emplace_back([this, volume, cursor, linked, failure] {
        LiveUpdateLoop(volume, cursor, linked, failure);
      });
    }
  }
  StartFolderWatchers(linked, failure);
}

void LocalFileIndex::StartFolderWatchers(std::stop_token token, const LiveFailureCallback& failure) {
  LocalFileIndexState& s = *state_;
  std::lock_guard lock(s.threads_lock);
  if (!s.watchers.empty()) return;
  std::vector<std::string> roots;
  {
    std::lock_guard volumes(s.volumes_lock);
    for (const auto& v : s.volumes) roots.push_back(v.Root);
  }
  for (const auto& volume : s.unwatched) {
    LocalFileIndexFolderWatcher::Options o;
    o.Volume = volume;
    for (const auto& r : roots) {
      if (r != volume.Root) o.OtherRoots.push_back(r);
    }
    o.Apply = [this, volume](const std::vector<LocalFileIndexFolderWatcher::Change>& changes,
                             const std::stop_token& t) { ApplyFolderChanges(volume, changes, t); };
    o.Rescan = [this, volume](const std::stop_token& t) { RescanDrive(volume, t); };
    o.Token = token;
    o.Log = [failure, volume](const std::string& text, const std::exception* error) {
      if (failure) failure(volume, text, error);
    };
    o.Notice = s.setup.Notice;
    o.Clock = s.clock;
    try {
      s.watchers.push_back(std::make_unique<LocalFileIndexFolderWatcher>(std::move(o)));
    } catch (const std::exception& e) {
      if (failure) failure(volume, "Folder watcher on " + volume.Root + ": could not start", &e);
    }
  }
}

bool LocalFileIndex::HasUnwatchedDrives() const {
  std::lock_guard lock(state_->threads_lock);
  return !state_->unwatched.empty();
}

std::vector<LocalFileVolume> LocalFileIndex::UnwatchedDrives() const {
  std::lock_guard lock(state_->threads_lock);
  return state_->unwatched;
}

void LocalFileIndex::KeepApplied(const LocalFileVolume& volume, const UsnCursor& cursor) {
  LocalFileIndexState& s = *state_;
  const auto step = [&s](std::string_view what) {
    if (s.setup.AfterDurableStep) s.setup.AfterDurableStep(what);
  };
  // The volume's state first: once the index's commit holds a path, what the volume keeps knows it, so that its
  // removal after a crash is a difference the next start records. Then the commit, then the cursor, which so
  // never runs ahead of either.
  Journal::KeepPosition(*s.setup.VolumeLayer, SpecOf(volume), cursor);
  step("volume state");
  Commit(s);
  step("index commit");
  Journal::SaveCursor(s.setup.StoreFolder, volume.Key, cursor);
  step("cursor");
}

void LocalFileIndex::WalkAgain(const LocalFileVolume& volume, const std::string& why, UsnCursor& cursor,
                               const std::stop_token& token) {
  LocalFileIndexState& s = *state_;
  const Busy busy(s.busy);
  const platform::LocalVolumeSpec spec = SpecOf(volume);
  const std::string message = "Walking " + volume.Root + " again: " + why;
  const auto set = [&s, &volume, &message](std::int32_t percent) {
    std::lock_guard lock(s.catch_up_lock);
    s.catching_up[volume.Key] = {message, percent};
  };
  set(0);
  const EraseOnExit<decltype(s.catching_up)> done{s.catch_up_lock, s.catching_up, volume.Key};
  if (s.setup.Notice) s.setup.Notice("Live update on " + volume.Root + ": " + why + " — walking the volume again");
  // Where the journal stands before the walk: what changes during it is applied afterwards.
  const UsnCursor before = Journal::GetCurrentCursor(*s.setup.VolumeLayer, spec);
  std::int64_t documents = 0;
  try {
    documents = Count();
  } catch (...) {
  }
  const std::vector<std::string> paths = Crawler::EnumeratePaths(
      *s.setup.VolumeLayer, spec,
      [&](std::int32_t n) {
        const std::int64_t share = std::int64_t{n} * 50 / std::max<std::int64_t>(documents, 1);
        set(static_cast<std::int32_t>(std::min<std::int64_t>(49, share)));
      },
      token);
  base::ThrowIfCancelled(token);
  set(50);
  const Difference d = ResyncDrive(volume, paths);
  RefreshReader(s, true);
  cursor = before;
  if (s.setup.Notice) {
    const auto n = static_cast<std::int64_t>(paths.size());
    s.setup.Notice("Live update on " + volume.Root + ": walked again (" + FormatN0(n) + " paths, " +
                   FormatN0(d.Added) + " added, " + FormatN0(d.Removed) + " removed)");
  }
}

void LocalFileIndex::LiveUpdateLoop(LocalFileVolume volume, UsnCursor cursor, std::stop_token token,
                                    LiveFailureCallback failure) {
  LocalFileIndexState& s = *state_;
  base::SetThreadName("pathindex-live-" + volume.Key);
  const auto report = [&](const std::string& text, const std::exception* error) {
    if (!failure) return;
    try {
      failure(volume, "Live update on " + volume.Root + ": " + text, error);
    } catch (...) {
    }
  };
  const platform::LocalVolumeSpec spec = SpecOf(volume);
  platform::LocalVolumeLayer& layer = *s.setup.VolumeLayer;
  if (!Journal::CanOpenVolume(layer, spec)) return;
  const auto ended = [&] { return token.stop_requested() || s.disposed; };
  // Where the thread stands, for the status: behind while records wait after the cursor or a batch is applied.
  const auto publish = [&](bool applying, std::int64_t taken) {
    std::lock_guard lock(s.catch_up_lock);
    auto& f = s.following[volume.Key];
    f.volume = volume;
    f.cursor = cursor;
    f.applying = applying;
    f.taken = taken < 0 ? 0 : f.taken + taken;
  };
  const EraseOnExit<decltype(s.following)> unpublish{s.catch_up_lock, s.following, volume.Key};
  publish(false, -1);
  // Each batch is visible to searches once applied. Making batches durable (KeepApplied) costs the disk's
  // syncs: it waits while more records are waiting, for at most kKeepEvery, so that a burst is applied without it.
  bool unkept = false;
  auto kept_at = s.clock->Now();
  const auto keep = [&] {
    KeepApplied(volume, cursor);
    unkept = false;
    kept_at = s.clock->Now();
  };
  // Set when the journal cannot serve from the cursor (it wrapped, or a batch is too large to apply record by
  // record): the volume is walked again at once, which is normal work, not a failure to report.
  std::optional<std::string> walk_again;
  while (!ended()) {
    try {
      if (walk_again) {
        try {
          Journal::GetCurrentCursor(layer, spec);
        } catch (const base::OperationCancelled&) {
          throw;
        } catch (const std::exception&) {
          // The volume keeps no journal any more (it is no longer followed): the index must be built anew.
          report("USN journal cursor stale — full rebuild needed", nullptr);
          return;
        }
        WalkAgain(volume, *walk_again, cursor, token);
        publish(false, 0);
        walk_again.reset();
        unkept = true;
        continue;
      }
      const bool more = Journal::HasChanges(layer, spec, cursor);
      if (!more) publish(false, -1);  // as the journal is: the next change starts a new catch-up
      if (unkept && (!more || s.clock->Now() - kept_at >= kKeepEvery)) keep();
      if (!Journal::WaitForChanges(layer, spec, cursor, token)) {
        if (ended()) break;
        walk_again = "the journal no longer holds the position reached";
        continue;
      }
      const ReadChangesResult changes = Journal::ReadChanges(layer, spec, cursor);
      if (!changes.Valid) {
        walk_again = "the journal no longer holds the position reached";
        continue;
      }
      if (!changes.Records.empty()) {
        const Busy busy(s.busy);
        publish(true, 0);
        if (!ApplyDelta(volume, changes.Records, false)) {
          publish(false, 0);
          walk_again = FormatN0(static_cast<std::int64_t>(changes.Records.size())) + " changes at once";
          continue;
        }
      }
      cursor = changes.Next;
      publish(false, static_cast<std::int64_t>(changes.Records.size()));
      unkept = true;
    } catch (const base::OperationCancelled&) {
      break;
    } catch (const std::exception& e) {
      if (ended()) break;
      report("unexpected error", &e);
      base::SleepFor(*s.clock, 5s, token);
    }
  }
  // What was applied is kept for the next start; when it cannot be, the next start reads it again.
  try {
    if (unkept) keep();
  } catch (const std::exception&) {
  }
}

// ---- folder watchers and rescans ----

void LocalFileIndex::ApplyFolderChanges(const LocalFileVolume& volume,
                                        const std::vector<LocalFileIndexFolderWatcher::Change>& changes,
                                        const std::stop_token& token) {
  LocalFileIndexState& s = *state_;
  const Busy busy(s.busy);
  // Only the root's file system: a file system mounted inside the root after its watches were set is not followed
  // (no notification tells of its changes or of its unmounting), so nothing of it is indexed.
  const std::optional<dev_t> device = DeviceOf(volume);
  LocalFileIndexDirectoryCrawler::WalkOptions walk;
  walk.OtherRoots = SpecOf(volume).OtherRoots;
  walk.Device = device;
  try {
    auto writer = WriterOf(s);
    for (const auto& c : changes) {
      base::ThrowIfCancelled(token);
      if (c.Kind == 1) {
        // Gone: the path, and everything below it when it was a folder.
        writer->deleteDocuments(newLucene<Lucene::Term>(f::kPath, Wide(c.Path)));
        auto below = newLucene<Lucene::BooleanQuery>();
        below->add(PrefixQueryOf(f::kPath, c.Path + "/"), Lucene::BooleanClause::MUST);
        below->add(TermQueryOf(f::kVolume, volume.Key), Lucene::BooleanClause::MUST);
        writer->deleteDocuments(below);
        continue;
      }
      struct stat st {};
      // Neither a folder nor a file any more, or one of another file system.
      if (!device || ::lstat(c.Path.c_str(), &st) != 0 || st.st_dev != *device) continue;
      const auto update = [&](const std::string& path) {
        if (!IsIndexableText(path)) {
          ++s.left_out;
          return;
        }
        WriteDocument(s, MakeDocument(path, volume.Key, ""), true);
      };
      if (S_ISDIR(st.st_mode)) {
        LocalFileIndexDirectoryCrawler::Walk(c.Path, walk, [&update](std::string&& p) { update(p); }, nullptr, token);
      } else if (S_ISREG(st.st_mode)) {
        const auto slash = c.Path.rfind('/');
        const std::string_view name = slash == std::string::npos ? std::string_view(c.Path)
                                                                 : std::string_view(c.Path).substr(slash + 1);
        if (Crawler::HasIndexedExtension(name) && !Crawler::IsInSkippedDirectory(c.Path, volume.Root)) update(c.Path);
      }
    }
  } catch (const Lucene::LuceneException& e) {
    Rethrow(e);
  }
  Commit(s);
  RefreshReader(s, true);
}

void LocalFileIndex::RescanDrive(const LocalFileVolume& volume, const std::stop_token& token) {
  LocalFileIndexState& s = *state_;
  const Busy busy(s.busy);
  std::lock_guard rescan(s.rescan_lock);
  std::vector<LocalFileVolume> volumes;
  {
    std::lock_guard lock(s.volumes_lock);
    volumes = s.volumes;
  }
  const auto paths = LocalFileIndexDirectoryCrawler::EnumeratePathsWithFallback(nullptr, volume, volumes, nullptr,
                                                                                nullptr, token);
  base::ThrowIfCancelled(token);
  RebuildDrive(volume, paths);
  Commit(s);
  RefreshReader(s, true);
}

void LocalFileIndex::StartPeriodicRescan(std::chrono::steady_clock::duration interval, std::stop_token token,
                                         NoticeCallback notice, FailureCallback failure) {
  LocalFileIndexState& s = *state_;
  if (s.disposed || !HasUnwatchedDrives() || interval <= std::chrono::steady_clock::duration::zero()) return;
  const std::stop_token linked = Link(s, token);
  std::lock_guard lock(s.rescan_state_lock);
  if (s.rescan_thread.joinable()) return;
  s.rescan_thread = std::thread([this, interval, linked, notice = std::move(notice), failure = std::move(failure)] {
    RescanLoop(interval, linked, notice, failure);
  });
}

void LocalFileIndex::RescanLoop(std::chrono::steady_clock::duration interval, std::stop_token token,
                                NoticeCallback notice, FailureCallback failure) {
  LocalFileIndexState& s = *state_;
  base::SetThreadName("pathindex-rescan");
  {
    std::lock_guard lock(s.rescan_state_lock);
    s.last_rescan = s.clock->Now();
  }
  for (;;) {
    if (!base::SleepFor(*s.clock, 60s, token) || s.disposed) return;
    {
      std::lock_guard lock(s.rescan_state_lock);
      if (s.clock->Now() - s.last_rescan < interval) continue;
    }
    if (notice) notice("Rescanning file index (no live file-system watcher)");
    {
      const Busy busy(s.busy);
      try {
        std::lock_guard rescan(s.rescan_lock);
        Build(nullptr, token, nullptr, nullptr);
      } catch (const base::OperationCancelled&) {
        return;
      } catch (const std::exception& e) {
        if (failure) failure("Periodic index rescan failed", &e);
      }
    }
    std::lock_guard lock(s.rescan_state_lock);
    s.last_rescan = s.clock->Now();
  }
}

void StopLiveWork(LocalFileIndexState& s) {
  s.cancel.request_stop();  // every linked token: the waits wake, the loops end
  std::vector<std::thread> threads;
  std::vector<std::unique_ptr<LocalFileIndexFolderWatcher>> watchers;
  {
    std::lock_guard lock(s.threads_lock);
    threads.swap(s.live_threads);
    watchers.swap(s.watchers);
  }
  for (auto& w : watchers) w->Dispose();
  watchers.clear();
  {
    std::lock_guard lock(s.rescan_state_lock);
    if (s.rescan_thread.joinable()) threads.push_back(std::move(s.rescan_thread));
  }
  const auto self = std::this_thread::get_id();
  for (auto& t : threads) {
    if (!t.joinable() || t.get_id() == self) continue;
    const auto start = s.clock->Now();
    t.join();
    if (s.clock->Now() - start > 2s && s.setup.Notice) {
      s.setup.Notice("A live-update thread took more than 2 seconds to stop");
    }
  }
  for (auto& t : threads) {
    if (t.joinable()) t.detach();  // the calling thread itself; it ends when it returns here
  }
  std::lock_guard lock(s.threads_lock);
  s.links.clear();
}

}  // namespace orv::localfiles

/*
 * Follows a directory tree as a volume: a table of folders and indexable files, kept in step with
 * the disk through inotify, and a journal of changes that readers resume from by position. Start
 * loads the saved state and Reconcile walks the tree to bring the table up to date; then FeedLoop
 * applies events under mu_. Lost events or a replaced root invalidate the journal, and readers
 * must walk again with Enumerate. SaveState writes table and journal together, before a reader
 * keeps a position. The layer at the end caches one volume per root and road.
 */
#include "platform/directory_local_volume.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <random>
#include <unordered_set>

#include "base/cancel.h"
#include "base/thread_name.h"

namespace orv::platform {
namespace {

namespace fs = std::filesystem;

// Asks for changes of names, not of file contents. IN_ONLYDIR with IN_DONT_FOLLOW makes the call
// fail on a path that has turned into a file or a link since it was listed.
constexpr std::uint32_t kWatchMask =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;
// After a restart the next position moves on by this much (LocalVolumeJournal::Jump).
constexpr std::int64_t kRestartStep = std::int64_t{1} << 40;
// A folder changed this close to the state's writing may change again within the same tick of the file
// system's clock after the state was written: it is listed again at the next open.
constexpr std::int64_t kRacyNs = 1'000'000'000;
// How many folders that left the table are remembered (65536); beyond that the oldest are
// forgotten first.
constexpr std::size_t kDepartedKept = 1 << 16;
constexpr std::size_t kEnumerationBatch = 4096;

std::int64_t Ns(const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }
// Table, journal and state know entries by this masked inode number, so a raw st_ino must pass
// through here before it is compared with them.
std::uint64_t FrnOf(ino_t ino) { return static_cast<std::uint64_t>(ino) & kVolumeReferenceMask; }

std::string Join(const std::string& folder, std::string_view name) {
  std::string path = folder;
  // "/" and "a" give "/a", not "//a": SkipFolder compares joined paths with the other roots as
  // plain text.
  if (path.empty() || path.back() != '/') path.push_back('/');
  path += name;
  return path;
}

std::string Trimmed(std::string root) {
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

// Closes its descriptor on every way out of a scope, a throw included.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

struct Listed {
  std::string Name;
  std::uint64_t Frn = 0;
  unsigned char Type = DT_UNKNOWN;  // DT_DIR, DT_REG or something else
};

// The entries of a folder but "." and ".."; false when it cannot be opened. Links are never followed.
bool ListFolder(const std::string& path, std::vector<Listed>& out) {
  out.clear();
  Fd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return false;
  // Aligned because the directory records are read in place as dirent64.
  alignas(8) std::array<char, 32 * 1024> buffer;
  for (;;) {
    const ssize_t n = ::getdents64(fd.get(), buffer.data(), buffer.size());
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const struct dirent64*>(buffer.data() + at);
      // Moved on before the tests below, so that a skipped entry does not stop the loop at the
      // same record.
      at += e->d_reclen;
      const char* name = e->d_name;
      if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
      unsigned char type = e->d_type;
      // Some file systems leave the type out of the listing; the entry itself is asked then, and
      // one that is gone by now is left out.
      if (type == DT_UNKNOWN) {
        struct stat st {};
        if (::fstatat(fd.get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        // What is neither a folder nor a regular file is marked DT_LNK, a type the callers pass
        // over.
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
      }
      out.push_back({name, FrnOf(e->d_ino), type});
    }
  }
  return true;
}

std::uint64_t NewJournalId() {
  // Zero is drawn again, because the placeholder journals made before the real one is known carry
  // the id 0.
  std::random_device random;
  std::uint64_t id = 0;
  while (id == 0) id = (static_cast<std::uint64_t>(random()) << 32) ^ random();
  return id;
}

std::int64_t RealtimeNs() {
  timespec t{};
  ::clock_gettime(CLOCK_REALTIME, &t);
  return Ns(t);
}

VolumeError OpenError(int error_number, const std::string& root) {
  // A missing folder (ENOENT) is thus OpenFailed, one without permission Denied.
  const bool denied = error_number == EACCES || error_number == EPERM;
  return VolumeError(denied ? VolumeFailure::Denied : VolumeFailure::OpenFailed, error_number,
                     "cannot open " + root);
}

// A volume the layer does not follow: every member but Root fails with NotFollowed.
class UnfollowedVolume : public LocalVolume {
 public:
  UnfollowedVolume(std::string root, int error_number) : root_(std::move(root)), errno_(error_number) {}
  const std::string& Root() const override { return root_; }
  void CheckFollowed() override { Fail(); }
  void Enumerate(const EntrySink&, const std::stop_token&) override { Fail(); }
  std::vector<VolumeEntry> Snapshot(const std::unordered_set<std::uint64_t>&) override { Fail(); }
  VolumeJournalData QueryJournal() override { Fail(); }
  VolumeJournalBatch ReadJournal(std::uint64_t, std::int64_t, std::uint32_t, std::size_t) override { Fail(); }
  bool WaitForRecord(std::uint64_t, std::int64_t, VolumeWakeup&) override { Fail(); }
  void KeepPosition(std::uint64_t, std::int64_t) override { Fail(); }

 private:
  // As this never returns, the members with a result need no return statement of their own.
  [[noreturn]] void Fail() const {
    throw VolumeError(VolumeFailure::NotFollowed, errno_, root_ + " is not followed");
  }
  std::string root_;
  int errno_;
};

}  // namespace

std::string DirectoryLocalVolume::StateFileName(const std::string& key) { return "volume_journal_" + key + ".bin"; }

// The base class gets a placeholder journal here; Start puts the restored or new one in its place.
DirectoryLocalVolume::DirectoryLocalVolume(Options options)
    : JournalledVolume(LocalVolumeJournal(0, 1, options.JournalCapacity)),
      options_(std::move(options)),
      root_(Trimmed(options_.Root)) {
  for (const auto& r : options_.OtherRoots) {
    std::string t = Trimmed(r);
    // The volume's own root must not be in the list of trees to leave out.
    if (t != root_) other_roots_.push_back(std::move(t));
  }
  // SkipFolder searches this list with binary_search, which needs it sorted.
  std::sort(other_roots_.begin(), other_roots_.end());
}

std::shared_ptr<DirectoryLocalVolume> DirectoryLocalVolume::Open(Options options) {
  std::shared_ptr<DirectoryLocalVolume> volume(new DirectoryLocalVolume(std::move(options)));
  // If this throws, the shared pointer destroys the volume, whose destructor closes the
  // descriptors made so far.
  volume->Start();
  return volume;
}

DirectoryLocalVolume::~DirectoryLocalVolume() {
  // Joins the feed thread first, since that thread polls both descriptors closed below.
  Close();
  if (inotify_fd_ >= 0) ::close(inotify_fd_);
  if (stop_fd_ >= 0) ::close(stop_fd_);
}

fs::path DirectoryLocalVolume::StateFile() const { return options_.StateFolder / StateFileName(options_.Key); }

// Prepares the volume in a fixed order: identity of the root, descriptors, saved state, walk of
// the tree, first save, and the feed thread last. Until the thread starts, events for the new
// watches wait in the inotify queue.
void DirectoryLocalVolume::Start() {
  // Changes from here on are notifications the feed has yet to read once the watches exist.
  complete_ns_ = RealtimeNs();
  Fd root_fd(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (root_fd.get() < 0) throw OpenError(errno, root_);
  struct stat st {};
  struct statfs sfs {};
  if (::fstat(root_fd.get(), &st) != 0 || ::fstatfs(root_fd.get(), &sfs) != 0) throw OpenError(errno, root_);
  device_ = st.st_dev;
  root_frn_ = FrnOf(st.st_ino);
  std::uint64_t fsid = 0;
  static_assert(sizeof(sfs.f_fsid) == 8);
  std::memcpy(&fsid, &sfs.f_fsid, sizeof fsid);
  // A saved state counts only for the same file system, device and root inode, so one from a
  // folder since replaced by another is not taken up.
  identity_ = {fsid, static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};

  stop_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stop_fd_ < 0) throw VolumeError(VolumeFailure::Failed, errno, "cannot make an eventfd");
  if (options_.Live) {
    // Non-blocking, because DrainLocked reads until EAGAIN tells it the queue is empty.
    inotify_fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify_fd_ < 0) throw VolumeError(VolumeFailure::NotFollowed, errno, "cannot watch " + root_);
  }

  std::optional<LocalVolumeState> state;
  if (!options_.StateFolder.empty()) state = LocalVolumeState::Load(StateFile());
  LocalVolumeJournal restored(0, 0);
  // The identity is compared before the restore is tried; if either fails, a new journal is begun
  // below.
  const bool usable = state && state->Identity == identity_ &&
                      LocalVolumeJournal::Restore(state->JournalId, state->NextUsn, state->LowestValidUsn,
                                                  state->Gaps, state->Records, restored);
  if (usable) {
    journal_ = std::move(restored);
    // Moves the next position on by 2^40, about 1.1 trillion, so that new records do not take up
    // numbers close behind the saved ones.
    journal_.Jump(kRestartStep);
    Table stored;
    for (auto& f : state->Folders) {
      Folder& folder = stored[f.Frn];
      folder.Parent = f.ParentFrn;
      folder.Name = std::move(f.Name);
      folder.MtimeNs = f.MtimeNs;
      folder.CtimeNs = f.CtimeNs;
      for (auto& c : f.Children) folder.Children.emplace(std::move(c.Name), Child{c.Frn, c.IsDirectory});
    }
    // For a state complete up to second 100, a folder last changed at 98.9 is taken from the
    // state, while one changed at 99.5 is listed again.
    const std::int64_t racy_from = state->WrittenAtNs - kRacyNs;
    state.reset();
    std::lock_guard lock(mu_);
    // Differences from the saved table are journalled, so a reader can go on from its old position
    // and still learn what happened while nothing was running.
    Reconcile(std::move(stored), true, racy_from);
  } else {
    // A new id tells readers that positions from an earlier journal mean nothing here. The walk
    // below therefore writes no records.
    journal_ = LocalVolumeJournal(NewJournalId(), 1, options_.JournalCapacity);
    std::lock_guard lock(mu_);
    Reconcile({}, false, INT64_MAX);
  }
  started_ = true;
  if (!options_.StateFolder.empty()) {
    std::error_code ec;
    fs::create_directories(options_.StateFolder, ec);
    try {
      // Saved at once, so that the disk already has this journal's id and position before a reader
      // is given one.
      SaveState();
    } catch (const std::exception& e) {
      throw VolumeError(VolumeFailure::Failed, EIO, e.what());
    }
  }
  if (options_.Live) {
    entry_.Arm(inotify_fd_, true);
    feed_ = std::thread([this] { FeedLoop(); });
  }
}

bool DirectoryLocalVolume::SkipFolder(const std::string& parent_path, std::uint64_t parent,
                                      std::string_view name) const {
  // The flag passed to the rule is true only for folders directly below "/", when "/" itself is
  // the volume's root.
  if (options_.Rules.SkipFolder && options_.Rules.SkipFolder(name, root_ == "/" && parent == root_frn_)) return true;
  // A folder that is another volume's root is left to that volume: with "/data/media" in the list,
  // "media" is skipped below "/data".
  return !other_roots_.empty() && std::binary_search(other_roots_.begin(), other_roots_.end(), Join(parent_path, name));
}

int DirectoryLocalVolume::AddWatch(const std::string& path, bool is_root) {
  // Also -1 when the volume is not live, so a caller has to look at inotify_fd_ before it takes -1
  // for a failure.
  if (inotify_fd_ < 0) return -1;
  return ::inotify_add_watch(inotify_fd_, path.c_str(), kWatchMask | (is_root ? RootEntryWatch::kSelfMask : 0));
}

// Builds a fresh table by walking the tree from the root with a stack, and with `journal` set
// records how it differs from `stored`. A folder whose times have not changed is copied from
// `stored` instead of being listed, but its subfolders are still visited, since its times say
// nothing of changes deeper down. folders_ and watches_ are set at the very end.
void DirectoryLocalVolume::Reconcile(Table stored, bool journal, std::int64_t racy_from) {
  Table table;
  std::unordered_map<int, std::uint64_t> watches;
  std::unordered_set<std::uint64_t> compare;  // folders whose entries may differ from the stored ones
  std::unordered_map<std::uint64_t, std::pair<std::uint64_t, std::string>> others;  // non-indexable files seen
  struct Pending {
    std::string Path;
    std::uint64_t Parent = 0;
    std::string Name;
  };
  std::vector<Pending> stack;
  stack.push_back({root_, 0, "."});
  std::vector<Listed> listing;
  // Takes back an entry that a listing or the stored table gave the parent but that cannot be
  // followed. The parent is marked for comparison, so that the loss of a stored entry is
  // journalled.
  const auto drop = [&](const Pending& p) {
    auto parent = table.find(p.Parent);
    if (parent == table.end()) return;
    parent->second.Children.erase(p.Name);
    compare.insert(p.Parent);
  };
  while (!stack.empty()) {
    Pending p = std::move(stack.back());
    stack.pop_back();
    // No other folder can look like this, as ListFolder leaves "." out.
    const bool is_root = p.Name == "." && p.Parent == 0;
    // The watch comes before the look at the folder: what changes after it is an event.
    const int wd = AddWatch(p.Path, is_root);
    if (wd < 0 && inotify_fd_ >= 0) {
      const int error = errno;
      // At the watch limit the whole volume is given up: a tree watched only in part would miss
      // changes without a sign. Other errors concern this one folder, which is left out.
      if (error == ENOSPC || error == ENOMEM) {
        throw VolumeError(VolumeFailure::NotFollowed, ENOSPC, "the watch limit is reached below " + root_);
      }
      if (is_root) throw OpenError(error, root_);
      drop(p);
      continue;
    }
    struct stat st {};
    // A folder on another device is a mount of another file system and does not belong to this
    // volume.
    if (::lstat(p.Path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_dev != device_) {
      if (is_root) throw OpenError(errno ? errno : ENOTDIR, root_);
      if (wd >= 0 && S_ISDIR(st.st_mode) && st.st_dev != device_) ::inotify_rm_watch(inotify_fd_, wd);
      drop(p);
      continue;
    }
    const std::uint64_t frn = FrnOf(st.st_ino);
    // The watch stays: for a folder already watched inotify returns the descriptor in use, and
    // removing it would blind the first visit.
    if (table.count(frn)) {  // a folder reached twice (a bind mount): walked once
      drop(p);
      continue;
    }
    if (!is_root) {
      auto& slot = table[p.Parent].Children[p.Name];
      // A listing or the stored table can give another number than lstat does, for instance when
      // the folder has been replaced since. The number of the folder really there wins.
      if (slot.Frn != frn) {
        slot.Frn = frn;
        compare.insert(p.Parent);
      }
    }
    Folder& f = table[frn];
    f.Parent = is_root ? frn : p.Parent;
    f.Name = p.Name;
    // Taken before the listing: a change made during it leaves newer times on the disk, and the
    // next open lists the folder again.
    f.MtimeNs = Ns(st.st_mtim);
    f.CtimeNs = Ns(st.st_ctim);
    f.Wd = wd;
    if (wd >= 0) watches[wd] = frn;
    const auto s = stored.find(frn);
    // Adding, removing or renaming an entry changes its folder's times, so equal times older than
    // racy_from mean the same entries.
    const bool unchanged = s != stored.end() && s->second.MtimeNs == f.MtimeNs && s->second.CtimeNs == f.CtimeNs &&
                           s->second.MtimeNs < racy_from;
    if (unchanged) {
      for (const auto& [name, child] : s->second.Children) {
        if (child.IsDirectory) {
          // The rules or the other roots may differ from those the state was written under. The
          // folder is compared so that an entry now skipped is journalled as gone.
          if (SkipFolder(p.Path, frn, name)) {
            compare.insert(frn);
            continue;
          }
          f.Children[name] = child;
          stack.push_back({Join(p.Path, name), frn, name});
        } else {
          f.Children[name] = child;
        }
      }
      continue;
    }
    compare.insert(frn);
    ++listed_;
    // The folder keeps its place with no entries, and those stored for it count as gone.
    if (!ListFolder(p.Path, listing)) continue;  // unreadable now: nothing below it
    for (auto& e : listing) {
      if (e.Type == DT_DIR) {
        if (SkipFolder(p.Path, frn, e.Name)) continue;
        f.Children[e.Name] = {e.Frn, true};
        stack.push_back({Join(p.Path, e.Name), frn, e.Name});
      } else if (e.Type == DT_REG) {
        if (options_.Rules.Indexable && options_.Rules.Indexable(e.Name)) {
          f.Children[e.Name] = {e.Frn, false};
        } else if (journal) {
          // Remembered so that a file now under a name that is not indexed is told apart from a
          // deleted one below.
          others[e.Frn] = {frn, e.Name};
        }
      }
    }
  }

  if (journal) {
    struct Entry {
      std::uint64_t Parent;
      std::string Name;
      Child C;
    };
    std::vector<Entry> added, gone;
    const auto same = [](const Child& a, const Child& b) { return a.Frn == b.Frn && a.IsDirectory == b.IsDirectory; };
    // Folders outside `compare` were copied unchanged from the stored table, so the cost follows
    // the number of changes and not the size of the tree.
    for (const std::uint64_t frn : compare) {
      const auto t = table.find(frn);
      const auto s = stored.find(frn);
      if (t != table.end()) {
        for (const auto& [name, c] : t->second.Children) {
          // An entry is kept when name, number and kind all agree; the same name with another
          // number counts as one gone and one added.
          const bool kept = s != stored.end() && s->second.Children.count(name) && same(s->second.Children.at(name), c);
          if (!kept) added.push_back({frn, name, c});
        }
      }
      if (s != stored.end()) {
        for (const auto& [name, c] : s->second.Children) {
          const bool kept = t != table.end() && t->second.Children.count(name) && same(t->second.Children.at(name), c);
          if (!kept) gone.push_back({frn, name, c});
        }
      }
    }
    for (const auto& [frn, folder] : stored) {
      // Stored folders the walk did not reach have vanished, and their entries with them.
      if (table.count(frn) || compare.count(frn)) continue;
      for (const auto& [name, c] : folder.Children) gone.push_back({frn, name, c});
    }
    // An entry that left one place and arrived at another under the same reference number was moved or renamed.
    std::unordered_map<std::uint64_t, std::size_t> gone_at;
    std::unordered_set<std::uint64_t> ambiguous;
    for (std::size_t i = 0; i < gone.size(); ++i) {
      // Two vanished names with one number are hard links. Which of them moved cannot be told, so
      // they are recorded as deletions and the new name as a creation.
      if (!gone_at.emplace(gone[i].C.Frn, i).second) ambiguous.insert(gone[i].C.Frn);
    }
    std::vector<bool> gone_matched(gone.size(), false);
    std::vector<const Entry*> created;
    for (const auto& a : added) {
      const auto g = gone_at.find(a.C.Frn);
      if (g != gone_at.end() && !ambiguous.count(a.C.Frn) && !gone_matched[g->second] &&
          gone[g->second].C.IsDirectory == a.C.IsDirectory) {
        const Entry& old = gone[g->second];
        gone_matched[g->second] = true;
        // Example: number 50 was "a.pdf" in folder 7 and is now "b.pdf" in folder 9. That gives a
        // rename-old record for a.pdf in 7, directly followed by a rename-new record for b.pdf in
        // 9.
        AppendLocked(kVolumeReasonRenameOld, old.C.IsDirectory, old.Name, old.C.Frn, old.Parent);
        AppendLocked(kVolumeReasonRenameNew, a.C.IsDirectory, a.Name, a.C.Frn, a.Parent);
      } else {
        // Kept back until the deletions are written: a number freed by one entry and reused by
        // another is then deleted first and created after.
        created.push_back(&a);
      }
    }
    for (std::size_t i = 0; i < gone.size(); ++i) {
      if (gone_matched[i]) continue;
      const Entry& g = gone[i];
      const bool renamed_away = !g.C.IsDirectory && others.count(g.C.Frn);  // now under a name not indexed
      AppendLocked(renamed_away ? kVolumeReasonRenameOld : kVolumeReasonDelete, g.C.IsDirectory, g.Name, g.C.Frn,
                   g.Parent);
      if (g.C.IsDirectory) {
        const auto s = stored.find(g.C.Frn);
        // Folders gone for good are remembered with their last parent and name, so that Snapshot
        // can still name them to a reader working through older records.
        if (s != stored.end() && !table.count(g.C.Frn)) {
          departed_[g.C.Frn] = {g.Parent, g.Name};
          departed_order_.push_back(g.C.Frn);
        }
      }
    }
    for (const Entry* c : created) AppendLocked(kVolumeReasonCreate, c->C.IsDirectory, c->Name, c->C.Frn, c->Parent);
    while (departed_order_.size() > kDepartedKept) {
      departed_.erase(departed_order_.front());
      departed_order_.pop_front();
    }
  }
  folders_ = std::move(table);
  watches_ = std::move(watches);
}


// ---- the feed ----

int DirectoryLocalVolume::DrainLocked() {
  // Applies all queued events to the table and journal, and returns 0 once the queue is empty or
  // the error number of a failed read.
  if (inotify_fd_ < 0) return 0;
  auto* buffer = reinterpret_cast<char*>(events_.data());
  const std::size_t size = events_.size() * sizeof(events_[0]);
  for (;;) {
    // Noted before the read, not after: a change made between an empty read and a later look at
    // the clock would wrongly count as applied.
    const std::int64_t asked_at = RealtimeNs();
    const ssize_t n = ::read(inotify_fd_, buffer, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN) return errno ? errno : EIO;
      // Every change made before the read was queued by then, and is in the table now.
      complete_ns_ = asked_at;
      return 0;
    }
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
      // Records vary in length: the fixed header is followed by e->len bytes of name.
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      // The kernel pads the name with zero bytes up to len; the count stops at the first of them.
      const std::string name = e->len ? std::string(e->name, ::strnlen(e->name, e->len)) : std::string();
      // An event in this buffer may end the following. The rest is then read but dropped, since
      // the tables it would change are empty.
      if (followed_) HandleEventLocked(e->wd, e->mask, e->cookie, name);
    }
  }
}

// The feed thread's loop: it sleeps without a time limit until events or a stop arrive, and ends
// on the stop, on a failed poll or once the volume is no longer followed.
void DirectoryLocalVolume::FeedLoop() {
  base::SetThreadName("orv-volume-feed");
  for (;;) {
    pollfd fds[2] = {{inotify_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // The stop goes first; events still queued are picked up by the SaveState in Close when a
    // state is kept.
    if (fds[1].revents) break;
    if ((fds[0].revents & POLLIN) == 0) continue;
    std::unique_lock lock(mu_);
    // Read and applied under the lock, so that a state written meanwhile never misses a notification already read.
    int error = DrainLocked();
    if (error == 0 && !moving_.empty()) {
      // A moved-from name whose moved-to is not queued yet: a moment for it before the move counts as leaving
      // the volume (a moved-to that comes later still counts as an arrival).
      lock.unlock();
      // Waits at most 10 ms, with the lock released so that readers and savers are not held up.
      pollfd p{inotify_fd_, POLLIN, 0};
      const bool more = ::poll(&p, 1, 10) > 0;
      lock.lock();
      if (more) error = DrainLocked();
    }
    if (error != 0) UnfollowLocked(error);
    // Only after the second drain, when the arrivals queued in time have taken their halves out of
    // moving_.
    SettleMovesLocked();
    if (!followed_) break;
  }
}

// Applies one event to the table and journal. The order of the tests matters: an overflow belongs
// to no watch, the watches of entry_ are not in watches_, and events about a watched folder itself
// carry no name.
void DirectoryLocalVolume::HandleEventLocked(int wd, std::uint32_t mask, std::uint32_t cookie,
                                             const std::string& name) {
  if (mask & IN_Q_OVERFLOW) {
    OverflowLocked();
    return;
  }
  if (entry_.Owns(wd)) {
    if (entry_.Concerns(wd, mask, name)) CheckRootLocked(false);
    return;
  }
  const auto w = watches_.find(wd);
  // Events can still be queued for a watch that has been removed; they no longer concern the
  // table.
  if (w == watches_.end()) return;
  const std::uint64_t parent = w->second;
  const auto pf = folders_.find(parent);
  if (pf == folders_.end()) {
    watches_.erase(w);
    return;
  }
  if (mask & IN_IGNORED) {
    // The kernel has dropped the watch. The mark -1 keeps it from being removed again, and on the
    // root makes CheckRootLocked treat the root as lost.
    if (pf->second.Wd == wd) pf->second.Wd = -1;
    watches_.erase(w);
    return;
  }
  if (mask & IN_UNMOUNT) {
    // Folders below the root lie on the root's own device, so its unmounting is the one that ends
    // the following.
    if (parent == root_frn_) UnfollowLocked(ENODEV);
    return;
  }
  if (parent == root_frn_ && (mask & RootEntryWatch::kSelfMask)) {
    // A deletion is passed on as certain: the path may already name a new folder, even one that
    // was given the old inode number.
    CheckRootLocked((mask & IN_DELETE_SELF) != 0);
    return;
  }
  if (name.empty()) return;
  const bool is_directory = (mask & IN_ISDIR) != 0;
  if (mask & IN_CREATE) {
    if (!is_directory) {
      AddFileLocked(parent, name, kVolumeReasonCreate);
    } else if (!SkipFolder(PathOfLocked(parent), parent, name)) {
      AddNewFolderLocked(parent, name, kVolumeReasonCreate);
    }
  } else if (mask & IN_DELETE) {
    RemoveChildLocked(parent, name, true);
  } else if (mask & IN_MOVED_FROM) {
    auto& children = pf->second.Children;
    const auto c = children.find(name);
    if (c == children.end()) return;  // a name the table does not hold: nothing of it is indexed
    // Copied, because the erase below ends the life of the entry.
    const Child child = c->second;
    children.erase(c);
    AppendLocked(kVolumeReasonRenameOld, child.IsDirectory, name, child.Frn, parent);
    // Parked under the cookie that the kernel gives both halves of a move. A moved folder stays in
    // folders_ with its subtree meanwhile, though no parent lists it.
    moving_[cookie] = {child.Frn, child.IsDirectory};
  } else if (mask & IN_MOVED_TO) {
    const auto m = moving_.find(cookie);
    if (m == moving_.end()) {  // from outside the volume, or from a name the table does not hold
      if (!is_directory) {
        AddFileLocked(parent, name, kVolumeReasonRenameNew);
      } else if (!SkipFolder(PathOfLocked(parent), parent, name)) {
        AddNewFolderLocked(parent, name, kVolumeReasonRenameNew);
      }
      return;
    }
    const Moving moved = m->second;
    moving_.erase(m);
    // The new place has its own rules: a file may have got a name that is not indexed, a folder
    // one that is skipped.
    const bool kept = moved.IsDirectory ? !SkipFolder(PathOfLocked(parent), parent, name)
                                        : options_.Rules.Indexable && options_.Rules.Indexable(name);
    if (!kept) {
      // The rename-old record is already written and stands for everything below the folder, so
      // the subtree goes without records.
      if (moved.IsDirectory) RemoveSubtreeLocked(moved.Frn, false);
      return;
    }
    // A move onto an existing name replaces that entry, whose deletion must be journalled before
    // the arrival.
    if (pf->second.Children.count(name)) RemoveChildLocked(parent, name, true);  // replaced
    pf->second.Children[name] = {moved.Frn, moved.IsDirectory};
    if (moved.IsDirectory) {
      const auto mf = folders_.find(moved.Frn);
      if (mf != folders_.end()) {
        // Parent and name are all that change, however large the subtree: PathOfLocked builds
        // paths from the parents, and the watches stay with their folders.
        mf->second.Parent = parent;
        mf->second.Name = name;
      }
    }
    AppendLocked(kVolumeReasonRenameNew, moved.IsDirectory, name, moved.Frn, parent);
  }
}

void DirectoryLocalVolume::SettleMovesLocked() {
  for (const auto& [cookie, moved] : moving_) {
    // Its rename-old record was written when the move began, so no further records are needed.
    if (moved.IsDirectory) RemoveSubtreeLocked(moved.Frn, false);  // it left the volume
  }
  moving_.clear();
}

// Records a new file after a look at the disk, because the event may be old by now. A file already
// gone is left out, and its later deletion event then finds no entry to remove.
void DirectoryLocalVolume::AddFileLocked(std::uint64_t parent, const std::string& name, std::uint32_t reason) {
  if (!options_.Rules.Indexable || !options_.Rules.Indexable(name)) return;
  const std::string folder = PathOfLocked(parent);
  if (folder.empty()) return;
  struct stat st {};
  if (::lstat(Join(folder, name).c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != device_) return;
  const std::uint64_t frn = FrnOf(st.st_ino);
  auto& children = folders_[parent].Children;
  const auto c = children.find(name);
  if (c != children.end()) {
    if (!c->second.IsDirectory && c->second.Frn == frn) return;  // already recorded (its folder's listing had it)
    // The name now belongs to another file whose predecessor's deletion was not seen; that is
    // journalled before the new one.
    RemoveChildLocked(parent, name, true);
  }
  folders_[parent].Children[name] = {frn, false};
  AppendLocked(reason, false, name, frn, parent);
}

// Adds a new folder with all it already holds. Entries made before its watch existed bring no
// events, so each folder is listed and its subfolders go on the stack. `reason` applies to the top
// folder; what lies below is journalled as created.
void DirectoryLocalVolume::AddNewFolderLocked(std::uint64_t parent, const std::string& name, std::uint32_t reason) {
  struct Pending {
    std::uint64_t Parent;
    std::string Name;
    std::uint32_t Reason;
  };
  std::vector<Pending> stack{{parent, name, reason}};
  std::vector<Listed> listing;
  while (!stack.empty() && followed_) {
    const Pending p = std::move(stack.back());
    stack.pop_back();
    // The parent may have left the table since this folder was stacked.
    if (!folders_.count(p.Parent)) continue;
    const std::string folder = PathOfLocked(p.Parent);
    if (folder.empty()) continue;
    const std::string path = Join(folder, p.Name);
    // Watched first, then listed: an entry made meanwhile is either listed or an event.
    const int wd = AddWatch(path);
    if (wd < 0) {
      // The watch limit ends the following of the whole volume, as in Reconcile; other errors skip
      // this folder.
      if (errno == ENOSPC || errno == ENOMEM) UnfollowLocked(ENOSPC);
      continue;
    }
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_dev != device_) {
      if (S_ISDIR(st.st_mode) && st.st_dev != device_) ::inotify_rm_watch(inotify_fd_, wd);
      continue;
    }
    const std::uint64_t frn = FrnOf(st.st_ino);
    auto& siblings = folders_[p.Parent].Children;
    const auto existing = siblings.find(p.Name);
    if (existing != siblings.end()) {
      if (existing->second.IsDirectory && existing->second.Frn == frn) continue;  // already known
      RemoveChildLocked(p.Parent, p.Name, true);
    }
    // The table already has this folder at another place, such as the other side of a bind mount,
    // and keeps it there.
    if (folders_.count(frn)) continue;
    Folder& f = folders_[frn];
    f.Parent = p.Parent;
    f.Name = p.Name;
    f.MtimeNs = Ns(st.st_mtim);
    f.CtimeNs = Ns(st.st_ctim);
    f.Wd = wd;
    watches_[wd] = frn;
    // The number is in use again and must not answer as a folder that is gone.
    departed_.erase(frn);
    folders_[p.Parent].Children[p.Name] = {frn, true};
    // Written before the records of its contents, so that a reader knows the parent when they
    // come.
    AppendLocked(p.Reason, true, p.Name, frn, p.Parent);
    ++listed_;
    if (!ListFolder(path, listing)) continue;
    for (auto& e : listing) {
      if (e.Type == DT_DIR) {
        if (!SkipFolder(path, frn, e.Name)) stack.push_back({frn, e.Name, kVolumeReasonCreate});
      } else if (e.Type == DT_REG && options_.Rules.Indexable && options_.Rules.Indexable(e.Name)) {
        auto& children = folders_[frn].Children;
        if (children.count(e.Name)) continue;
        children[e.Name] = {e.Frn, false};
        AppendLocked(kVolumeReasonCreate, false, e.Name, e.Frn, frn);
      }
    }
  }
}

// Takes an entry out of the table, a folder with its whole subtree. With `journal` set the records
// for what lay below come first and the entry's own last.
void DirectoryLocalVolume::RemoveChildLocked(std::uint64_t parent, const std::string& name, bool journal) {
  const auto pf = folders_.find(parent);
  if (pf == folders_.end()) return;
  const auto c = pf->second.Children.find(name);
  if (c == pf->second.Children.end()) return;
  const Child child = c->second;
  pf->second.Children.erase(c);
  if (child.IsDirectory) RemoveSubtreeLocked(child.Frn, journal);
  if (journal) AppendLocked(kVolumeReasonDelete, child.IsDirectory, name, child.Frn, parent);
}

// Removes a folder and all below it from the table, with their watches. The entry in the parent's
// list is the caller's to remove, as is the record for the folder itself.
void DirectoryLocalVolume::RemoveSubtreeLocked(std::uint64_t frn, bool journal) {
  std::vector<std::uint64_t> order;
  std::vector<std::uint64_t> stack{frn};
  while (!stack.empty()) {
    const std::uint64_t f = stack.back();
    stack.pop_back();
    const auto it = folders_.find(f);
    if (it == folders_.end() || f == root_frn_) continue;
    // A folder is listed before its subfolders, so the reverse order further down meets the
    // deepest ones first.
    order.push_back(f);
    for (const auto& [name, c] : it->second.Children) {
      if (c.IsDirectory) stack.push_back(c.Frn);
    }
  }
  // Deepest first, as a removal of the tree reports it.
  for (auto at = order.rbegin(); at != order.rend(); ++at) {
    const auto it = folders_.find(*at);
    if (it == folders_.end()) continue;
    Folder& f = it->second;
    if (journal) {
      // For a/b/c.pdf with a removed, b's turn records c.pdf and a's turn records b; the record
      // for a comes from RemoveChildLocked.
      for (const auto& [name, c] : f.Children) {
        AppendLocked(kVolumeReasonDelete, c.IsDirectory, name, c.Frn, *at);
      }
    }
    if (f.Wd >= 0) {
      ::inotify_rm_watch(inotify_fd_, f.Wd);
      watches_.erase(f.Wd);
    }
    // Keeps the parent and name the folder had at the end, for Snapshot.
    departed_[*at] = {f.Parent, f.Name};
    departed_order_.push_back(*at);
    folders_.erase(it);
  }
  while (departed_order_.size() > kDepartedKept) {
    departed_.erase(departed_order_.front());
    departed_order_.pop_front();
  }
}

void DirectoryLocalVolume::OverflowLocked() {
  // Events were lost: no reader may go on from a position handed out so far. The table is rebuilt from the disk.
  journal_.Invalidate();
  PokeWaitersLocked();
  // The other halves of these moves may be among the lost events; the walk below finds where
  // things are now.
  moving_.clear();
  const auto now = entry_.Look();
  if (root_missing_ || !now || now->Device != device_ || FrnOf(now->Inode) != root_frn_) {
    // What went missing with the events may be the root itself.
    CheckRootLocked(true);
    return;
  }
  try {
    // No records are written, since readers must walk again anyway. The old table still serves to
    // spare the listing of folders whose times are unchanged, except for changes in the last
    // second.
    Reconcile(std::move(folders_), false, RealtimeNs() - kRacyNs);
  } catch (const VolumeError& e) {
    // The walk also fails when the root vanishes under it. That is a missing root, which may
    // return, and not the end of the following.
    if (e.Kind() != VolumeFailure::NotFollowed && !entry_.Look()) {
      CheckRootLocked(true);
      return;
    }
    UnfollowLocked(e.ErrorNumber());
    return;
  }
  entry_.Arm(inotify_fd_, true);
}

// Decides what an event on the root or on the folders above it means. The path may still name the
// followed folder, name another one, which is then walked afresh, or name nothing, in which case
// its return is awaited.
void DirectoryLocalVolume::CheckRootLocked(bool deleted) {
  if (!followed_ || closed_) return;
  const auto now = entry_.Look();
  const auto root = folders_.find(root_frn_);
  const bool same = !deleted && !root_missing_ && now && now->Device == device_ && FrnOf(now->Inode) == root_frn_ &&
                    root != folders_.end() && root->second.Wd >= 0;
  if (same) {
    // A folder above moved (and the root's path still names the folder followed): the watches above it move on.
    entry_.Arm(inotify_fd_, true);
    return;
  }
  // Done once per loss: while the root is missing, further events get here again with the tables
  // already empty.
  if (!root_missing_) LoseRootLocked();
  if (now && StartOverLocked()) return;
  // Missing: the folders above it are watched for its return; one made before that watch was in place is found
  // by the look after it.
  if (!entry_.Arm(inotify_fd_, false)) {
    UnfollowLocked(ENOENT);
    return;
  }
  if (entry_.Look()) StartOverLocked();
}

void DirectoryLocalVolume::LoseRootLocked() {
  // Nothing below the root's path is what the volume followed any more: no reader may go on from its position (a
  // reader walks the volume again, and finds what is there now), and the old folder's watches go.
  journal_.Invalidate();
  PokeWaitersLocked();
  // Each removal queues an IN_IGNORED event, which HandleEventLocked drops because watches_ no
  // longer has its number.
  for (const auto& [wd, frn] : watches_) ::inotify_rm_watch(inotify_fd_, wd);
  watches_.clear();
  folders_.clear();
  moving_.clear();
  departed_.clear();
  departed_order_.clear();
  root_missing_ = true;
}

// Takes up the folder now at the root's path as a new tree; false when it cannot be opened or
// walked, with the root still counted as missing.
bool DirectoryLocalVolume::StartOverLocked() {
  Fd root_fd(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat st {};
  struct statfs sfs {};
  if (root_fd.get() < 0 || ::fstat(root_fd.get(), &st) != 0 || ::fstatfs(root_fd.get(), &sfs) != 0) return false;
  // Kept to be put back if the walk fails, as Reconcile reads both members while it runs.
  const dev_t old_device = device_;
  const std::uint64_t old_frn = root_frn_;
  device_ = st.st_dev;
  root_frn_ = FrnOf(st.st_ino);
  try {
    Reconcile({}, false, INT64_MAX);
  } catch (const VolumeError& e) {
    device_ = old_device;
    root_frn_ = old_frn;
    folders_.clear();
    watches_.clear();
    // Of the failures here only this kind, such as the watch limit, ends the following; after
    // others the root may still be taken up later.
    if (e.Kind() == VolumeFailure::NotFollowed) UnfollowLocked(e.ErrorNumber());
    return false;
  }
  std::uint64_t fsid = 0;
  std::memcpy(&fsid, &sfs.f_fsid, sizeof fsid);
  // Replaced as well, so that the next saved state matches the new root when the volume is opened
  // again.
  identity_ = {fsid, static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  root_missing_ = false;
  // Readers walk the new folder: what they held of the old one is a position in another tree.
  journal_.Invalidate();
  PokeWaitersLocked();
  entry_.Arm(inotify_fd_, true);
  return true;
}

// Ends the following for good: the journal is invalidated, tables and watches are dropped, and
// CheckFollowed throws with this error number from now on. A second call does nothing, so the
// first reason is the one kept.
void DirectoryLocalVolume::UnfollowLocked(int error_number) {
  if (!followed_) return;
  followed_ = false;
  unfollowed_errno_ = error_number;
  journal_.Invalidate();
  DeactivateLocked(error_number);
  for (const auto& [wd, frn] : watches_) ::inotify_rm_watch(inotify_fd_, wd);
  entry_.Disarm(inotify_fd_);
  watches_.clear();
  folders_.clear();
  moving_.clear();
  // What the state holds is no longer followed: the next open starts a new journal.
  if (!options_.StateFolder.empty()) {
    std::error_code ec;
    fs::remove(StateFile(), ec);
  }
}

// Builds a path by climbing from the folder to the root: "b" in "a" below "/data" gives
// "/data/a/b". The result is empty when a parent is missing from the table, and callers must test
// for that.
std::string DirectoryLocalVolume::PathOfLocked(std::uint64_t frn) const {
  std::vector<const std::string*> names;
  for (std::uint64_t at = frn; at != root_frn_;) {
    const auto it = folders_.find(at);
    // The limit of 4096 steps ends a climb that would otherwise go round in circles.
    if (it == folders_.end() || names.size() > 4096) return {};
    names.push_back(&it->second.Name);
    at = it->second.Parent;
  }
  std::string path = root_;
  for (auto n = names.rbegin(); n != names.rend(); ++n) path = Join(path, **n);
  return path;
}

// ---- reading ----

void DirectoryLocalVolume::CheckFollowed() {
  std::lock_guard lock(mu_);
  if (!followed_ || closed_) {
    const int error = closed_ ? ESHUTDOWN : unfollowed_errno_;
    throw VolumeError(VolumeFailure::NotFollowed, error, root_ + " is not followed");
  }
}

// Walks the disk itself, not the table, and without holding mu_, so a long walk does not hold up
// the feed. Regular files of any name are passed on, not just the indexable ones.
void DirectoryLocalVolume::Enumerate(const EntrySink& sink, const std::stop_token& token) {
  CheckFollowed();
  const std::uint64_t root_frn = root_frn_;
  const dev_t device = device_;
  std::vector<VolumeEntry> batch;
  // The root comes first, named "." and as its own parent.
  batch.push_back({".", root_frn, root_frn, true});
  std::unordered_set<std::uint64_t> seen{root_frn};
  std::vector<std::pair<std::string, std::uint64_t>> stack{{root_, root_frn}};
  std::vector<Listed> listing;
  while (!stack.empty()) {
    // Asked once per folder, so a cancelled walk ends after the listing at hand.
    base::ThrowIfCancelled(token);
    const auto [path, frn] = std::move(stack.back());
    stack.pop_back();
    if (!ListFolder(path, listing)) continue;  // unreadable: skipped
    for (auto& e : listing) {
      if (e.Type == DT_DIR) {
        if (SkipFolder(path, frn, e.Name)) continue;
        const std::string child = Join(path, e.Name);
        struct stat st {};
        // Subfolders are looked at again because the listing can give a mount point the number of
        // the folder hidden beneath it.
        if (::lstat(child.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_dev != device) continue;
        const std::uint64_t child_frn = FrnOf(st.st_ino);
        // A folder reachable by two paths is reported and walked once, which also keeps a loop of
        // mounts from going on for ever.
        if (!seen.insert(child_frn).second) continue;
        batch.push_back({e.Name, child_frn, frn, true});
        stack.emplace_back(child, child_frn);
      } else if (e.Type == DT_REG) {
        batch.push_back({std::move(e.Name), e.Frn, frn, false});
      }
      if (batch.size() >= kEnumerationBatch) {
        // The sink receives the entries by move; clear then puts the vector back into a known
        // empty state for the next batch.
        sink(std::move(batch));
        batch.clear();
      }
    }
  }
  if (!batch.empty()) sink(std::move(batch));
}

// Gives all followed folders, so that a reader can build paths, and in addition the wanted files
// and departed folders.
std::vector<VolumeEntry> DirectoryLocalVolume::Snapshot(const std::unordered_set<std::uint64_t>& wanted) {
  std::lock_guard lock(mu_);
  std::vector<VolumeEntry> out;
  out.reserve(folders_.size() + wanted.size());
  for (const auto& [frn, f] : folders_) {
    out.push_back({frn == root_frn_ ? std::string(".") : f.Name, frn, frn == root_frn_ ? frn : f.Parent, true});
  }
  for (const std::uint64_t frn : wanted) {
    const auto f = folders_.find(frn);
    if (f == folders_.end()) {
      const auto d = departed_.find(frn);
      if (d != departed_.end()) out.push_back({d->second.Name, frn, d->second.Parent, true});
      continue;
    }
    for (const auto& [name, c] : f->second.Children) {
      // A file is found only if `wanted` holds its folder's number as well as its own, which
      // spares a search through every folder.
      if (!c.IsDirectory && wanted.count(c.Frn)) out.push_back({name, c.Frn, frn, false});
    }
  }
  return out;
}

// ---- the state ----

std::string DirectoryLocalVolume::SerializeLocked() const {
  LocalVolumeState s;
  const VolumeJournalData data = journal_.Data();
  s.JournalId = data.JournalId;
  s.NextUsn = data.NextUsn;
  s.LowestValidUsn = data.LowestValidUsn;
  s.Gaps = journal_.Gaps();
  s.Records = journal_.Records();
  s.Identity = identity_;
  // A folder changed within the same tick of the file system's clock as it was listed keeps its times; whether
  // the table has that change depends on whether its notification was read. The next open trusts folder times
  // only up to the moment the table was complete (less the racy margin), not up to the writing: under load the
  // feed may lag behind the disk.
  s.WrittenAtNs = options_.Live ? std::min(RealtimeNs(), complete_ns_.load()) : RealtimeNs();
  // The root first, each folder after its parent; only entries that agree with their folder's own record.
  std::deque<std::uint64_t> queue{root_frn_};
  while (!queue.empty()) {
    const std::uint64_t frn = queue.front();
    queue.pop_front();
    const auto it = folders_.find(frn);
    if (it == folders_.end()) continue;
    const Folder& f = it->second;
    LocalVolumeFolderState out;
    out.Frn = frn;
    out.ParentFrn = frn == root_frn_ ? frn : f.Parent;
    out.Name = frn == root_frn_ ? "." : f.Name;
    out.MtimeNs = f.MtimeNs;
    out.CtimeNs = f.CtimeNs;
    for (const auto& [name, c] : f.Children) {
      if (c.IsDirectory) {
        const auto sub = folders_.find(c.Frn);
        // A subfolder must name this folder as its parent and carry this very name; otherwise the
        // entry is left out, so the saved folders form one tree.
        if (sub == folders_.end() || sub->second.Parent != frn || sub->second.Name != name || c.Frn == root_frn_)
          continue;
        queue.push_back(c.Frn);
      }
      out.Children.push_back({name, c.Frn, c.IsDirectory});
    }
    std::sort(out.Children.begin(), out.Children.end(),
              [](const auto& a, const auto& b) { return a.Name < b.Name; });
    s.Folders.push_back(std::move(out));
  }
  return s.Serialize();
}

// persist_mu_ is taken before mu_ and held through the writing, so an older state cannot overwrite
// a newer one. mu_ is released once the bytes are made, and the feed goes on during the slow part.
void DirectoryLocalVolume::SaveState(bool only_when_changed) {
  std::lock_guard persist(persist_mu_);
  std::string bytes;
  std::int64_t next = 0;
  {
    std::lock_guard lock(mu_);
    if (!followed_) return;
    // What the notifications queued so far say goes into the table first: a reader that read the disk before
    // asking to keep its position may hold paths whose notifications the feed has not read yet.
    if (const int error = DrainLocked(); error != 0) UnfollowLocked(error);
    if (!followed_) return;
    next = journal_.Data().NextUsn;
    // An unchanged next position means nothing was journalled since the last save, so a reader
    // asking to keep its position costs no write.
    if (only_when_changed && persisted_usn_ == next) return;
    bytes = SerializeLocked();
  }
  LocalVolumeState::Save(StateFile(), bytes);
  // Set after the write has succeeded; a throw leaves the old value, and the next call tries
  // again.
  persisted_usn_ = next;
}

void DirectoryLocalVolume::KeepPosition(std::uint64_t journal_id, std::int64_t usn) {
  // The state written is the journal's and the table's as they are now, which reach any position a reader holds.
  (void)journal_id;
  (void)usn;
  // Without a state folder the next open starts a new journal, so there is nothing to keep.
  if (options_.StateFolder.empty()) return;
  // No reader may store a position the state on disk does not reach: after a crash it would find records it
  // never saw under numbers it already passed. Nor may its index hold a path the state knows nothing of: a
  // deletion of it after the crash would never be seen.
  try {
    SaveState(true);
  } catch (const std::exception& e) {
    throw VolumeError(VolumeFailure::Failed, EIO, std::string("cannot keep the journal: ") + e.what());
  }
}

void DirectoryLocalVolume::Close() {
  // The destructor, the layer and callers may each close the volume; the work is done once and a
  // call made meanwhile waits for it.
  std::call_once(close_once_, [this] {
    if (stop_fd_ >= 0) {
      const std::uint64_t one = 1;
      [[maybe_unused]] const ssize_t n = ::write(stop_fd_, &one, sizeof one);
    }
    // Joined without mu_ held, since the feed may need that lock to finish its round.
    if (feed_.joinable()) feed_.join();
    if (started_ && !options_.StateFolder.empty()) {
      try {
        // Before closed_ is set and with the feed gone; SaveState itself drains the events that
        // are still queued.
        SaveState();
      } catch (...) {
        // The next open finds the state of the last hand-out, which every saved position is within.
      }
    }
    std::lock_guard lock(mu_);
    closed_ = true;
    DeactivateLocked(ESHUTDOWN);
  });
}

// ---- the layer ----

DirectoryLocalVolumeLayer::DirectoryLocalVolumeLayer(fs::path state_folder, LocalVolumeRules rules)
    : state_folder_(std::move(state_folder)), rules_(std::move(rules)) {}

DirectoryLocalVolumeLayer::~DirectoryLocalVolumeLayer() {
  std::lock_guard lock(mu_);
  for (auto& [key, volume] : volumes_) {
    // Closed even if someone still holds the volume, so its feed does not outlive the layer. An
    // UnfollowedVolume has no feed, and the cast gives null for it.
    if (auto* directory = dynamic_cast<DirectoryLocalVolume*>(volume.get())) directory->Close();
  }
}

// Gives back the volume kept for this root and road, or opens and keeps a new one. mu_ is held
// throughout, so two callers cannot open the same root twice.
std::shared_ptr<LocalVolume> DirectoryLocalVolumeLayer::Open(const LocalVolumeSpec& spec) {
  const std::string root = Trimmed(spec.Root);
  // The road is part of the key: the same folder asked for by another road is a volume of its own.
  const std::string key = root + '\t' + std::to_string(static_cast<int>(spec.Road));
  std::lock_guard lock(mu_);
  const auto cached = volumes_.find(key);
  if (cached != volumes_.end()) return cached->second;
  {
    Fd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) throw OpenError(errno, root);  // not kept: it may open later
  }
  std::shared_ptr<LocalVolume> volume;
  if (!ChooseRoad(root, spec.Road).Journal) {
    volume = std::make_shared<UnfollowedVolume>(root, EOPNOTSUPP);
  } else {
    DirectoryLocalVolume::Options o;
    o.Root = root;
    o.Key = spec.Key;
    o.OtherRoots = spec.OtherRoots;
    o.Rules = rules_;
    o.StateFolder = state_folder_;
    try {
      volume = DirectoryLocalVolume::Open(std::move(o));
    } catch (const VolumeError& e) {
      // Only a tree that cannot be followed is kept as an unfollowed volume. Other failures reach
      // the caller and nothing is cached, so a later call tries again.
      if (e.Kind() != VolumeFailure::NotFollowed) throw;
      volume = std::make_shared<UnfollowedVolume>(root, e.ErrorNumber());
    }
  }
  volumes_[key] = volume;
  return volume;
}

// Decides by file system whether a root is followed through a journal, and names the file system
// for the caller.
DirectoryLocalVolumeLayer::RoadChoice DirectoryLocalVolumeLayer::ChooseRoad(const std::string& root, VolumeRoad road) {
  struct Known {
    std::uint64_t Magic;
    const char* Name;
    bool Stable;  // stable inode numbers and nanosecond folder times
  };
  static constexpr Known kKnown[] = {
      {0xEF53, "ext4", true},          {0x58465342, "xfs", true},    {0x9123683E, "btrfs", true},
      {0xF2F52010, "f2fs", true},      {0x4D44, "vfat", false},      {0x2011BAB0, "exfat", false},
      {0x7366746E, "ntfs3", false},    {0x65735546, "fuseblk", false}, {0x01021994, "tmpfs", false},
      {0x6969, "nfs", false},          {0x794C7630, "overlay", false}};
  RoadChoice choice;
  struct statfs sfs {};
  std::uint64_t magic = 0;
  // Cut to 32 bits because f_type is signed on some platforms: a magic with its top bit set, such
  // as 0x9123683E, would not match once sign-extended.
  if (::statfs(root.c_str(), &sfs) == 0) magic = static_cast<std::uint64_t>(sfs.f_type) & 0xFFFFFFFFu;
  bool stable = false;
  char hex[32];
  std::snprintf(hex, sizeof hex, "0x%llx", static_cast<unsigned long long>(magic));
  // The number stands as the name until the table knows a better one.
  choice.FileSystem = hex;
  for (const auto& k : kKnown) {
    if (k.Magic == magic) {
      choice.FileSystem = k.Name;
      stable = k.Stable;
    }
  }
  // Auto follows ext4 but not nfs, while Journal follows either. A failed statfs leaves magic at
  // 0, which matches no entry, so Auto then says no.
  choice.Journal = road == VolumeRoad::Journal || (road == VolumeRoad::Auto && stable);
  return choice;
}

}  // namespace orv::platform

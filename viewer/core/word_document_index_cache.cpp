/*
 * Names, writes, reads, marks and deletes the index files of a folder. A save writes the sidecar,
 * then the index, then schedules a trim; marking an index as used renews its modification time,
 * which the trim reads as the order of eviction. Saves and trims may run on detached threads,
 * which register themselves in one mutex-guarded state and report their end through its condition
 * variables. That mutex is not recursive, so code that holds it must not log, save, or read an
 * index through the functions here.
 */
#include "viewer/core/word_document_index_cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "base/atomic_file_writer.h"
#include "base/background_priority_scope.h"
#include "base/errors.h"
#include "base/thread_name.h"
#include "platform/known_folders.h"
#include "viewer/core/file_stamp.h"

namespace orv::viewer {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxRemembered = 64;
constexpr std::size_t kMaxUnwritable = 1024;
constexpr auto kRepeatInterval = std::chrono::minutes(10);
constexpr const char* kTrimThreadName = "RoveDizIzur index cache trim";
constexpr const char* kWriteThreadName = "RoveDizIzur index writer";
// A sidecar is written as three lines; a larger file is taken as malformed and so never makes its
// entry stale.
constexpr std::size_t kMaxSidecarBytes = 64 * 1024;

// Process-wide state; never destroyed, so a trim thread still running at exit finds it.
struct CacheState {
  std::mutex lock;  // guards every member
  std::condition_variable trims_done;
  // Index path to document path, so that a Save without a source can still write a sidecar.
  std::map<std::string, std::string> remembered;
  std::deque<std::string> remembered_order;  // oldest first
  // The indexes whose failed write was logged at Warning; later failures of the same one are Debug lines.
  std::set<std::string> unwritable;
  std::deque<std::string> unwritable_order;  // oldest first
  // The time of the last scheduling per folder, on the steady clock, so a change of the system
  // time does not shift the repeat interval.
  std::map<std::string, std::chrono::steady_clock::time_point> last_trim;
  // Folders with a trim in progress: ScheduleTrim adds them, EndTrim removes them.
  std::set<std::string> running;
  std::int64_t started = 0;
  std::int32_t background_writes = 0;  // on while above 0
  std::condition_variable writes_done;
  // A multiset, because two writes of one path may overlap and each must take back just its own
  // mark.
  std::multiset<std::string> writing;  // index paths with a background write running
  // The index object of the latest background write of each path that was given one, while that write runs.
  struct WritingIndex {
    std::shared_ptr<const void> index;
    const std::type_info* type = nullptr;
    // The number of the write that stored this entry, so that an earlier write ending later leaves
    // it alone.
    std::uint64_t write = 0;
  };
  std::map<std::string, WritingIndex> writing_indexes;
  std::uint64_t writes_started = 0;
  base::LogCallback log;
  std::shared_ptr<base::Clock> clock = std::make_shared<base::SystemClock>();
  WordIndexCacheLimits limits;
};

CacheState& State() {
  static CacheState* state = new CacheState();
  return *state;
}

// Copies the pointer under the lock, so the clock stays alive for the caller even if SetClock
// replaces it meanwhile.
std::shared_ptr<base::Clock> CurrentClock() {
  std::lock_guard guard(State().lock);
  return State().clock;
}

// Ticks are units of 100 ns, 10,000,000 to the second. The trim subtracts file times from this
// value, so both must share unit and origin.
std::int64_t UtcTicks(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count() / 100 +
         kUnixEpochUtcTicks;
}

// Changes A to Z only; the bytes of multi-byte characters pass through and the locale plays no
// part.
char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Only s is folded, so the suffix must be given in lower case.
bool EndsWithIgnoreCase(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    if (AsciiLower(s[s.size() - suffix.size() + i]) != suffix[i]) return false;
  }
  return true;
}

// Whether `part` (lower case) occurs in s at an index of at least `from`.
bool ContainsIgnoreCase(std::string_view s, std::string_view part, std::size_t from) {
  // The bound is written as a sum: a part longer than s ends the loop at once, where a subtraction
  // of the unsigned sizes would wrap around.
  for (std::size_t i = from; i + part.size() <= s.size(); ++i) {
    std::size_t k = 0;
    while (k < part.size() && AsciiLower(s[i + k]) == part[k]) ++k;
    if (k == part.size()) return true;
  }
  return false;
}

// Copies the callback under the lock and calls it after the release, so a callback that uses the
// cache itself does not block on the mutex.
void Log(base::LogLevel level, const std::string& text, const std::exception* error) {
  base::LogCallback log;
  {
    std::lock_guard guard(State().lock);
    log = State().log;
  }
  if (log) base::LogQuietly(log, level, text, error);
}

// A document whose index cannot be written fails the same way on every open: the warning is given once.
void LogUnwritten(const std::string& index_path, const std::exception& e) {
  bool first = false;
  {
    CacheState& state = State();
    std::lock_guard guard(state.lock);
    first = state.unwritable.insert(index_path).second;
    if (first) {
      state.unwritable_order.push_back(index_path);
      // Bounds the memory to 1024 paths. The next failure of a path dropped here is a warning
      // again.
      if (state.unwritable_order.size() > kMaxUnwritable) {
        state.unwritable.erase(state.unwritable_order.front());
        state.unwritable_order.pop_front();
      }
    }
  }
  Log(first ? base::LogLevel::Warning : base::LogLevel::Debug,
      "Index cache: the index " + index_path + " was not written: " + e.what(), &e);
}

enum class DeleteResult { Deleted, Failed, Changed };

// With an expected last-write time, a file that is gone or was written since is left alone ("changed").
DeleteResult DeleteFile(const std::string& path, std::optional<std::int64_t> expected_ticks) {
  if (expected_ticks) {
    struct stat st {};
    // An index marked as used since the listing has a newer time than expected, so it survives the
    // trim that listed it.
    if (::stat(path.c_str(), &st) != 0 || UtcTicksFromTimespec(st.st_mtim) != *expected_ticks) {
      return DeleteResult::Changed;
    }
  }
  if (::unlink(path.c_str()) == 0) return DeleteResult::Deleted;
  // A file that somebody else removed first is no failure and must not be counted as one.
  return errno == ENOENT ? DeleteResult::Changed : DeleteResult::Failed;
}

// Reads one decimal number of a sidecar, allowing surrounding whitespace and a leading plus. "
// +42\r" gives 42; "42x", an empty text and a value beyond 64 bits give none.
std::optional<std::int64_t> ParseInteger(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

bool IsFolder(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A sidecar says its entry is stale when the source it names changed, or is gone from a folder that is still
// there (a source on a missing drive or folder keeps its index). Anything unreadable or malformed is not stale.
bool IsStale(const std::string& sidecar_path) {
  try {
    // Background writes are registered under the index path, so this read of the sidecar's path
    // does not wait for one.
    std::optional<std::vector<std::uint8_t>> bytes = WordDocumentIndexCache::TryReadSidecar(sidecar_path);
    if (!bytes || bytes->size() > kMaxSidecarBytes) return false;
    const std::string text(bytes->begin(), bytes->end());
    std::vector<std::string_view> lines;
    // Splits at line feeds. Save ends the third line with one too, so its sidecars give four
    // pieces, the last of them empty; pieces after the third are ignored.
    for (std::size_t from = 0;;) {
      const std::size_t lf = text.find('\n', from);
      lines.emplace_back(std::string_view(text).substr(from, lf == std::string::npos ? std::string::npos : lf - from));
      if (lf == std::string::npos) break;
      from = lf + 1;
    }
    if (lines.size() < 3) return false;
    const std::optional<std::int64_t> length = ParseInteger(lines[1]);
    const std::optional<std::int64_t> ticks = ParseInteger(lines[2]);
    if (!length || !ticks) return false;
    const std::string source(lines[0]);
    if (source.empty()) return false;
    const std::optional<FileStamp> stamp = ReadFileStamp(source);
    // Any difference counts, so a source replaced by an older copy makes the entry stale as well.
    if (stamp) return stamp->Length != *length || stamp->LastWriteUtcTicks != *ticks;
    // A source without a folder part gives an empty parent path, for which IsFolder answers false,
    // so its entry is kept.
    return IsFolder(fs::path(source).parent_path().string());
  } catch (const base::IoError&) {
  } catch (const base::AccessDeniedError&) {
  } catch (const base::ArgumentError&) {
  } catch (const base::NotSupportedError&) {
  } catch (const std::system_error&) {
  }
  return false;
}

// An index file as the listing saw it. The ticks serve twice: as its rank for eviction, and as the
// time it must still have when it is deleted.
struct Entry {
  std::string path;
  std::int64_t ticks = 0;
  std::int64_t length = 0;
  std::optional<std::string> sidecar;
};

// Works in passes over one listing: collect the files and drop old temporary ones, pair sidecars
// with indexes, drop stale entries, then keep the newest indexes that fit the limits. It does not
// look at Enabled, which is for ScheduleTrim to check.
WordIndexCacheTrimResult TrimFolder(const std::string& folder, const WordIndexCacheLimits& limits,
                                    const base::Clock& clock) {
  WordIndexCacheTrimResult result;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) {
    // Saved at once, because building the message below may change errno.
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR) return result;
    ThrowFileError(error, "Index cache: cannot list " + folder);
  }
  const std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, ::closedir);
  const std::int64_t now = UtcTicks(clock.UtcNow());
  // The grace age in ticks: the default hour is 3600 s, or 36,000,000,000 ticks.
  const std::int64_t grace = std::chrono::duration_cast<std::chrono::nanoseconds>(limits.GraceAge).count() / 100;
  const auto old_enough = [&](std::int64_t ticks) { return now - ticks >= grace; };
  // Changed, which here means a file already gone, is counted nowhere.
  const auto count_orphan = [&](DeleteResult r) {
    if (r == DeleteResult::Deleted) ++result.OrphanCount;
    if (r == DeleteResult::Failed) ++result.SkippedInUseCount;
  };

  // The candidates below point into this map. Its nodes do not move, but no entry may be erased
  // while those pointers are in use.
  std::map<std::string, Entry> entries;  // by full path, byte for byte
  std::vector<std::pair<std::string, std::int64_t>> sidecars;
  while (const dirent* d = ::readdir(dir)) {
    const std::string name = d->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    // Links are not followed and only regular files pass, so a link or folder that is named like
    // an index is left alone.
    if (::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    const std::string path = (fs::path(folder) / name).string();
    const std::int64_t ticks = UtcTicksFromTimespec(st.st_mtim);
    // Starting at 1 asks for at least one character before the extension: "ab.wordindex.tmp"
    // matches, ".wordindex.tmp" does not.
    if (EndsWithIgnoreCase(name, ".tmp") && ContainsIgnoreCase(name, ".wordindex", 1)) {
      // A young temporary file may belong to a write that is still running, perhaps in another
      // process.
      if (old_enough(ticks)) count_orphan(DeleteFile(path, std::nullopt));
    } else if (EndsWithIgnoreCase(name, ".wordindex.source")) {
      // Sidecars wait for a pass of their own, because readdir gives names in no fixed order and
      // the index may come later.
      sidecars.emplace_back(path, ticks);
    } else if (EndsWithIgnoreCase(name, ".wordindex")) {
      entries[path] = Entry{path, ticks, static_cast<std::int64_t>(st.st_size), std::nullopt};
    }
  }

  for (const auto& [path, ticks] : sidecars) {
    // Cuts the last seven characters: "ab.wordindex.source" becomes "ab.wordindex".
    const std::string index_path = path.substr(0, path.size() - std::string_view(".source").size());
    const auto it = entries.find(index_path);
    if (it != entries.end()) {
      it->second.sidecar = path;
    } else if (old_enough(ticks)) {
      // Save puts the sidecar in place before its index, so a young sidecar without an index may
      // be half of a running save; only an old one is an orphan.
      count_orphan(DeleteFile(path, std::nullopt));
    }
  }

  // The index goes first, with its listed time as the expectation; its sidecar only when that succeeded.
  const auto delete_entry = [](const Entry& e) {
    const DeleteResult r = DeleteFile(e.path, e.ticks);
    // When the index changed or could not be deleted, the sidecar stays too, since it is what lets
    // a later trim see that the entry is stale.
    if (r == DeleteResult::Deleted && e.sidecar) DeleteFile(*e.sidecar, std::nullopt);
    return r;
  };

  std::vector<const Entry*> candidates;
  for (const auto& [path, entry] : entries) {
    // An index without a sidecar names no source, so only the limits below can remove it.
    if (entry.sidecar && IsStale(*entry.sidecar)) {
      const DeleteResult r = delete_entry(entry);
      if (r == DeleteResult::Deleted) {
        ++result.StaleCount;
        continue;
      }
      if (r == DeleteResult::Failed) ++result.SkippedInUseCount;
    }
    // A stale entry whose deletion did not succeed arrives here too and is measured against the
    // limits like the others.
    candidates.push_back(&entry);
  }

  std::sort(candidates.begin(), candidates.end(), [](const Entry* a, const Entry* b) {
    // Newest first. Equal times are ordered by path, so the outcome does not depend on the order
    // of the listing.
    return a->ticks != b->ticks ? a->ticks > b->ticks : a->path < b->path;
  });
  std::int64_t budget = 0;
  if (limits.MaxBytes) {
    budget = *limits.MaxBytes;
  } else {
    std::int64_t indexes = 0;
    for (const Entry* e : candidates) indexes += e->length;
    struct statvfs fs_stat {};
    // Counts the blocks open to unprivileged users. A failed query counts as no free space, which
    // leaves the budget to the floor or to a tenth of the indexes.
    const std::int64_t free_bytes =
        ::statvfs(folder.c_str(), &fs_stat) == 0
            ? static_cast<std::int64_t>(fs_stat.f_bavail) * static_cast<std::int64_t>(fs_stat.f_frsize)
            : 0;
    budget = WordDocumentIndexCache::DefaultByteBudget(free_bytes, indexes);
  }
  std::int32_t count = 0;
  std::int64_t total = 0;
  // An index that does not fit is passed over and the loop goes on with older ones. With a budget
  // of 100 and sizes 60, 50 and 30 from the newest on, 60 stays, 50 would make 110 and goes, and
  // 30 makes 90 and stays.
  for (const Entry* e : candidates) {
    // The most recently used index stays whatever its size: it is the document the user has just opened.
    if (count >= limits.MaxEntries || (count > 0 && total + e->length > budget)) {
      const DeleteResult r = delete_entry(*e);
      if (r == DeleteResult::Deleted) {
        ++result.EvictedCount;
        continue;
      }
      if (r == DeleteResult::Failed) ++result.SkippedInUseCount;
    }
    // Also reached when a deletion failed: that file still takes up space, so it uses up its share
    // of both limits.
    ++count;
    total += e->length;
  }
  result.KeptCount = count;
  result.KeptBytes = total;
  return result;
}

// Wakes the waiters only when no folder is left, which is the condition WaitForTrims checks.
void EndTrim(const std::string& folder) {
  CacheState& state = State();
  std::lock_guard guard(state.lock);
  state.running.erase(folder);
  if (state.running.empty()) state.trims_done.notify_all();
}

}  // namespace

std::string WordIndexCacheTrimResult::ToString() const {
  return "WordIndexCacheTrimResult { KeptCount = " + std::to_string(KeptCount) +
         ", KeptBytes = " + std::to_string(KeptBytes) + ", EvictedCount = " + std::to_string(EvictedCount) +
         ", StaleCount = " + std::to_string(StaleCount) + ", OrphanCount = " + std::to_string(OrphanCount) +
         ", SkippedInUseCount = " + std::to_string(SkippedInUseCount) + " }";
}

std::string WordDocumentIndexCacheLocation::DefaultFolder() {
  return (platform::KnownFolders::LocalAppData() / "Orvanel" / "RoveDizIzur").string();
}

std::string WordDocumentIndexCacheLocation::IndexFileName(const std::string& full_path) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // The size check makes sure that the 16 bytes read below were written.
  if (EVP_Digest(full_path.data(), full_path.size(), digest, &size, EVP_sha256(), nullptr) != 1 || size < 16) {
    throw base::InvalidOperationError("Index cache: SHA-256 is not available.");
  }
  static const char kHex[] = "0123456789abcdef";
  std::string name;
  // Each byte gives two digits, the high half first: 0xA7 becomes "a7".
  for (int i = 0; i < 16; ++i) {
    name.push_back(kHex[digest[i] >> 4]);
    name.push_back(kHex[digest[i] & 15]);
  }
  return name + ".wordindex";
}

std::string WordDocumentIndexCacheLocation::IndexPathFor(const std::string& document_path,
                                                         const std::optional<std::string>& folder) {
  // Makes different spellings of a path share one index: in the folder /a, "b/../c.doc" becomes
  // "/a/c.doc". This works on the text alone, so symbolic links are not resolved and a linked path
  // gets an index of its own.
  const std::string full = fs::absolute(fs::path(document_path)).lexically_normal().string();
  const std::string base = folder && !folder->empty() ? *folder : DefaultFolder();
  std::string index_path = (fs::path(base) / IndexFileName(full)).string();
  WordDocumentIndexCache::RememberDocument(index_path, full);
  return index_path;
}

void WordDocumentIndexCache::RememberDocument(const std::string& index_path, const std::string& document_path) {
  CacheState& state = State();
  std::lock_guard guard(state.lock);
  const auto it = state.remembered.find(index_path);
  if (it != state.remembered.end()) {
    // The path keeps its place in the order. Queueing it again would leave two queue entries for
    // one map entry and break the match that the eviction below relies on.
    it->second = document_path;
    return;
  }
  if (state.remembered.size() >= kMaxRemembered) {
    state.remembered.erase(state.remembered_order.front());
    state.remembered_order.pop_front();
  }
  state.remembered.emplace(index_path, document_path);
  state.remembered_order.push_back(index_path);
}

std::optional<std::string> WordDocumentIndexCache::RememberedDocumentOf(const std::string& index_path) {
  CacheState& state = State();
  std::lock_guard guard(state.lock);
  const auto it = state.remembered.find(index_path);
  if (it == state.remembered.end()) return std::nullopt;
  return it->second;
}

bool WordDocumentIndexCache::Save(const std::string& index_path, const Writer& writer,
                                  const std::optional<std::string>& source_path) {
  // A given source wins over the remembered one; with neither, no sidecar is written.
  const std::optional<std::string> source = source_path ? source_path : RememberedDocumentOf(index_path);
  const std::string folder = fs::path(index_path).parent_path().string();
  try {
    // The filesystem_error this may throw is a std::system_error, so a folder that cannot be made
    // ends in false below.
    if (!folder.empty()) fs::create_directories(folder);
    if (source) {
      if (const std::optional<FileStamp> stamp = ReadFileStamp(*source)) {
        const std::string text = *source + "\n" + std::to_string(stamp->Length) + "\n" +
                                 std::to_string(stamp->LastWriteUtcTicks) + "\n";
        // Length and time go on lines of their own in the order IsStale reads them; a change here
        // must be matched there.
        WriteAtomically(index_path + ".source", [&](BinaryWriter& out) {
          out.WriteBytes(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        });
      }
    }
    WriteAtomically(index_path, writer);
  } catch (const base::IoError&) {
    return false;
  } catch (const base::AccessDeniedError&) {
    return false;
  } catch (const std::system_error&) {
    return false;
  } catch (const base::InvalidDataError& e) {
    LogUnwritten(index_path, e);
    return false;
  } catch (const base::ArgumentError& e) {
    LogUnwritten(index_path, e);
    return false;
  }
  // Reached only after a successful write. A save may start another trim once the repeat interval
  // is over, because it can have made the folder grow.
  ScheduleTrim(folder, true);
  return true;
}

void WordDocumentIndexCache::WriteAtomically(const std::string& path, const Writer& writer) {
  base::AtomicFileWriter file(path, "Index cache");
  BinaryWriter out(file);
  // If the writer throws, Commit is not reached and the target keeps its earlier content.
  writer(out);
  // Bytes the writer still holds must reach the file before the commit puts it in place.
  out.Flush();
  try {
    file.Commit();
  } catch (const std::system_error&) {
    // Another process may hold the target for a moment.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    file.Commit();
  }
}

bool WordDocumentIndexCache::SaveSoon(const std::string& index_path, Writer writer,
                                      const std::optional<std::string>& source_path) {
  // The type is only a filler: without an index object SaveSoonOf does not store it.
  return SaveSoonOf(index_path, writer, source_path, nullptr, typeid(void));
}

bool WordDocumentIndexCache::SaveSoonOf(const std::string& index_path, const Writer& writer,
                                        const std::optional<std::string>& source_path,
                                        std::shared_ptr<const void> index, const std::type_info& type) {
  CacheState& state = State();
  bool background = false;
  std::uint64_t write = 0;
  {
    std::lock_guard guard(state.lock);
    // Read once under the lock, so a switch turned off a moment later does not change how this
    // write ends.
    background = state.background_writes > 0;
    if (background) {
      // Registered before the thread exists, so a reader that comes right after this call returns
      // already finds the write and waits for it.
      state.writing.insert(index_path);
      write = ++state.writes_started;
      // A write without an index object makes the earlier one of the path out of date.
      if (index) {
        // Keeping the address of the type is sound, because type_info objects live until the
        // program ends.
        state.writing_indexes[index_path] = {std::move(index), &type, write};
      } else {
        state.writing_indexes.erase(index_path);
      }
    }
  }
  if (!background) return Save(index_path, writer, source_path);
  // Takes back the registration; each registered write must run this exactly once, whether its
  // thread ran or could not be started.
  const auto end = [index_path, write] {
    CacheState& s = State();
    std::lock_guard guard(s.lock);
    // Erases through an iterator on purpose: erasing by value would remove all equal entries, and
    // with them the mark of another write of the same path.
    s.writing.erase(s.writing.find(index_path));
    // A later write of the same path keeps its own index.
    if (const auto it = s.writing_indexes.find(index_path); it != s.writing_indexes.end() && it->second.write == write)
      s.writing_indexes.erase(it);
    // Wakes all, because the waiters may be waiting for different paths.
    s.writes_done.notify_all();
  };
  try {
    // The lambda captures copies, since the detached thread can outlive this call and the
    // arguments it was given by reference.
    std::thread([index_path, writer, source_path, end] {
      base::SetThreadName(kWriteThreadName);
      try {
        base::BackgroundPriorityScope priority;
        Save(index_path, writer, source_path);
      } catch (const std::exception& e) {
        // An exception that left the thread function would terminate the process. The errors Save
        // turns into false do not arrive here.
        Log(base::LogLevel::Warning, "Index cache: the index " + index_path + " was not written: " + e.what(), &e);
      } catch (...) {
      }
      // Runs after success and failure alike; without it readers of this path and WaitForWrites
      // would block for good.
      end();
    }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: written here after all.
    end();
    return Save(index_path, writer, source_path);
  }
  return true;
}

std::shared_ptr<const void> WordDocumentIndexCache::WritingIndexOf(const std::string& index_path,
                                                                   const std::type_info& type) {
  CacheState& state = State();
  std::lock_guard guard(state.lock);
  const auto it = state.writing_indexes.find(index_path);
  // The index is stored without its type, so this comparison is what makes the static cast in
  // WritingIndex valid.
  if (it == state.writing_indexes.end() || *it->second.type != type) return nullptr;
  return it->second.index;
}

void WordDocumentIndexCache::SetBackgroundWrites(bool on) {
  std::lock_guard guard(State().lock);
  State().background_writes += on ? 1 : -1;
}

// Waits for the writes of all paths; one that is started meanwhile prolongs the wait.
void WordDocumentIndexCache::WaitForWrites() {
  CacheState& state = State();
  std::unique_lock guard(state.lock);
  state.writes_done.wait(guard, [&] { return state.writing.empty(); });
}

std::optional<std::vector<std::uint8_t>> WordDocumentIndexCache::TryReadSidecar(const std::string& index_path) {
  {
    CacheState& state = State();
    std::unique_lock guard(state.lock);
    // The writer of a background save must not read its own index path through here: it would wait
    // for itself.
    state.writes_done.wait(guard, [&] { return !state.writing.contains(index_path); });
  }
  // O_NONBLOCK keeps the open from hanging on a named pipe that nobody writes to; the fstat below
  // then turns away whatever is not a regular file.
  const int fd = ::open(index_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  // The size is only a hint for the allocation; the loop reads until the end of the file.
  bytes.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t chunk[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      // A read interrupted by a signal is repeated. Any other error drops the bytes read so far,
      // so a caller never gets part of a file as if it were the whole.
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  return bytes;
}

void WordDocumentIndexCache::MarkUsedPath(const std::string& index_path) {
  const std::int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                              CurrentClock()->UtcNow().time_since_epoch()).count();
  // The access time is left as it is; the modification time is split into seconds and the rest, so
  // 1,500,000,000 ns become 1 s and 500,000,000 ns.
  const timespec times[2] = {{0, UTIME_OMIT},
                             {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)}};
  ::utimensat(AT_FDCWD, index_path.c_str(), times, 0);  // a deleted or unwritable index is simply not marked
  // Without repeats, marks of use alone start at most one trim of a folder in a process.
  ScheduleTrim(fs::path(index_path).parent_path().string(), false);
}

bool WordDocumentIndexCache::ScheduleTrim(const std::string& folder, bool allow_repeat) {
  if (folder.empty()) return false;
  CacheState& state = State();
  WordIndexCacheLimits limits;
  std::shared_ptr<base::Clock> clock;
  {
    std::lock_guard guard(state.lock);
    if (!state.limits.Enabled || state.running.contains(folder)) return false;
    const auto now = state.clock->Now();
    const auto last = state.last_trim.find(folder);
    // After a trim scheduled at minute 0, a save at minute 9 starts none and one at minute 10
    // does; a mark of use starts none at either time.
    if (last != state.last_trim.end() && (!allow_repeat || now - last->second < kRepeatInterval)) return false;
    // Both entries are made under the same lock as the checks, so of two callers at once only one
    // starts a trim.
    state.last_trim[folder] = now;
    state.running.insert(folder);
    limits = state.limits;
    clock = state.clock;
  }
  try {
    // The thread holds copies of all it uses; the process-wide state is never destroyed.
    std::thread([folder, limits, clock] {
      base::SetThreadName(kTrimThreadName);
      try {
        base::BackgroundPriorityScope priority;
        TrimFolder(folder, limits, *clock);
      } catch (const base::IoError&) {
      } catch (const base::AccessDeniedError&) {
      } catch (const std::system_error&) {
      } catch (const std::exception& e) {
        Log(base::LogLevel::Warning, "Index cache: the trim of " + folder + " failed: " + e.what(), &e);
      } catch (...) {
      }
      // Must run whatever the trim threw: otherwise the folder would stay marked as running, block
      // WaitForTrims and get no further trims.
      EndTrim(folder);
    }).detach();
  } catch (...) {
    // No thread will take the mark back, so it is done here. The time in last_trim stays, so the
    // next attempt still has to wait out the interval.
    EndTrim(folder);
    return false;
  }
  std::lock_guard guard(state.lock);
  // Counts threads that did start; a direct call of Trim is not among them.
  ++state.started;
  return true;
}

WordIndexCacheTrimResult WordDocumentIndexCache::Trim(const std::optional<std::string>& folder,
                                                      const std::optional<WordIndexCacheLimits>& limits) {
  const std::string where = folder && !folder->empty() ? *folder : WordDocumentIndexCacheLocation::DefaultFolder();
  // Runs on the caller's thread without looking at running or last_trim, so it may overlap a
  // scheduled trim of the folder. A file the other one removes first comes back as Changed.
  return TrimFolder(where, limits ? *limits : DefaultLimits(), *CurrentClock());
}

void WordDocumentIndexCache::LogLine(base::LogLevel level, const std::string& text) { Log(level, text, nullptr); }

// The earlier callback may still be called shortly after this returns, because Log works on a copy
// outside the lock.
void WordDocumentIndexCache::SetLogCallback(base::LogCallback log) {
  std::lock_guard guard(State().lock);
  State().log = std::move(log);
}

void WordDocumentIndexCache::SetClock(std::shared_ptr<base::Clock> clock) {
  std::lock_guard guard(State().lock);
  State().clock = clock ? std::move(clock) : std::make_shared<base::SystemClock>();
}

std::int64_t WordDocumentIndexCache::DefaultByteBudget(std::int64_t free_bytes, std::int64_t index_bytes) {
  constexpr std::int64_t kFloor = std::int64_t{512} << 20;
  // With 90 GiB free and 10 GiB of indexes the budget is 10 GiB; with 2 GiB free and no indexes a
  // tenth is too little and the 512 MiB floor applies. Adding the indexes keeps the budget steady:
  // deleting 1 GiB of them adds as much free space. Negative inputs count as 0.
  return std::max(kFloor, (std::max<std::int64_t>(free_bytes, 0) + std::max<std::int64_t>(index_bytes, 0)) / 10);
}

WordIndexCacheLimits WordDocumentIndexCache::DefaultLimits() {
  std::lock_guard guard(State().lock);
  return State().limits;
}

// Applies to trims scheduled from now on; a running one keeps the copy it started with.
void WordDocumentIndexCache::SetDefaultLimits(const WordIndexCacheLimits& limits) {
  std::lock_guard guard(State().lock);
  State().limits = limits;
}

// Waits for the trims of all folders. A log callback must not call this from a trim thread, whose
// folder is still marked as running at that point.
void WordDocumentIndexCache::WaitForTrims() {
  CacheState& state = State();
  std::unique_lock guard(state.lock);
  state.trims_done.wait(guard, [&] { return state.running.empty(); });
}

std::int64_t WordDocumentIndexCache::StartedTrimCount() {
  std::lock_guard guard(State().lock);
  return State().started;
}

}  // namespace orv::viewer

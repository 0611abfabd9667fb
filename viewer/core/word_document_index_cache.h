#pragma once
// Where the viewer's index files live and how they are kept: names derived by hashing the document's full path,
// atomic writes (a reader never sees half a file), a sidecar beside each index naming the source it describes,
// marks of use (the index file's last-write time), and a background trim per folder that removes stale,
// orphaned and least recently used entries (beyond a share of the free disk) without touching a file that is
// being written or was just used.
// The formats write and read the index contents themselves. Process-wide state sits under one lock.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>
#include <vector>

#include "base/clock.h"
#include "base/log.h"
#include "viewer/core/binary_writer.h"

namespace orv::viewer {

struct WordIndexCacheLimits {
  // Of index files per folder; none: DefaultByteBudget of the folder's file system and indexes.
  std::optional<std::int64_t> MaxBytes = std::nullopt;
  std::int32_t MaxEntries = 500;  // indexes per folder
  bool Enabled = true;                       // false: no trim is ever scheduled
  std::chrono::seconds GraceAge = std::chrono::hours(1);  // younger temporary files and orphaned sidecars stay
};

struct WordIndexCacheTrimResult {
  std::int32_t KeptCount = 0;
  std::int64_t KeptBytes = 0;
  std::int32_t EvictedCount = 0;
  std::int32_t StaleCount = 0;
  std::int32_t OrphanCount = 0;
  std::int32_t SkippedInUseCount = 0;  // deletions that failed
  bool operator==(const WordIndexCacheTrimResult&) const = default;
  std::string ToString() const;
};

class WordDocumentIndexCacheLocation {
 public:
  // $XDG_DATA_HOME/Orvanel/RoveDizIzur.
  static std::string DefaultFolder();
  // 32 lower-case hex digits of the first half of the SHA-256 of the path's bytes, then ".wordindex". Paths are
  // case-sensitive here, so the path is hashed as given.
  static std::string IndexFileName(const std::string& full_path);
  // The index path in the folder (the default folder when none or empty) for the document's full path; remembers
  // index path -> full document path.
  static std::string IndexPathFor(const std::string& document_path,
                                  const std::optional<std::string>& folder = std::nullopt);
};

class WordDocumentIndexCache {
 public:
  using Writer = std::function<void(BinaryWriter&)>;

  // At most 64 remembered documents, the oldest forgotten first; paths compare byte for byte.
  static void RememberDocument(const std::string& index_path, const std::string& document_path);
  static std::optional<std::string> RememberedDocumentOf(const std::string& index_path);

  // Writes the sidecar (when the source, given or remembered, exists) and then the index through `writer`, both
  // atomically, and schedules a trim of the folder. Never fails a document for want of a cache file: I/O and
  // access errors give false; an InvalidDataError or ArgumentError of the writer is logged and gives false.
  // Cancellation, out of memory and other faults propagate. The temporary file never stays behind.
  static bool Save(const std::string& index_path, const Writer& writer,
                   const std::optional<std::string>& source_path = std::nullopt);
  // Save, on a thread of its own at background priority while background writes are on (the viewer bridge turns
  // them on), so that the request that completed an index never waits for its compression and its writing; the
  // writer must own what it reads, and failures are only logged. Until the write ends, a read of the index file
  // (TryReadSidecar) waits for it. With background writes off it saves at once and answers Save's value; on, true.
  static bool SaveSoon(const std::string& index_path, Writer writer,
                       const std::optional<std::string>& source_path = std::nullopt);
  // The same for a format's index, kept alive by the write (its Write(BinaryWriter&) const reads nothing that
  // changes once it is built). While the write runs, WritingIndex hands the same index to a reopen.
  template <class Index>
  static bool SaveSoon(const std::string& index_path, std::shared_ptr<const Index> index,
                       const std::optional<std::string>& source_path = std::nullopt) {
    const Writer writer = [index](BinaryWriter& out) { index->Write(out); };
    return SaveSoonOf(index_path, writer, source_path, std::move(index), typeid(Index));
  }
  // The index of that type that a background write of the path is writing, else null: a document reopened while
  // its index is being compressed uses it rather than wait for the file. Shared, so the index must be safe to
  // read from several documents (caches it fills are locked).
  template <class Index>
  static std::shared_ptr<const Index> WritingIndex(const std::string& index_path) {
    return std::static_pointer_cast<const Index>(WritingIndexOf(index_path, typeid(Index)));
  }
  // Counted: each true is undone by one false (each viewer bridge turns them on while it lives).
  static void SetBackgroundWrites(bool on);
  // Blocks until no background write is running.
  static void WaitForWrites();
  // A temporary file beside the path, filled by `writer` and renamed over it (a failed rename is tried once more
  // after 1 ms).
  static void WriteAtomically(const std::string& path, const Writer& writer);
  // The whole index file at the path, or nullopt when it is missing or cannot be read; waits for a background write
  // of it that is running.
  static std::optional<std::vector<std::uint8_t>> TryReadSidecar(const std::string& index_path);

  // Marks the index as just used (its last-write time, the order of eviction) and schedules a trim of its folder;
  // errors are ignored. Returns the value it is given.
  template <class T>
  static T MarkUsed(const std::string& index_path, T value) {
    MarkUsedPath(index_path);
    return value;
  }
  static void MarkUsedPath(const std::string& index_path);

  // Starts a background trim of the folder unless one runs, or one was scheduled before (allow_repeat false) or
  // less than 10 minutes ago (allow_repeat true). True when a trim thread was started.
  static bool ScheduleTrim(const std::string& folder, bool allow_repeat);
  // Trims the folder (the default one when none) with the limits (the default ones when none). A missing folder
  // gives all zeros; a folder that cannot be listed throws its I/O or access error.
  static WordIndexCacheTrimResult Trim(const std::optional<std::string>& folder = std::nullopt,
                                       const std::optional<WordIndexCacheLimits>& limits = std::nullopt);

  // The process-wide hook through which the cache logs (set by the viewer bridge); empty: nothing is logged.
  static void SetLogCallback(base::LogCallback log);
  // One line through that hook, for the document readers that share it.
  static void LogLine(base::LogLevel level, const std::string& text);
  // The clock of trims, marks of use and schedules; null: the system clock.
  static void SetClock(std::shared_ptr<base::Clock> clock);
  static WordIndexCacheLimits DefaultLimits();
  // The bytes a folder's indexes may take when no limit is set: a tenth of what the free space and the indexes
  // themselves add up to, and at least 512 MiB, so that the index of any document the user opens stays while
  // the cache cannot fill the disk. Whatever the limit, a trim keeps the most recently used index.
  static std::int64_t DefaultByteBudget(std::int64_t free_bytes, std::int64_t index_bytes);
  static void SetDefaultLimits(const WordIndexCacheLimits& limits);

  // Blocks until no trim thread is running.
  static void WaitForTrims();
  // Trim threads started in this process.
  static std::int64_t StartedTrimCount();

 private:
  static bool SaveSoonOf(const std::string& index_path, const Writer& writer,
                         const std::optional<std::string>& source_path, std::shared_ptr<const void> index,
                         const std::type_info& type);
  static std::shared_ptr<const void> WritingIndexOf(const std::string& index_path, const std::type_info& type);
};

}  // namespace orv::viewer

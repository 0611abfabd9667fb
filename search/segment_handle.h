#pragma once
// The open handles of one term dictionary: its ".dat" file, a read-only connection to its ".db" with the prepared
// term lookup and term range, and on first request its trigram sidecar (".tgm" beside the ".dat"), used only when
// the sidecar's binding matches the dictionary.
#include <filesystem>
#include <memory>
#include <mutex>

#include "search/sqlite_connection.h"
#include "search/trigram_index.h"

namespace orv::search {

class SegmentHandle {
 public:
  static constexpr const char* kLookupSql =
      "SELECT skip_offset, skip_count, offset, length, count FROM term_index WHERE term = @t";
  static constexpr const char* kRangeSql =
      "SELECT term, skip_offset, skip_count, offset, length, count FROM term_index WHERE term >= @lo AND term < @hi";

  SegmentHandle(const std::filesystem::path& dat_path, const std::filesystem::path& db_path);
  ~SegmentHandle();
  SegmentHandle(const SegmentHandle&) = delete;
  SegmentHandle& operator=(const SegmentHandle&) = delete;

  // The trigram reader, or nullptr when there is no usable sidecar (missing, unreadable, or built for another
  // state of the dictionary, which is logged once). Resolved on the first call only.
  const TrigramIndex::Reader* Trigram();

  const std::filesystem::path& DatPath() const { return dat_path_; }
  int DatStream() const { return dat_fd_; }
  SqliteConnection& Connection() { return *connection_; }
  // The prepared term lookup; bind the term to "@t" (index 1). Use from one thread at a time.
  SqliteStatement& LookupCommand() { return *lookup_; }
  // The prepared range of terms (a prefix's expansion); bind "@lo" and "@hi" (1 and 2). One thread at a time.
  SqliteStatement& RangeCommand() { return *range_; }
  void Dispose();

 private:
  std::filesystem::path dat_path_;
  int dat_fd_ = -1;
  std::unique_ptr<SqliteConnection> connection_;
  std::unique_ptr<SqliteStatement> lookup_;
  std::unique_ptr<SqliteStatement> range_;
  std::mutex trigram_lock_;  // guards trigram_ and trigram_tried_
  std::unique_ptr<TrigramIndex::Reader> trigram_;
  bool trigram_tried_ = false;
};

}  // namespace orv::search

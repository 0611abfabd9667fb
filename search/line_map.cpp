/*
 * Writes the map file from line_position and reads it back in place through mmap. Write compares
 * the highest position with the count, then emits header, ids, offsets and hashes in the order
 * Layout expects. Open maps the file, lets Layout set the section pointers, and compares the count
 * and the first and last rows with the table before handing the map out. Lookups then go through
 * Check, and Hashes tests its own pair of offsets at each call.
 */
#include "search/line_map.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <stdexcept>
#include <string>

#include "base/atomic_file_writer.h"
#include "search/fts_log.h"

namespace orv::search {

namespace {

constexpr const char* kComponent = "LineMap";
static_assert(std::endian::native == std::endian::little, "the map is read in place");

class Select {
 public:
  // When preparing fails the destructor does not run, but sqlite3_prepare_v2 then leaves stmt_
  // null, so nothing needs finalizing.
  Select(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) Fail("cannot prepare");
  }
  ~Select() { sqlite3_finalize(stmt_); }
  bool Step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) Fail("cannot read line_position");
    return false;
  }
  int64_t Int64(int column) const { return sqlite3_column_int64(stmt_, column); }
  bool IsNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
  // The view points into SQLite's memory and holds until the next Step or the end of the Select.
  // NULL and an empty blob both give an empty view.
  std::string_view Blob(int column) const {
    const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt_, column));
    return p ? std::string_view(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, column))) : std::string_view();
  }

 private:
  [[noreturn]] void Fail(const char* what) const {
    throw std::runtime_error(std::string(kComponent) + ": " + what + ": " + sqlite3_errmsg(db_));
  }
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

uint64_t ReadU64(const unsigned char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

}  // namespace

void LineMap::Write(const std::filesystem::path& file, sqlite3* lines) {
  base::AtomicFileWriter out(file, kComponent);
  int64_t count = 0;
  {
    // An empty table gives 0 in both columns, so it passes the test and yields a map of mark,
    // count and a single zero offset.
    Select select(lines, "SELECT count(*), coalesce(max(position), 0) FROM line_position");
    select.Step();
    count = select.Int64(0);
    // Positions run from 1 without gaps; anything else cannot be mapped by offset.
    if (select.Int64(1) != count)
      throw std::runtime_error(std::string(kComponent) + ": line_position does not hold positions 1 to its count");
  }
  out.Write(kMark, sizeof kMark);
  out.WriteI64(count);
  {
    Select select(lines, "SELECT line_id FROM line_position ORDER BY position");
    while (select.Step()) out.WriteI32(static_cast<int32_t>(select.Int64(0)));
  }
  if (count % 2 != 0) out.WriteZeros(4);
  {
    // The length of a NULL is NULL, which Int64 reads as 0, so a line without words repeats the
    // offset before it: lengths 8, 0 and 16 give 0, 8, 8, 24.
    Select select(lines, "SELECT length(word_hashes) FROM line_position ORDER BY position");
    int64_t offset = 0;
    out.WriteI64(offset);
    while (select.Step()) out.WriteI64(offset += select.Int64(0));
  }
  {
    Select select(lines, "SELECT word_hashes FROM line_position ORDER BY position");
    while (select.Step()) {
      const std::string_view hashes = select.Blob(0);
      out.Write(hashes.data(), hashes.size());
    }
  }
  out.Commit();
}

std::unique_ptr<LineMap> LineMap::Open(const std::filesystem::path& file, sqlite3* lines) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st {};
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  const auto size = regular ? static_cast<size_t>(st.st_size) : 0;
  // An empty file cannot be mapped, so it takes the same path as a failed mmap. The mapping
  // outlives the descriptor closed next.
  void* view = size > 0 ? ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0) : MAP_FAILED;
  ::close(fd);
  auto reject = [&](const std::string& why) -> std::unique_ptr<LineMap> {
    FtsLog::Write(kComponent, "not using " + file.filename().string() + ": " + why);
    return nullptr;
  };
  if (view == MAP_FAILED) return reject("not a mappable file");
  // From here the map owns the view, so a later return that drops it also unmaps.
  std::unique_ptr<LineMap> map(new LineMap(static_cast<const unsigned char*>(view), size));
  if (!map->Layout()) return reject("not a line map");

  try {
    Select select(lines,
                  "SELECT (SELECT max(position) FROM line_position), first.line_id, first.word_hashes, last.line_id, "
                  "last.word_hashes FROM (SELECT * FROM line_position WHERE position = 1) first, (SELECT * FROM "
                  "line_position ORDER BY position DESC LIMIT 1) last");
    if (!select.Step()) {
      if (map->count_ == 0) return nullptr;  // an empty index: nothing to map
      return reject("the line index has no positions");
    }
    const int64_t last = map->count_;
    // The count is compared first, so with count_ 0 and a filled table the test ends before
    // LineId(1) could throw. Damage that Hashes throws on is caught below and rejects the map.
    if (select.Int64(0) != last || map->LineId(1) != select.Int64(1) || map->Hashes(1) != select.Blob(2) ||
        map->LineId(last) != select.Int64(3) || map->Hashes(last) != select.Blob(4))
      return reject("it does not match line_position");
  } catch (const std::runtime_error& e) {
    return reject(e.what());
  }
  return map;
}

LineMap::LineMap(const unsigned char* base, size_t size) : base_(base), size_(size) {}

LineMap::~LineMap() { ::munmap(const_cast<unsigned char*>(base_), size_); }

bool LineMap::Layout() {
  if (size_ < 16 || std::memcmp(base_, kMark, sizeof kMark) != 0) return false;
  const uint64_t count = ReadU64(base_ + 8);
  // Bounded before any multiplication: ids and offsets take 12 bytes per position at least.
  if (count > size_ / 12) return false;
  // Rounds the ids up to 8 bytes, as the pad in Write does: with count 3 the ids take 12 bytes,
  // the offsets start at 32 and the hashes at 64.
  const uint64_t offsets_at = 16 + (count * 4 + 7) / 8 * 8;
  const uint64_t hashes_at = offsets_at + (count + 1) * 8;
  if (hashes_at > size_) return false;
  count_ = static_cast<int64_t>(count);
  ids_ = base_ + 16;
  offsets_ = base_ + offsets_at;
  hashes_ = base_ + hashes_at;
  hash_bytes_ = size_ - hashes_at;
  // Only the first and last offsets are tested, so opening does not walk the whole table; Hashes
  // tests the ones between when they are read.
  return ReadU64(offsets_) == 0 && ReadU64(offsets_ + count * 8) == hash_bytes_;
}

void LineMap::Check(int64_t position) const {
  if (position < 1 || position > count_)
    throw std::runtime_error(std::string(kComponent) + ": position " + std::to_string(position) + " is not mapped");
}

std::string_view LineMap::Hashes(int64_t position) const {
  Check(position);
  const uint64_t begin = ReadU64(offsets_ + (position - 1) * 8), end = ReadU64(offsets_ + position * 8);
  if (begin > end || end > hash_bytes_)
    throw std::runtime_error(std::string(kComponent) + ": damaged hashes at position " + std::to_string(position));
  // The view points into the mapping and is valid while this LineMap lives.
  return {reinterpret_cast<const char*>(hashes_) + begin, static_cast<size_t>(end - begin)};
}

}  // namespace orv::search

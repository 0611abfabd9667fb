#pragma once
// "lines.map": the line id and the word hashes of every position of a complete line index, so that a search maps
// its hits to lines and rules out phrase lines without one line_position lookup per hit. Written once the build's
// lines are final, under a temporary name renamed into place, and never changed afterwards, so a mapping of it
// stays valid. Little-endian:
//   "LINEMAP1", the count N (int64), N line ids (int32, position 1 first), N + 1 offsets (uint64, from the start
//   of the hash bytes; position p's hashes lie between offsets p - 1 and p, none for a line without words), then
//   the hash bytes. A 4-byte pad after an odd number of ids keeps the offsets aligned.
#include <sqlite3.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string_view>

namespace orv::search {

class LineMap {
 public:
  static constexpr char kMark[8] = {'L', 'I', 'N', 'E', 'M', 'A', 'P', '1'};

  // Writes the file from line_position of `lines` (the line index's connection), in three passes over the table so
  // that memory stays flat.
  static void Write(const std::filesystem::path& file, sqlite3* lines);

  // The map of a file that covers line_position of `lines` exactly (its count and its first and last rows agree);
  // null when the file is missing or the index empty, and null with one log line when it does not match.
  static std::unique_ptr<LineMap> Open(const std::filesystem::path& file, sqlite3* lines);

  ~LineMap();
  LineMap(const LineMap&) = delete;
  LineMap& operator=(const LineMap&) = delete;

  int64_t Count() const { return count_; }
  // Positions run from 1 to Count(); anything else, or hashes outside the file, raises std::runtime_error.
  int32_t LineId(int64_t position) const {
    Check(position);
    int32_t id;
    std::memcpy(&id, ids_ + (position - 1) * 4, 4);
    return id;
  }
  std::string_view Hashes(int64_t position) const;

 private:
  LineMap(const unsigned char* base, size_t size);
  bool Layout();
  void Check(int64_t position) const;

  const unsigned char* base_;
  size_t size_;
  int64_t count_ = 0;
  const unsigned char* ids_ = nullptr;
  const unsigned char* offsets_ = nullptr;
  const unsigned char* hashes_ = nullptr;
  uint64_t hash_bytes_ = 0;
};

}  // namespace orv::search

#pragma once
// "pairs.map": for every pair of a complete index's pair words (WordPairs), the positions of the lines where the
// first word stands right before the second, so that a phrase of such words is answered from one short list. Written
// once from the build's batches and never changed; it carries the build's stamp, so a map of another build is never
// read. Little-endian:
//   "PAIRMAP1", the stamp (uint64), the count N of positions (int64), the word count K (uint32), the byte length L
//   of the words (uint32), the K words joined by one space (L bytes), zeros to a multiple of 8; then the lists: per
//   pair code (first * K + second) its ascending positions as LEB128 gaps, the first from 0; zeros to a multiple
//   of 8; last K * K + 1 offsets (uint64, from the start of the lists), so that the map is written in one pass.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "search/word_pairs.h"

namespace orv::search {

class PairMap {
 public:
  static constexpr char kMark[8] = {'P', 'A', 'I', 'R', 'M', 'A', 'P', '1'};

  // One batch of the build as PairBatch serialized it, read in pieces: `read(offset, out)` fills out with the
  // serialized bytes from offset.
  struct Batch {
    std::function<void(uint64_t offset, std::span<char> out)> Read;
  };
  // Writes the map of positions 1..count from the batches, which cover them in order; memory stays bounded by
  // reading the batches a range of pair codes at a time.
  static void Write(const std::filesystem::path& file, uint64_t stamp, const WordPairs& words, int64_t count,
                    const std::vector<Batch>& batches);

  // The map of a file with this stamp and count; null when the file is missing, and null with one log line when
  // it is of another build or not a pair map.
  static std::unique_ptr<PairMap> Open(const std::filesystem::path& file, uint64_t stamp, int64_t count);
  // Whether the file is a pair map with this stamp and count (checked as Open checks it, without logging).
  static bool Matches(const std::filesystem::path& file, uint64_t stamp, int64_t count);

  ~PairMap();
  PairMap(const PairMap&) = delete;
  PairMap& operator=(const PairMap&) = delete;

  const WordPairs& Words() const { return words_; }
  int64_t Count() const { return count_; }

  // Ascending positions of one pair's list; a damaged list raises InvalidDataError.
  class Cursor {
   public:
    Cursor(const unsigned char* begin, const unsigned char* end, int64_t count) : at_(begin), end_(end), count_(count) {}
    // The next position, or false at the end.
    bool Next(int64_t& position);
    // The first position at or after target, or false at the end.
    bool SkipTo(int64_t target, int64_t& position);

   private:
    const unsigned char* at_;
    const unsigned char* end_;
    int64_t count_;
    int64_t last_ = 0;
  };
  Cursor Positions(uint16_t pair_code) const;

 private:
  PairMap(const unsigned char* base, size_t size);
  // Reads the header and checks the layout; the reason when it is not a pair map.
  std::string_view Layout();

  const unsigned char* base_;
  size_t size_;
  uint64_t stamp_ = 0;
  int64_t count_ = 0;
  WordPairs words_;
  const unsigned char* offsets_ = nullptr;
  const unsigned char* lists_ = nullptr;
};

}  // namespace orv::search

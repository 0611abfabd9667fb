#include "viewer/encoding/byte_pair_counts.h"

#include <memory>

namespace orv::viewer {
namespace {

bool IsAsciiLetter(uint8_t b) { return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z'); }

// Final kaf, mem, nun, pe and tsadi in windows-1255 and ISO-8859-8.
bool IsFinalLetter(uint8_t b) { return b == 0xEA || b == 0xED || b == 0xEF || b == 0xF3 || b == 0xF5; }
// The normal forms of the letters that have a final form; tsadi 0xF6 is left out on purpose, since a word
// ending in it is common in both orders.
bool IsNonFinalLetter(uint8_t b) { return b == 0xEB || b == 0xEE || b == 0xF0 || b == 0xF4; }

}  // namespace

BytePairCounts& BytePairCounts::ForCurrentThread() {
  // Held by pointer: a thread_local array would sit in the static TLS block of every thread of the process.
  thread_local std::unique_ptr<BytePairCounts> counts;
  if (!counts) counts = std::make_unique<BytePairCounts>();
  return *counts;
}

void BytePairCounts::Clear() {
  for (int b = 0; b < 256; ++b) {
    if (byte_counts_[b] != 0) std::memset(&pair_counts_[b * 256], 0, 256 * sizeof(int32_t));
  }
  std::memset(&pair_counts_[kStartRow * 256], 0, 256 * sizeof(int32_t));
  std::memset(byte_counts_, 0, sizeof byte_counts_);
  filtered_length_ = 0;
  logical_score_ = 0;
  visual_score_ = 0;
  previous_ = kStartRow;
}

void BytePairCounts::Count(std::span<const uint8_t> bytes) {
  Clear();
  for (uint8_t b : bytes) CountByte(b);
}

void BytePairCounts::ScoreSegment(std::span<const uint8_t> segment, bool separator_follows) {
  if (segment.size() < 2) return;
  if (IsFinalLetter(segment.front())) ++visual_score_;
  if (separator_follows) {
    const uint8_t last = segment.back();
    if (IsFinalLetter(last)) {
      ++logical_score_;
    } else if (IsNonFinalLetter(last)) {
      ++visual_score_;
    }
  }
}

void BytePairCounts::CountFiltered(std::span<const uint8_t> bytes) {
  Clear();
  const size_t n = bytes.size();
  size_t segment_start = 0;
  bool has_high = false;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = bytes[i];
    if (b >= 0x80) {
      if (!has_high) {
        has_high = true;
        for (size_t j = segment_start; j < i; ++j) CountByte(bytes[j]);
      }
      CountByte(b);
    } else if (IsAsciiLetter(b)) {
      if (has_high) CountByte(b);
    } else if (has_high) {
      filtered_length_ += static_cast<int32_t>(i - segment_start) + 1;
      ScoreSegment(bytes.subspan(segment_start, i - segment_start), true);
      CountByte(0x20);
      segment_start = i + 1;
      has_high = false;
    } else {
      segment_start = i + 1;
      // Long ASCII stretches are passed over a word at a time, keeping the letters just before the high byte.
      const size_t high = Swar::SkipAscii(bytes, i + 1);
      if (high - (i + 1) > 8) {
        size_t start = high;
        while (start > i + 1 && IsAsciiLetter(bytes[start - 1])) --start;
        segment_start = start;
        i = high - 1;
      }
    }
  }
  if (has_high) {
    filtered_length_ += static_cast<int32_t>(n - segment_start);
    ScoreSegment(bytes.subspan(segment_start), false);
  }
}

}  // namespace orv::viewer

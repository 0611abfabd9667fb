#pragma once
// The frequent words of a line index whose side-by-side pairs the build lists ("pairs.map"): a quoted phrase of
// frequent words then finds its lines in one short list instead of merging the words' long ones, which is where
// such a phrase spends its time. The words are chosen once per build from a sample of its first lines.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace orv::search {

class WordPairs {
 public:
  // At most this many words, so that a pair's code (first * Size() + second) fits in 16 bits.
  static constexpr size_t kMaxWords = 128;
  static_assert(kMaxWords * kMaxWords <= 65536);
  // The lines a fresh build samples to choose its words.
  static constexpr int64_t kSampleLines = 20000;

  WordPairs() = default;
  // The kMaxWords terms that most lines of a sample hold (by line count, ties in term order).
  static WordPairs Choose(const std::unordered_map<std::u16string, int64_t>& line_counts);
  // The words in code order, as Text() gives them; empty text gives no words.
  static WordPairs FromText(std::string_view text);
  // The words in code order joined by one space (terms hold no spaces).
  std::string Text() const;

  size_t Size() const { return words_.size(); }
  bool Empty() const { return words_.empty(); }
  size_t CodeCount() const { return words_.size() * words_.size(); }
  const std::vector<std::string>& Words() const { return words_; }
  // The code of a term, or -1 when it is not one of the words; `full_hash` is WordHashes::Full(term).
  int Code(std::u16string_view term, uint32_t full_hash) const;
  int Code(std::u16string_view term) const;
  int Code(std::string_view utf8_term) const;
  uint16_t PairCode(int first, int second) const {
    return static_cast<uint16_t>(static_cast<size_t>(first) * words_.size() + static_cast<size_t>(second));
  }

  bool operator==(const WordPairs& other) const { return words_ == other.words_; }

 private:
  explicit WordPairs(std::vector<std::string> words);

  std::vector<std::string> words_;  // UTF-8, in code order
  std::vector<std::u16string> words16_;
  // Open addressing over words16_ (index + 1; 0 is free), so that the build's lookup per word is a hash and a compare.
  std::vector<uint16_t> slots_;
  std::unordered_map<std::string, int> by_utf8_;
};

// The positions of one batch of lines for every pair code, as varint gaps (LEB128, the first from 0), collected in
// ascending position order. Serialized: (codes + 1) little-endian uint32 offsets into the list bytes that follow.
class PairBatch {
 public:
  explicit PairBatch(size_t codes) : lists_(codes), last_(codes, 0) {}
  // A line's distinct pair codes; positions come in ascending order.
  void Add(std::span<const uint16_t> codes, int64_t position);
  // The bytes of the lists so far.
  size_t Bytes() const { return bytes_; }
  // Valid until the next call; its buffer is kept, as the lists' are by Clear, so that a build's batches reuse them.
  std::string_view Serialize();
  void Clear();

 private:
  std::vector<std::string> lists_;
  std::vector<int64_t> last_;
  std::string serialized_;
  size_t bytes_ = 0;
};

}  // namespace orv::search

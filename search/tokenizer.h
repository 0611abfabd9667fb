#pragma once
// The distinct indexable words of a line: clear, scan, read the set. Words of 128 bytes or more are left out. With
// hashes, also the word hashes (WordHashes) of every word occurrence in order, long words too; with pair words, the
// codes of the pairs of those words that stand side by side (WordPairs).
#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "search/html_word_scanner.h"

namespace orv::search {

class WordPairs;

class Tokenizer final : public HtmlWordScanner {
 public:
  explicit Tokenizer(bool with_hashes = false) : with_hashes_(with_hashes) {}

  void Clear() {
    words_.clear();
    hashes_.clear();
    pairs_.clear();
    before_.clear();
    here_.clear();
    last_index_ = -1;
    if (++line_ == 0) {  // wrapped: older marks must not pass for this line's
      std::fill(pair_seen_.begin(), pair_seen_.end(), 0);
      line_ = 1;
    }
  }
  const std::unordered_set<std::u16string>& Words() const { return words_; }
  const std::string& Hashes() const { return hashes_; }
  // Null: no pairs. The words must outlive the tokenizer's use of them.
  void SetPairWords(const WordPairs* words);
  // The distinct pair codes of the line scanned, in the order they first stand in it.
  const std::vector<uint16_t>& Pairs() const { return pairs_; }

 protected:
  void OnWord(int start, int end, int visible_start, int index) override;

 private:
  bool with_hashes_;
  const WordPairs* pair_words_ = nullptr;
  std::unordered_set<std::u16string> words_;
  std::string hashes_;
  std::vector<uint16_t> pairs_;
  // The pair words' codes at the word position before and at this one (a paired reading puts two words at one).
  std::vector<int> before_, here_;
  // Per pair code, the last line (a count of Clear calls) that had it: the line's codes stay distinct without sorting.
  std::vector<uint32_t> pair_seen_;
  uint32_t line_ = 1;
  int last_index_ = -1;
};

}  // namespace orv::search

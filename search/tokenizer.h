#pragma once
// The distinct indexable words of a line: clear, scan, read the set. Words of 128 bytes or more are left out. With
// hashes, also the word hashes (WordHashes) of every word occurrence in order, long words too.
#include <string>
#include <unordered_set>

#include "search/html_word_scanner.h"

namespace orv::search {

class Tokenizer final : public HtmlWordScanner {
 public:
  explicit Tokenizer(bool with_hashes = false) : with_hashes_(with_hashes) {}

  void Clear() {
    words_.clear();
    hashes_.clear();
    last_index_ = -1;
  }
  const std::unordered_set<std::u16string>& Words() const { return words_; }
  const std::string& Hashes() const { return hashes_; }

 protected:
  void OnWord(int start, int end, int visible_start, int index) override;

 private:
  bool with_hashes_;
  std::unordered_set<std::u16string> words_;
  std::string hashes_;
  int last_index_ = -1;
};

}  // namespace orv::search

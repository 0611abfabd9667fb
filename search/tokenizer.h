#pragma once
// The distinct indexable words of a line: clear, scan, read the set. Words of 128 bytes or more are left out.
#include <string>
#include <unordered_set>

#include "search/html_word_scanner.h"

namespace orv::search {

class Tokenizer final : public HtmlWordScanner {
 public:
  Tokenizer() = default;

  void Clear() { words_.clear(); }
  const std::unordered_set<std::u16string>& Words() const { return words_; }

 protected:
  void OnWord(int start, int end, int visible_start, int index) override;

 private:
  std::unordered_set<std::u16string> words_;
};

}  // namespace orv::search

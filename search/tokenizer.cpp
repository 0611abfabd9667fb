#include "search/tokenizer.h"

#include "search/word_rule.h"

namespace orv::search {

void Tokenizer::OnWord(int start, int end, int visible_start, int index) {
  if (WordByteLength() < WordRule::kMaxTermBytes) words_.emplace(Word());
}

}  // namespace orv::search

#include "search/tokenizer.h"

#include "search/word_hashes.h"
#include "search/word_rule.h"

namespace orv::search {

void Tokenizer::OnWord(int start, int end, int visible_start, int index) {
  if (WordByteLength() < WordRule::kMaxTermBytes) words_.emplace(Word());
  if (!with_hashes_) return;
  WordHashes::Append(hashes_, Word(), index == last_index_);
  last_index_ = index;
}

}  // namespace orv::search

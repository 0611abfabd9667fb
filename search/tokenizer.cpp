/*
 * Collects a line's distinct words, word hashes and adjacent pair codes in one pass, skipping the
 * hashes and pairs when they are not asked for.
 */
#include "search/tokenizer.h"

#include "search/word_hashes.h"
#include "search/word_pairs.h"
#include "search/word_rule.h"

namespace orv::search {

void Tokenizer::OnWord(int start, int end, int visible_start, int index) {
  const bool term = WordByteLength() < WordRule::kMaxTermBytes;
  if (term) words_.emplace(Word());
  const bool same_position = index == last_index_;
  last_index_ = index;
  if (!with_hashes_ && pair_words_ == nullptr) return;
  const uint32_t hash = WordHashes::Full(Word());  // one hash for both
  if (with_hashes_)
    hashes_.push_back(static_cast<char>(WordHashes::Fold(hash) | (same_position ? WordHashes::kSamePosition : 0)));
  if (pair_words_ == nullptr) return;
  // A long or unlisted word also shifts the codes and leaves here_ empty, so the words on its two
  // sides do not pair across it.
  if (!same_position) {
    before_.swap(here_);
    here_.clear();
  }
  const int code = term ? pair_words_->Code(Word(), hash) : -1;
  if (code < 0) return;
  for (int first : before_) {
    const uint16_t pair = pair_words_->PairCode(first, code);
    if (pair_seen_[pair] == line_) continue;
    pair_seen_[pair] = line_;
    pairs_.push_back(pair);
  }
  here_.push_back(code);
}

void Tokenizer::SetPairWords(const WordPairs* words) {
  pair_words_ = words;
  // Zero marks no line, as Clear skips 0 when line_ wraps.
  pair_seen_.assign(words != nullptr ? words->CodeCount() : 0, 0);
  ++line_;
}

}  // namespace orv::search

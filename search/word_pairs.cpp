/*
 * Gives a small set of frequent words their codes and collects, per pair of codes, the positions
 * where the pair occurs. A word's code is its index in the list, so Text and FromText must keep
 * the order. PairBatch stores each list as gaps from the previous position and is meant to be
 * filled, serialized and cleared in turn.
 */
#include "search/word_pairs.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>

#include "base/utf.h"
#include "search/var_int.h"
#include "search/word_hashes.h"

namespace orv::search {

namespace {

// Serialize copies its uint32 offsets with memcpy, which yields little-endian bytes only on such a
// machine.
static_assert(std::endian::native == std::endian::little, "the offsets are written and read in place");

}  // namespace

WordPairs::WordPairs(std::vector<std::string> words) : words_(std::move(words)) {
  if (words_.size() > kMaxWords) throw std::invalid_argument("WordPairs: too many words");
  // A power of two lets a mask replace the modulo, and four slots per word (512 for 128 words)
  // leave free ones, so each probe ends.
  slots_.assign(std::bit_ceil(std::max<size_t>(8, words_.size() * 4)), 0);
  for (size_t i = 0; i < words_.size(); ++i) {
    words16_.push_back(base::Utf8ToUtf16(words_[i]));
    by_utf8_.emplace(words_[i], static_cast<int>(i));
    for (size_t s = WordHashes::Full(words16_.back()) & (slots_.size() - 1);; s = (s + 1) & (slots_.size() - 1)) {
      if (slots_[s] == 0) {
        slots_[s] = static_cast<uint16_t>(i + 1);
        break;
      }
    }
  }
}

WordPairs WordPairs::Choose(const std::unordered_map<std::u16string, int64_t>& line_counts) {
  std::vector<std::pair<int64_t, std::string>> ranked;
  ranked.reserve(line_counts.size());
  for (const auto& [term, count] : line_counts) ranked.emplace_back(count, base::Utf16ToUtf8(term));
  const size_t keep = std::min(kMaxWords, ranked.size());
  // The tie rule makes the result independent of the map's iteration order.
  std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(keep), ranked.end(),
                    [](const auto& a, const auto& b) { return a.first != b.first ? a.first > b.first : a.second < b.second; });
  std::vector<std::string> words;
  for (size_t i = 0; i < keep; ++i) words.push_back(std::move(ranked[i].second));
  return WordPairs(std::move(words));
}

WordPairs WordPairs::FromText(std::string_view text) {
  std::vector<std::string> words;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find(' ', start);
    if (end == std::string_view::npos) end = text.size();
    // Leading, trailing or doubled spaces give no empty word.
    if (end > start) words.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  // Duplicates are looked for in a sorted copy, because the order of words itself fixes the codes.
  std::vector<std::string> sorted = words;
  std::sort(sorted.begin(), sorted.end());
  if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
    throw std::invalid_argument("WordPairs: a word is listed twice");
  return WordPairs(std::move(words));
}

std::string WordPairs::Text() const {
  std::string text;
  for (const auto& w : words_) {
    if (!text.empty()) text += ' ';
    text += w;
  }
  return text;
}

int WordPairs::Code(std::u16string_view term) const { return Code(term, WordHashes::Full(term)); }

int WordPairs::Code(std::u16string_view term, uint32_t full_hash) const {
  // A default-constructed object has no slots, so the mask below would wrap and index an empty
  // vector.
  if (words_.empty()) return -1;
  for (size_t s = full_hash & (slots_.size() - 1);; s = (s + 1) & (slots_.size() - 1)) {
    const uint16_t slot = slots_[s];
    if (slot == 0) return -1;
    if (words16_[slot - 1u] == term) return slot - 1;
  }
}

int WordPairs::Code(std::string_view utf8_term) const {
  const auto it = by_utf8_.find(std::string(utf8_term));
  return it == by_utf8_.end() ? -1 : it->second;
}

void PairBatch::Add(std::span<const uint16_t> codes, int64_t position) {
  uint8_t bytes[VarInt::kMaxBytes];
  for (uint16_t code : codes) {
    // at() throws for a code out of range before the unchecked lists_[code] is reached.
    int64_t& last = last_.at(code);
    const int64_t gap = position - last;
    // The last position starts at 0, so the first one must be at least 1; a code repeated in one
    // call gives gap 0 and throws.
    if (gap <= 0 || gap > INT32_MAX) throw std::invalid_argument("PairBatch: positions must ascend");
    last = position;
    std::string& list = lists_[code];
    if (gap < 0x80) {  // most gaps of a frequent pair
      list.push_back(static_cast<char>(gap));
      ++bytes_;
    } else {
      const size_t n = VarInt::Encode(static_cast<uint32_t>(gap), bytes);
      list.append(reinterpret_cast<const char*>(bytes), n);
      bytes_ += n;
    }
  }
}

std::string_view PairBatch::Serialize() {
  std::string& out = serialized_;
  out.assign((lists_.size() + 1) * 4, '\0');
  uint32_t offset = 0;
  // The extra pass writes the total length: lists of 2, 0 and 3 bytes give offsets 0, 2, 2, 5.
  for (size_t c = 0; c <= lists_.size(); ++c) {
    std::memcpy(out.data() + c * 4, &offset, 4);
    if (c < lists_.size()) offset += static_cast<uint32_t>(lists_[c].size());
  }
  for (const auto& list : lists_) out += list;
  return out;
}

void PairBatch::Clear() {
  for (auto& list : lists_) list.clear();
  // From 0 again, the next batch's first gaps are absolute positions, so it can be decoded without
  // this one.
  std::fill(last_.begin(), last_.end(), 0);
  bytes_ = 0;
}

}  // namespace orv::search

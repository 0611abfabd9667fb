/*
 * Keeps labels as entries of a fixed number of texts, appended to one string with the end offset
 * of each recorded. Add hands out entry indexes and reuses the last one for an equal label. Once a
 * label is refused for lack of room, Add refuses every later one until Truncate is called.
 */
#include "viewer/core/word_label_pool.h"

#include <algorithm>
#include <limits>

#include "base/errors.h"

namespace orv::viewer {

WordLabelPool::WordLabelPool(std::size_t fields, std::size_t max_bytes)
    : fields_(std::max<std::size_t>(fields, 1)),
      max_bytes_(std::min<std::size_t>(max_bytes, std::numeric_limits<std::uint32_t>::max())) {}

std::int32_t WordLabelPool::Add(std::initializer_list<std::string_view> texts, std::uint32_t tag) {
  if (texts.size() != fields_) throw base::ArgumentError("WordLabelPool: not one text per field.");
  if (full_) return -1;
  if (const std::size_t last = size(); last > 0 && tags_.back() == tag) {
    std::size_t field = 0;
    while (field < fields_ && Text(last - 1, field) == texts.begin()[field]) ++field;
    if (field == fields_) return static_cast<std::int32_t>(last - 1);
  }
  std::size_t bytes = 0;
  for (const std::string_view text : texts) bytes += text.size();
  // texts_ never grows past max_bytes_, so the subtraction cannot wrap; max_bytes_ is itself
  // capped at 2^32-1, so every end offset fits in ends_.
  if (bytes > max_bytes_ - texts_.size() ||
      size() >= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    full_ = true;
    return -1;
  }
  for (const std::string_view text : texts) {
    texts_ += text;
    ends_.push_back(static_cast<std::uint32_t>(texts_.size()));
  }
  tags_.push_back(tag);
  return static_cast<std::int32_t>(size() - 1);
}

std::string_view WordLabelPool::Text(std::size_t entry, std::size_t field) const {
  const std::size_t at = entry * fields_ + field;
  // A text starts where the one before it ends: with 2 fields, entry 2 field 1 is text 5 and
  // starts at ends_[4].
  const std::uint32_t start = at == 0 ? 0 : ends_[at - 1];
  return std::string_view(texts_).substr(start, ends_[at] - start);
}

void WordLabelPool::Truncate(std::size_t count) {
  // Cleared before the early return, so a call that drops nothing still reopens the pool.
  full_ = false;
  if (count >= size()) return;
  const std::size_t at = count * fields_;
  texts_.resize(at == 0 ? 0 : ends_[at - 1]);
  ends_.resize(at);
  tags_.resize(count);
}

}  // namespace orv::viewer

/*
 * Decides a document's reading direction by a vote among its first paragraphs with text, and picks
 * which blocks are small enough to be read for that vote. HasText tells whether a paragraph
 * qualifies; the caller then feeds its direction to Add and asks Result at the end.
 */
#include "viewer/core/word_document_direction.h"

#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include "base/utf.h"

namespace orv::viewer {
namespace {

bool IsTextCharacter(std::int32_t c) {
  if (c < 0 || u_isUWhiteSpace(c)) return false;
  const std::int8_t type = u_charType(c);
  return type != U_CONTROL_CHAR && type != U_FORMAT_CHAR;
}

}  // namespace

void WordDocumentDirectionVote::Add(bool right_to_left) {
  if (IsDecided()) return;
  ++paragraphs_;
  if (right_to_left) ++right_to_left_;
}

bool WordDocumentDirectionVote::Result(bool stated) const {
  if (paragraphs_ == 0) return stated;
  // Doubling avoids a fraction and lets a tie win: 1 of 2 gives 2 >= 2, true; 1 of 3 gives 2 >= 3,
  // false.
  return 2 * right_to_left_ >= paragraphs_;
}

std::vector<std::pair<std::int32_t, std::int32_t>> WordDocumentDirectionVote::SampleRuns(
    std::int32_t count, const std::function<std::int64_t(std::int32_t)>& size) {
  std::vector<std::pair<std::int32_t, std::int32_t>> runs;
  std::int64_t total = 0;
  std::int32_t first = 0;
  const auto flush = [&](std::int32_t end) {
    if (end > first) runs.emplace_back(first, end - first);
  };
  std::int32_t b = 0;
  for (; b < count && total < kSampleBytes; ++b) {
    const std::int64_t bytes = size(b);
    if (bytes > kBlockBytes) {
      // A huge block waits for its window.
      flush(b);
      // Two huge blocks in a row leave first equal to the next end, so flush adds no empty run.
      first = b + 1;
      continue;
    }
    total += bytes;
  }
  flush(b);
  return runs;
}

bool WordDocumentDirectionVote::HasText(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (IsTextCharacter(base::DecodeUtf8(text, i))) return true;
  }
  return false;
}

bool WordDocumentDirectionVote::HasText(std::u16string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    UChar32 c;
    U16_NEXT(text.data(), i, text.size(), c);
    if (IsTextCharacter(c)) return true;
  }
  return false;
}

}  // namespace orv::viewer

#pragma once
// The reading direction a document's summary reports, found the same way in every format: the direction most of
// the body's first paragraphs with text are written in (as many of each reads right to left), else the direction
// the document or its first section states. Each format feeds the paragraphs it reads at open.
#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

namespace orv::viewer {

class WordDocumentDirectionVote {
 public:
  static constexpr std::int32_t kParagraphs = 16;
  // Of the first blocks, those read for the vote: none larger than kBlockBytes, kSampleBytes in all.
  static constexpr std::int64_t kBlockBytes = 65536;
  static constexpr std::int64_t kSampleBytes = 1048576;

  // The blocks of [0, count) to read, as runs (first, count) of consecutive blocks; size(block) is its length in
  // bytes.
  static std::vector<std::pair<std::int32_t, std::int32_t>> SampleRuns(
      std::int32_t count, const std::function<std::int64_t(std::int32_t)>& size);

  // Counts one paragraph that has text.
  void Add(bool right_to_left);
  // Enough paragraphs were counted: later ones change nothing.
  bool IsDecided() const { return paragraphs_ >= kParagraphs; }
  // `stated`: the document's or its first section's own direction, for a body without a paragraph with text.
  bool Result(bool stated) const;

  // The text holds a character that is neither white space nor a control or format character (UTF-8 or UTF-16).
  static bool HasText(std::string_view text);
  static bool HasText(std::u16string_view text);

 private:
  std::int32_t paragraphs_ = 0;
  std::int32_t right_to_left_ = 0;
};

}  // namespace orv::viewer

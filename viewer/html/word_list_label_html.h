#pragma once
// The list label (number or bullet) at the start of a list paragraph: a "list-marker" span that reserves the room
// up to the next tab stop, with the label aligned at its start, centre or end.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "viewer/html/word_paragraph_formatting.h"

namespace orv::viewer {

enum class WordListLabelAlignment : std::uint8_t { Start = 0, Center = 1, End = 2 };

class WordListLabelHtml {
 public:
  // What follows the label.
  static constexpr int kSuffixTab = 0, kSuffixSpace = 1, kSuffixNothing = 2;

  // Appends the label span. style is further CSS of the label (encoded into the attribute); the label text is
  // encoded unless labelIsHtml. With a tab suffix and a positive gap the span is at least the gap wide, whatever
  // the alignment: centre- and end-aligned labels hang in a zero-width box inside it.
  static void Append(std::string& out, std::string_view label, std::optional<std::string_view> style, int suffix,
                     const WordParagraphFormatting& paragraph, std::int32_t defaultTabTwips,
                     WordListLabelAlignment alignment, bool labelIsHtml);

  // The room from the label's start (start indent + first-line indent) to the next tab stop: the first custom
  // stop after it that is neither "clear" nor "bar", the start indent of a hanging indent, or the next multiple of
  // the default tab width (720 when that is not positive).
  static std::int32_t TabGapTwips(const WordParagraphFormatting& paragraph, std::int32_t defaultTabTwips);
};

}  // namespace orv::viewer

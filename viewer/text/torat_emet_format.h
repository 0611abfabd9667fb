#pragma once
// Torat Emet books, the library's own plain-text format: a head line of "&Key=Value" settings, metadata lines,
// line marks that make headings ("$ " h1, "# " h2, "@ " and "^ " h3, "~ " h4) and labels ("! "), and short known
// note lines under the title. Recognises a book from its first bytes (or by its path) and reads its head. Stateless.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "viewer/core/word_document_records.h"
#include "viewer/encoding/text_encoding.h"
#include "viewer/text/torat_emet_head.h"

namespace orv::viewer {

class ToratEmetFormat {
 public:
  static constexpr std::size_t kMaxLines = 201;
  static constexpr std::size_t kMaxTitleLine = 100;

  struct Line {
    std::int64_t Start = 0;  // offset in the file
    std::size_t Length = 0;  // without its line end
    std::int64_t Next = 0;   // offset of the line after it
  };

  // A head when the bytes from `start` on (offsets are file offsets; bytes[0] is offset 0) look like a book.
  static std::optional<ToratEmetHead> TryReadHead(std::span<const std::uint8_t> bytes, std::int64_t start,
                                                  const TextEncoding& encoding);
  // 1 "$", 2 "#", 3 "@" and "^", 4 "~", -1 "!", else 0.
  static int LevelOfMark(char16_t mark);
  static bool HasMark(std::u16string_view text, int& level);
  static bool IsTitleLine(std::span<const std::uint8_t> line);
  static ToratEmetHead::Settings ParseKeyValueLine(std::string_view line);
  static bool IsKnownKey(std::string_view key);
  // True for a metadata line; an assignment is added to the settings.
  static bool IsMetadataLine(std::string_view line, ToratEmetHead::Settings& settings);
  static bool IsOptionsOnly(const ToratEmetHead::Settings& settings);
  static std::vector<ToratEmetNote> FindNotes(std::span<const std::uint8_t> bytes, const std::vector<Line>& lines,
                                              std::size_t body_line, const TextEncoding& encoding);
  // The first level-1 heading's text, else the head's book name.
  static std::optional<std::string> TitleOf(const ToratEmetHead& head,
                                            const std::vector<WordDocumentHeading>& headings);
  // Rendering: the header line of block 0, a body line (its mark made a heading, a label joined to the next
  // line), the eight inline tags of a line without attributes, and a line's text as search sees it.
  static std::string RenderHeader(const ToratEmetHead& head, const std::optional<std::string>& first_title);
  static std::string RenderLine(std::string_view context, std::u16string_view text);
  static std::string RenderInline(std::string_view context, std::u16string_view text);
  static std::u16string WithoutMark(std::u16string_view text);
  static std::u16string TrimBlankTail(std::u16string_view text);
  static std::u16string MergeLabelBreak(std::u16string_view text);
  static bool IsTagStart(char16_t c);
  static bool IsInlineTag(std::string_view name);

  // The lines from start on, at most kMaxLines, a last line without line end left out.
  static std::vector<Line> CollectLines(std::span<const std::uint8_t> bytes, std::int64_t start);
};

class ToratEmetNotes {
 public:
  static const std::unordered_set<std::string>& Known();
  static std::string WithoutTags(std::string_view text);
  static std::string TrimTrailingPunctuation(std::string_view text);
};

class ToratEmetPathRule {
 public:
  static bool Applies(std::string_view path);
  // A head for a file that is a book by its path: always one for a non-empty 8-bit file.
  static std::optional<ToratEmetHead> ReadHead(std::span<const std::uint8_t> bytes, std::int64_t start,
                                               const TextEncoding& encoding);
};

}  // namespace orv::viewer

#pragma once
// What the viewer shows in place of one field: text, HTML or a baseline shift computed from the instruction and
// the document's context, or nothing. Stateless; the field stack decides when a field is computed at all.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "viewer/fields/word_field_context.h"
#include "viewer/fields/word_field_instruction.h"
#include "viewer/fields/word_field_sequence_counters.h"
#include "viewer/fields/word_field_value.h"

namespace orv::viewer {

enum class WordFieldDisplay : std::uint8_t { Normal = 0, PagePlaceholder = 1, Hidden = 2 };

class WordFieldEvaluator {
 public:
  static constexpr std::string_view kReferenceNotFound = "שגיאה! מקור ההפניה לא נמצא.";

  static WordFieldDisplay DisplayOf(std::string_view code);
  // Computed even where a stored result exists and the field is not dirty.
  static bool IsDrawnFromCode(std::string_view code);
  // Numbered through the sequence counters: SEQ, AUTONUM, AUTONUMLGL, AUTONUMOUT, LISTNUM.
  static bool IsCounted(std::string_view code);
  // One of the 90 field codes the engine knows (a bare bookmark name is none of them).
  static bool IsKnownCode(std::string_view code);
  // Advances the counters for a counted field and gives its number; none for other codes.
  static std::optional<std::int32_t> Count(const WordFieldInstruction& instruction,
                                           WordFieldSequenceCounters& counters);
  // <span class="field-page-placeholder" title="CODE">#</span>
  static std::string PlaceholderHtml(const WordFieldInstruction& instruction);

  // count: the number taken for a counted field (none when counting is off).
  static WordFieldOutput Compute(const WordFieldInstruction& instruction, WordFieldContext& context,
                                 std::optional<std::int32_t> count, const WordFormFieldState* formState);
  // The value a field shows before its format switches; none when it has nothing to show.
  static std::optional<WordFieldValue> Value(const WordFieldInstruction& instruction, WordFieldContext& context);
  // Text with IsSearchable; none or "" is Empty.
  static WordFieldOutput Text(std::optional<std::string> text);

  // "?" one character, "*" any run; case-sensitive; the whole text must match.
  static bool WildcardMatch(std::string_view text, std::string_view pattern);
  // The text after skipping `words` words; the part between quotes when it is quoted.
  static std::string ButtonText(std::string_view text, int words, bool trimStart);
  static std::string ListNumberLabel(const WordFieldInstruction& instruction, std::int32_t number);
  static bool IsSymbolFont(std::string_view font);

  // The generated tables: TOC from the headings, INDEX from the XE entries, TOA from the TA entries.
  static WordFieldOutput TableOfContents(const WordFieldInstruction& instruction, WordFieldContext& context);
  static WordFieldOutput BuiltIndex(const WordFieldInstruction& instruction, WordFieldContext& context);
  static WordFieldOutput TableOfAuthorities(const WordFieldInstruction& instruction, WordFieldContext& context);

  static std::string StyleNotFound(std::string_view style);
  static std::string WordPicture(std::string_view pattern);
};

}  // namespace orv::viewer

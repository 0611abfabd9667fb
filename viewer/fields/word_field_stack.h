#pragma once
// The open fields of one rendering or scanning pass: collects instruction text, decides per field whether its
// stored result shows or a computed output replaces it, routes result text of nested fields into outer
// instructions, carries link markup, and is restored from the text form that index anchors keep.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "viewer/fields/word_field_context.h"
#include "viewer/fields/word_field_instruction.h"
#include "viewer/fields/word_field_sequence_counters.h"
#include "viewer/fields/word_field_value.h"

namespace orv::viewer {

enum class WordFieldRoute : std::uint8_t {
  Show = 0,         // the text is part of a shown result
  Instruction = 1,  // the text went into a field instruction
  Hidden = 2,       // the text belongs to a stored result that is hidden or replaced by a computed output
};

class WordFieldStack {
 public:
  struct Field {
    std::string Instruction;
    std::optional<WordFormFieldState> FormState;
    std::optional<std::string> Link;  // the reader's <a ...> open tag
    std::optional<WordFieldInstruction> Parsed;
    bool Separated = false;
    bool Dirty = false;
    bool Locked = false;
    bool PrivateResult = false;
    bool ResultReplaced = false;
    bool InsideInstruction = false;
  };

  // Without a context the stack makes one that holds only the invariant culture.
  explicit WordFieldStack(std::shared_ptr<WordFieldContext> context = nullptr);

  // Counting is on while set; the stacks of one pass may share one set.
  std::shared_ptr<WordFieldSequenceCounters> Counters;
  // Instruction text → link markup (an <a ...> open tag) or none.
  std::function<std::optional<std::string>(std::string_view instruction)> LinkResolver;

  WordFieldContext& Context() { return *context_; }
  const std::vector<Field>& Fields() const { return fields_; }
  std::vector<Field>& Fields() { return fields_; }
  // The newest open field, or null.
  Field* Innermost() { return fields_.empty() ? nullptr : &fields_.back(); }

  void Begin(bool dirty, bool locked, std::optional<WordFormFieldState> formState);
  void AppendInstruction(std::string_view text);
  // Where a run of field text belongs; text going into an instruction is appended there. With none it only
  // classifies.
  WordFieldRoute Route(std::optional<std::string_view> text);
  WordFieldOutput Separate();
  // The output and, for a field that had no separator, its link.
  std::pair<WordFieldOutput, std::optional<std::string>> End();
  // Every open field but the innermost is separated and none of them hides its result.
  bool OutputShows() const;
  std::optional<std::string> ActiveLink() const;
  std::optional<std::string> OuterActiveLink() const;
  std::optional<std::string> CurrentFieldLink() const;
  // Some field below the position is still in its instruction.
  bool IsInsideInstruction(std::size_t position) const;

  // Parts joined by U+0001: "C" + serialized counters, "I" + instruction of a field still in its instruction,
  // "S" + instruction of a separated field. None or "" leaves the stack empty.
  void Restore(std::optional<std::string_view> state);
  void SeparateRestored(std::size_t position);

 private:
  WordFieldOutput Finish(std::size_t position, bool atEnd);
  std::optional<std::string> LinkFrom(std::size_t count) const;

  std::shared_ptr<WordFieldContext> context_;
  std::vector<Field> fields_;  // outermost first
};

}  // namespace orv::viewer

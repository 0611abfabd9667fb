#pragma once
// The field state of an RTF reader: the field engine's stack of open fields with the parser group depth at which
// each began, so fields end when their groups close; and its text form, kept at every block start, from which a
// pass resumes with the right open fields and counters.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "viewer/fields/word_field_stack.h"

namespace orv::viewer {

class RtfFieldTracker {
 public:
  // `link_tag` turns a field instruction into its <a ...> open tag (or none; link fields by default);
  // `with_counters` gives the stack one
  // shared set of sequence counters.
  RtfFieldTracker(std::shared_ptr<WordFieldContext> context, bool with_counters,
                  std::function<std::optional<std::string>(std::string_view)> link_tag = nullptr);

  WordFieldStack& Stack() { return stack_; }
  const std::vector<std::int32_t>& Depths() const { return depths_; }
  WordFieldStack::Field* Innermost() { return stack_.Innermost(); }

  // Opens a field whose group is at `depth` (the index builder does this at \field).
  void Begin(std::int32_t depth);
  // \fldlock: the innermost field, while not separated, becomes locked.
  void Lock();
  // \fldpriv: the innermost field's result is private.
  void MarkPrivate();
  // A form field's state, attached to the innermost field while not separated.
  void Form(WordFormFieldState state);
  // \fldrslt: separates the innermost field; its output when output shows (else empty) and the field's link.
  std::pair<WordFieldOutput, std::optional<std::string>> ResultStart();
  // Ends every field whose group lay deeper than `new_depth`; an output that shows and that no enclosing
  // instruction takes goes to the receiver with its link.
  void GroupClosed(std::int32_t new_depth,
                   const std::function<void(const WordFieldOutput&, const std::optional<std::string>&)>& receiver);
  // True when no field is open or the text shows.
  bool Shows(std::u16string_view text);
  bool Shows(std::string_view utf8);

  // "depth:FLAGS:instruction" per open field, outermost first, then "C" + counters; joined by U+0001.
  std::string Serialize() const;
  // Malformed entries are skipped.
  void Restore(std::string_view text);

 private:
  WordFieldStack stack_;
  bool with_counters_;
  std::vector<std::int32_t> depths_;
};

}  // namespace orv::viewer

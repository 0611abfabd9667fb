#pragma once
// The field tracker of a search pass over DOCX text: one field stack per text-box level, so that a text box
// inside a field's result starts with no open field and leaves the field around it as it was. A field's computed
// or stored result is fed to the matcher when it shows; its instruction never is. The stacks of one pass share one
// set of sequence counters when the pass counts. Used under the document's lock.
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "viewer/core/word_document_search_matcher.h"
#include "viewer/fields/word_field_context.h"
#include "viewer/fields/word_field_sequence_counters.h"
#include "viewer/fields/word_field_stack.h"

namespace orv::viewer {

class DocxSearchFields {
 public:
  // A null context makes stacks with the invariant culture only.
  DocxSearchFields(std::shared_ptr<WordFieldContext> context, bool counting);

  // A stack over the context with these counters (none: no counting) and no link markup.
  std::unique_ptr<WordFieldStack> New(std::shared_ptr<WordFieldSequenceCounters> counters) const;
  // Drops the text-box levels and starts a new stack (fresh counters when counting) holding the open fields of
  // the state the index keeps for a block (none: no open field).
  void Restore(std::optional<std::string_view> state);
  // The innermost field reached its separator / its end: its output text is fed when it shows.
  void Separate(WordDocumentSearchMatcher& matcher);
  void End(WordDocumentSearchMatcher& matcher);
  // A w:txbxContent opened at depth / an element at depth closed (leaving the text box restores the outer stack).
  void EnterTextBox(int depth);
  void Closed(int depth);

  WordFieldStack& Stack() { return *current_; }
  bool Counting() const { return counting_; }

 private:
  std::shared_ptr<WordFieldContext> context_;
  bool counting_;
  std::unique_ptr<WordFieldStack> current_;
  std::vector<std::pair<std::unique_ptr<WordFieldStack>, int>> saved_;
};

}  // namespace orv::viewer

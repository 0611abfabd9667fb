/*
 * Tracks fields during a search and feeds their visible, searchable output to the matcher.
 * current_ is the stack in use, while saved_ holds the outer ones, each with the depth of the text
 * box that displaced it. EnterTextBox and Closed must therefore see the same depth for one box.
 */
#include "viewer/docx/docx_search_fields.h"

namespace orv::viewer {

DocxSearchFields::DocxSearchFields(std::shared_ptr<WordFieldContext> context, bool counting)
    : context_(std::move(context)), counting_(counting) {
  current_ = New(counting_ ? std::make_shared<WordFieldSequenceCounters>() : nullptr);
}

std::unique_ptr<WordFieldStack> DocxSearchFields::New(std::shared_ptr<WordFieldSequenceCounters> counters) const {
  auto stack = std::make_unique<WordFieldStack>(context_);
  stack->Counters = std::move(counters);
  return stack;
}

void DocxSearchFields::Restore(std::optional<std::string_view> state) {
  saved_.clear();
  current_ = New(counting_ ? std::make_shared<WordFieldSequenceCounters>() : nullptr);
  current_->Restore(state);
}

void DocxSearchFields::Separate(WordDocumentSearchMatcher& matcher) {
  const WordFieldOutput output = current_->Separate();
  if (output.Text && output.IsSearchable && current_->OutputShows()) matcher.Feed(std::string_view(*output.Text));
}

void DocxSearchFields::End(WordDocumentSearchMatcher& matcher) {
  const WordFieldOutput output = current_->End().first;
  // Route is asked after End() has run, so the answer comes from the stack as the ended field
  // leaves it.
  if (output.Text && output.IsSearchable && current_->Route(std::nullopt) == WordFieldRoute::Show) {
    matcher.Feed(std::string_view(*output.Text));
  }
}

void DocxSearchFields::EnterTextBox(int depth) {
  // Taken first, because current_ is null once it has been moved into saved_.
  std::shared_ptr<WordFieldSequenceCounters> counters = current_->Counters;
  saved_.emplace_back(std::move(current_), depth);
  current_ = New(std::move(counters));
}

void DocxSearchFields::Closed(int depth) {
  // Other elements close too; only the innermost saved depth restores a stack.
  if (saved_.empty() || saved_.back().second != depth) return;
  std::shared_ptr<WordFieldSequenceCounters> counters = current_->Counters;
  current_ = std::move(saved_.back().first);
  current_->Counters = std::move(counters);
  saved_.pop_back();
}

}  // namespace orv::viewer

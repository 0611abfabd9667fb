/*
 * Gives each distinct string its position in an append-only vector as id, with a hash map for the
 * way back from text to id. Intern and Find apply the same byte limit, so a stack that Intern
 * turned away for its size is answered with 0 by Find as well.
 */
#include "viewer/text/markup_stack_table.h"

#include <limits>

namespace orv::viewer {

MarkupStackTable::MarkupStackTable(std::int64_t text_limit) : strings_{std::string()}, text_limit_(text_limit) {
  ids_.emplace(std::string(), 0);
}

MarkupStackTable::MarkupStackTable(std::vector<std::string> strings, std::int64_t text_limit)
    : strings_(std::move(strings)), text_limit_(text_limit) {
  ids_.reserve(strings_.size());
  for (std::size_t i = 0; i < strings_.size(); ++i) {
    ids_.emplace(strings_[i], static_cast<std::int32_t>(i));  // the first of equal strings keeps its id
    // Loading does not test the limit: a table already over it still answers for its own strings
    // but takes no new ones.
    text_bytes_ += static_cast<std::int64_t>(strings_[i].size());
  }
}

std::int32_t MarkupStackTable::Intern(const std::string& stack) {
  const auto it = ids_.find(stack);
  if (it != ids_.end()) return it->second;
  // With a limit of 10 and 8 bytes held, a 2-byte stack is added and a 3-byte one gets 0.
  if (text_bytes_ + static_cast<std::int64_t>(stack.size()) > text_limit_ ||
      strings_.size() >= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    return 0;
  }
  const auto id = static_cast<std::int32_t>(strings_.size());
  strings_.push_back(stack);
  ids_.emplace(stack, id);
  text_bytes_ += static_cast<std::int64_t>(stack.size());
  return id;
}

std::optional<std::int32_t> MarkupStackTable::Find(const std::string& stack) const {
  const auto it = ids_.find(stack);
  if (it != ids_.end()) return it->second;
  // The pass's table only grew, so a stack it refused does not fit the final table either.
  if (text_bytes_ + static_cast<std::int64_t>(stack.size()) > text_limit_) return 0;
  return std::nullopt;
}

}  // namespace orv::viewer

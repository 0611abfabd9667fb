#pragma once
// The element stacks a markup scan has met: each distinct concatenation of open start tags once, numbered in the
// order met (0 is the empty stack). Shared by the index pass, the index and the span rescans. The text it holds
// is bounded: a stack met once the table holds 16 MiB of text gets id 0 and renders without inherited context,
// so that unique nested tags cannot grow it far beyond the document.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace orv::viewer {

class MarkupStackTable {
 public:
  static constexpr std::int64_t kDefaultTextLimit = 16 * 1024 * 1024;

  // Holds the empty stack as 0.
  explicit MarkupStackTable(std::int64_t text_limit = kDefaultTextLimit);
  // Over an index's strings (entry 0 the empty string).
  MarkupStackTable(std::vector<std::string> strings, std::int64_t text_limit = kDefaultTextLimit);

  // The id of the stack text, adding it when it is new and fits the limit; 0 when it does not fit.
  std::int32_t Intern(const std::string& stack);
  // The id of a known stack; 0 for an unknown one that the pass could not have added (it would not fit), none for
  // one it would have added (so the text is not the one the pass read).
  std::optional<std::int32_t> Find(const std::string& stack) const;

  const std::vector<std::string>& Strings() const { return strings_; }
  std::int64_t TextBytes() const { return text_bytes_; }

 private:
  std::vector<std::string> strings_;
  std::unordered_map<std::string, std::int32_t> ids_;
  std::int64_t text_bytes_ = 0;
  std::int64_t text_limit_;
};

}  // namespace orv::viewer

#pragma once
// The expanded query groups of one search turned into a term lookup: which groups a line word satisfies, looked up
// by the word's text without building a string. Immutable once built; shared by the threads of one search.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace orv::search {

class PreparedQueryGroups {
 public:
  struct PreparedTerm {
    std::vector<std::int32_t> Groups;  // ascending indices of the groups the term satisfies
    std::int32_t TermIndex = 0;        // position in TermList
  };

  // groups[i] holds the index terms that satisfy query group i.
  static std::shared_ptr<const PreparedQueryGroups> FromGroups(const std::vector<std::vector<std::u16string>>& groups);

  // Builds the final object from the terms in creation order, each with its ascending group list.
  static std::shared_ptr<const PreparedQueryGroups> Freeze(
      std::vector<std::pair<std::u16string, std::vector<std::int32_t>>> terms, std::int32_t group_count);

  // The entry of a term, or nullptr.
  const PreparedTerm* Find(std::u16string_view term) const {
    const auto it = terms_.find(term);
    return it == terms_.end() ? nullptr : &it->second;
  }

  const std::vector<std::u16string>& TermList() const { return term_list_; }
  std::int32_t GroupCount() const { return group_count_; }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::u16string_view s) const { return std::hash<std::u16string_view>{}(s); }
  };
  struct Equal {
    using is_transparent = void;
    bool operator()(std::u16string_view a, std::u16string_view b) const { return a == b; }
  };

  PreparedQueryGroups() = default;

  std::unordered_map<std::u16string, PreparedTerm, Hash, Equal> terms_;
  std::vector<std::u16string> term_list_;
  std::int32_t group_count_ = 0;
};

}  // namespace orv::search

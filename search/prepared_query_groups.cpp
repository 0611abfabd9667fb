/*
 * Inverts per-group term lists into one entry for each distinct term that names the groups it
 * satisfies. FromGroups collects the terms in the order they are first seen and hands them to
 * Freeze, which checks the group numbers, numbers the terms and returns the object as const.
 */
#include "search/prepared_query_groups.h"

#include <algorithm>
#include <stdexcept>

namespace orv::search {

std::shared_ptr<const PreparedQueryGroups> PreparedQueryGroups::FromGroups(
    const std::vector<std::vector<std::u16string>>& groups) {
  std::vector<std::pair<std::u16string, std::vector<std::int32_t>>> terms;
  std::unordered_map<std::u16string, std::size_t> slot_of;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const auto group = static_cast<std::int32_t>(g);
    for (const std::u16string& term : groups[g]) {
      // A known term gives back its old slot and the new value is ignored. Groups {a, b} and {b}
      // give a: [0] and b: [0, 1].
      auto [it, inserted] = slot_of.emplace(term, terms.size());
      if (inserted) terms.emplace_back(term, std::vector<std::int32_t>{});
      std::vector<std::int32_t>& list = terms[it->second].second;
      // Inserting at the lower bound keeps the list ascending and drops a term repeated within one
      // group.
      const auto pos = std::lower_bound(list.begin(), list.end(), group);
      if (pos == list.end() || *pos != group) list.insert(pos, group);
    }
  }
  return Freeze(std::move(terms), static_cast<std::int32_t>(groups.size()));
}

std::shared_ptr<const PreparedQueryGroups> PreparedQueryGroups::Freeze(
    std::vector<std::pair<std::u16string, std::vector<std::int32_t>>> terms, std::int32_t group_count) {
  std::shared_ptr<PreparedQueryGroups> prepared(new PreparedQueryGroups());
  prepared->group_count_ = group_count;
  prepared->terms_.reserve(terms.size());
  prepared->term_list_.reserve(terms.size());
  for (auto& [text, groups] : terms) {
    for (const std::int32_t g : groups) {
      if (g < 0 || g >= group_count) throw std::invalid_argument("Snippets: group index out of range");
    }
    const auto index = static_cast<std::int32_t>(prepared->term_list_.size());
    // A repeated text keeps its first entry and takes no index, so TermIndex stays equal to the
    // position in term_list_.
    const auto [it, inserted] = prepared->terms_.try_emplace(text, PreparedTerm{std::move(groups), index});
    if (inserted) prepared->term_list_.push_back(text);
  }
  return prepared;
}

}  // namespace orv::search

#pragma once
// One fetched hit line with what the snippet locator needs.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "search/prepared_query_groups.h"

namespace orv::search {

struct SearchResult {
  SearchResult() = default;
  // A group_count of 0 or less means the number of group_terms; absent group_terms are an empty list.
  SearchResult(std::int32_t line_id, std::string label, std::string content,
               std::shared_ptr<const std::vector<std::vector<std::u16string>>> group_terms, std::int32_t group_count,
               std::shared_ptr<const PreparedQueryGroups> prepared, std::int32_t book_id = 0,
               std::int32_t line_index = 0)
      : LineId(line_id),
        Label(std::move(label)),
        Content(std::move(content)),
        GroupTerms(group_terms != nullptr ? std::move(group_terms)
                                          : std::make_shared<const std::vector<std::vector<std::u16string>>>()),
        GroupCount(group_count > 0 ? group_count : static_cast<std::int32_t>(GroupTerms->size())),
        Prepared(std::move(prepared)),
        BookId(book_id),
        LineIndex(line_index) {}

  std::int32_t LineId = 0;
  std::string Label;    // a second text of the line; empty when fetched with its book placement
  std::string Content;  // the line's HTML (UTF-8)
  std::shared_ptr<const std::vector<std::vector<std::u16string>>> GroupTerms =
      std::make_shared<const std::vector<std::vector<std::u16string>>>();  // the expanded query groups
  std::int32_t GroupCount = 0;
  std::shared_ptr<const PreparedQueryGroups> Prepared;  // shared by the hits of one search, or prepared on demand
  std::int32_t BookId = 0;
  std::int32_t LineIndex = 0;

  // "[" line id "] " label.
  std::string ToString() const { return "[" + std::to_string(LineId) + "] " + Label; }
};

}  // namespace orv::search

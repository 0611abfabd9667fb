#pragma once
// Where the query's words stand in one hit line: the smallest window holding every group, its context, the order
// test and the occurrences to highlight.
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "search/prepared_query_groups.h"

namespace orv::search {

struct SnippetDescriptor {
  static constexpr std::int32_t kNoWindow = std::numeric_limits<std::int32_t>::max();

  // Consecutive triples (start, length, term index) in line order: start and length in UTF-16 units of the line's
  // HTML, the term index a position in Query->TermList(). A triple of start and length, not of start and end.
  std::vector<std::int32_t> Marks;
  std::shared_ptr<const PreparedQueryGroups> Query;
  std::int32_t Width = kNoWindow;  // End of the window's last token minus Start of its first
  std::int32_t Gap = kNoWindow;    // word-position slack of that window
  std::int32_t TokenCount = 0;     // tokens in the window after context expansion
  std::int32_t Start = 0;          // HTML index where the snippet window begins
  std::int32_t End = 0;            // HTML index where it ends (exclusive)
  bool Ordered = false;            // the groups occur in query order
  bool ClippedStart = false;       // text precedes the window
  bool ClippedEnd = false;         // text follows the window

  // A line without a window.
  static SnippetDescriptor Empty() { return SnippetDescriptor{}; }

  bool operator==(const SnippetDescriptor&) const = default;
};

}  // namespace orv::search

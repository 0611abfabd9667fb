#pragma once
// One ranked catalog hit: a table-of-contents entry or a book title. Only the first five members
// travel to clients (in this order); the rest are the ranking keys that the searches fill and sort by,
// and the user-space search uses the same record as the holder of a file's keys.
#include <cstdint>
#include <string>
#include <vector>

namespace orv::catalog {

struct CatalogTocHit {
  // Sent to clients.
  std::int32_t BookId = 0;
  std::int32_t LineIndex = 0;  // the line the entry points to, -1 when none
  std::string TocPath;         // the path below the book title ("" for a book-title hit)
  std::int32_t Level = 0;      // depth of the entry, 0 for a book title
  std::int64_t TreeOrder = 0;  // bits above 23 are the book's rank in the library tree

  // Kept by the search for ranking.
  std::string FullTocPath;               // the whole path, book title first
  std::vector<std::u16string> PathTokens;  // catalog tokens of FullTocPath
  std::vector<std::int32_t> CategoryAncestors;
  std::int32_t TocStructureId = 0;  // 0 for the regular table of contents
  std::int32_t TitleWordsFound = 0;
  std::int32_t TitleLengthGap = 0;
  std::int32_t MatchedCount = 0;
  std::int32_t FoundDistinct = 0;
  std::int32_t Span = 0;
  bool ExactMatch = false;
  bool InOrder = false;
  bool TitleCovered = false;
  bool LastSegmentCovered = false;
  bool LastSegmentBeyondTitle = false;
  bool CarriesQuotedKey = false;
  bool AllGroupsPresent = false;
  // Every query group is present in the title (file name) alone; catalog hits leave it false.
  bool AllTokensInTitle = false;
};

}  // namespace orv::catalog

#pragma once
// The two bookmark lookups behind FindBookmark: the table of a finished index, and the lookup over the growing
// lists of a running scan. Names compare ordinally and case-sensitively; the first occurrence of a name wins.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace orv::viewer {

// Hashes and compares names without building a string from a string_view.
struct BookmarkNameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
};
using BookmarkNameMap = std::unordered_map<std::string, std::int32_t, BookmarkNameHash, std::equal_to<>>;

// Immutable and cheap to copy (copies share the arrays); the name map is built on the first lookup, safely from
// any thread.
class WordDocumentBookmarkTable {
 public:
  // The empty table.
  WordDocumentBookmarkTable();
  // ArgumentError "Bookmark names and blocks differ in length." when the arrays differ in length.
  WordDocumentBookmarkTable(std::vector<std::string> names, std::vector<std::int32_t> blocks);

  // The shared empty table, for documents without bookmarks.
  static const WordDocumentBookmarkTable& Empty();

  std::optional<std::int32_t> BlockOf(std::string_view name) const;
  const std::vector<std::string>& Names() const;
  const std::vector<std::int32_t>& Blocks() const;

 private:
  struct Data;
  std::shared_ptr<Data> data_;
};

// Over the scanner's two lists (appended in document order; they must outlive the lookup). Used under the
// document's lock.
class WordDocumentBookmarkScanLookup {
 public:
  WordDocumentBookmarkScanLookup(const std::vector<std::string>& names, const std::vector<std::int32_t>& blocks);

  // Takes in the entries appended since the last call, then answers the name's block when it lies below limit (the
  // scan's known block count: a bookmark in a block still being scanned is not reported yet).
  std::optional<std::int32_t> Find(std::string_view name, std::int32_t limit);

 private:
  const std::vector<std::string>& names_;
  const std::vector<std::int32_t>& blocks_;
  BookmarkNameMap map_;
  std::size_t moved_ = 0;
};

}  // namespace orv::viewer

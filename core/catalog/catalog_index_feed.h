#pragma once
// What a catalog index build reads from the library: books, categories, first lines, the tree order,
// alternative structures, tables of contents streamed one group at a time, and the lines of the Bible
// books. One feed serves one build on one thread; the SQLite feed reads the seforim database and the
// in-memory feed serves tests and benchmarks.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/catalog/seforim_db_catalog_documents.h"

namespace orv::catalog {

struct CatalogFirstLine {
  std::int32_t LineId = 0;
  std::int32_t LineIndex = -1;  // -1 for NULL
};

class CatalogIndexFeed {
 public:
  virtual ~CatalogIndexFeed() = default;

  virtual std::vector<CatalogCategory> LoadCategories() = 0;
  virtual std::vector<CatalogBook> LoadBooks() = 0;
  virtual std::unordered_map<std::int32_t, CatalogFirstLine> LoadFirstLines() = 0;
  // Book id -> 0-based rank in the library tree.
  virtual std::unordered_map<std::int32_t, std::int32_t> LoadTreeOrder() = 0;
  virtual std::unordered_map<std::int32_t, CatalogAltStructure> LoadAltStructures() = 0;

  // One group per book (ascending book id, rows by entry id); the visitor returns false to stop early.
  virtual void StreamTocRowsByBook(const std::function<bool(TocGroup&)>& visit) = 0;
  // One group per alternative structure, with the duplicate flag set.
  virtual void StreamAltTocRowsByStructure(const std::function<bool(TocGroup&)>& visit) = 0;
  virtual std::vector<TocRow> LoadTocRowsForBook(std::int32_t book_id) = 0;
  // The book's lines in line order: (line index, decoded text).
  virtual void ForEachBookLine(std::int32_t book_id,
                               const std::function<void(std::int32_t, const std::u16string&)>& visit) = 0;
};

// Opens the feed of one build (the build closes it at its end, also on failure).
using CatalogIndexFeedFactory = std::function<std::unique_ptr<CatalogIndexFeed>()>;

}  // namespace orv::catalog

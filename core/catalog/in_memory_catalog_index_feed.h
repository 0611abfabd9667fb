#pragma once
// A catalog feed over plain vectors: the library of a test or a benchmark, without SQLite.
#include <map>

#include "core/catalog/catalog_index_feed.h"

namespace orv::catalog {

struct InMemoryCatalogLibrary {
  struct Line {
    std::int32_t BookId = 0;
    std::int32_t LineIndex = 0;
    std::u16string Content;
  };
  struct AltEntry {
    std::int32_t StructureId = 0;
    TocRow Row;  // BookId 0, DuplicatesRegular computed by the feed
  };

  std::vector<CatalogCategory> Categories;
  std::vector<CatalogBook> Books;                              // in library (orderIndex) order
  std::unordered_map<std::int32_t, std::int32_t> TreeOrder;    // book id -> rank
  std::vector<TocRow> TocRows;                                 // every book's entries, any order
  std::map<std::int32_t, CatalogAltStructure> AltStructures;   // id -> structure
  std::vector<AltEntry> AltEntries;
  std::vector<Line> Lines;
  // Called before each TOC group is handed out (tests pace a build with it).
  std::function<void(std::int32_t book_id)> BeforeTocGroup;
  // Called before a book's lines are handed out (the verse pass).
  std::function<void(std::int32_t book_id)> BeforeBookLines;
};

class InMemoryCatalogIndexFeed : public CatalogIndexFeed {
 public:
  explicit InMemoryCatalogIndexFeed(std::shared_ptr<const InMemoryCatalogLibrary> library);

  std::vector<CatalogCategory> LoadCategories() override;
  std::vector<CatalogBook> LoadBooks() override;
  std::unordered_map<std::int32_t, CatalogFirstLine> LoadFirstLines() override;
  std::unordered_map<std::int32_t, std::int32_t> LoadTreeOrder() override;
  std::unordered_map<std::int32_t, CatalogAltStructure> LoadAltStructures() override;
  void StreamTocRowsByBook(const std::function<bool(TocGroup&)>& visit) override;
  void StreamAltTocRowsByStructure(const std::function<bool(TocGroup&)>& visit) override;
  std::vector<TocRow> LoadTocRowsForBook(std::int32_t book_id) override;
  void ForEachBookLine(std::int32_t book_id,
                       const std::function<void(std::int32_t, const std::u16string&)>& visit) override;

  static CatalogIndexFeedFactory Factory(std::shared_ptr<const InMemoryCatalogLibrary> library);

 private:
  std::shared_ptr<const InMemoryCatalogLibrary> library_;
};

}  // namespace orv::catalog

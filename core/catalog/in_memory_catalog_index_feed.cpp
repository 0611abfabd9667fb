/*
 * Serves a catalog feed straight from the vectors of a shared, read-only library. The loading
 * calls return copies, while the streaming calls sort a copy of the rows and hand out one group at
 * a time, so the library may list its rows in any order. A visitor ends a stream by returning
 * false. The library's hooks run just before a regular group or a book's lines are handed out, on
 * the calling thread.
 */
#include "core/catalog/in_memory_catalog_index_feed.h"

#include <algorithm>

namespace orv::catalog {

InMemoryCatalogIndexFeed::InMemoryCatalogIndexFeed(std::shared_ptr<const InMemoryCatalogLibrary> library)
    : library_(std::move(library)) {}

std::vector<CatalogCategory> InMemoryCatalogIndexFeed::LoadCategories() { return library_->Categories; }

std::vector<CatalogBook> InMemoryCatalogIndexFeed::LoadBooks() { return library_->Books; }

std::unordered_map<std::int32_t, CatalogFirstLine> InMemoryCatalogIndexFeed::LoadFirstLines() {
  std::unordered_map<std::int32_t, CatalogFirstLine> first;
  for (const auto& l : library_->Lines) {
    // Lines may come in any order, so the smallest index per book wins: 5, 2, 9 gives 2. A book
    // without lines gets no entry.
    auto [it, inserted] = first.try_emplace(l.BookId, CatalogFirstLine{0, l.LineIndex});
    if (!inserted) it->second.LineIndex = std::min(it->second.LineIndex, l.LineIndex);
  }
  return first;
}

std::unordered_map<std::int32_t, std::int32_t> InMemoryCatalogIndexFeed::LoadTreeOrder() {
  return library_->TreeOrder;
}

std::unordered_map<std::int32_t, CatalogAltStructure> InMemoryCatalogIndexFeed::LoadAltStructures() {
  return {library_->AltStructures.begin(), library_->AltStructures.end()};
}

void InMemoryCatalogIndexFeed::StreamTocRowsByBook(const std::function<bool(TocGroup&)>& visit) {
  std::vector<TocRow> rows = library_->TocRows;
  // The grouping loop below needs the rows of one book side by side; within a book they ascend by
  // id.
  std::stable_sort(rows.begin(), rows.end(), [](const TocRow& a, const TocRow& b) {
    return a.BookId != b.BookId ? a.BookId < b.BookId : a.Id < b.Id;
  });
  std::size_t i = 0;
  while (i < rows.size()) {
    TocGroup group;
    group.BookId = rows[i].BookId;
    while (i < rows.size() && rows[i].BookId == group.BookId) group.Rows.push_back(rows[i++]);
    // Runs after the group is filled but before the visitor sees it, so a hook that blocks holds
    // the consumer at a known book.
    if (library_->BeforeTocGroup) library_->BeforeTocGroup(group.BookId);
    if (!visit(group)) return;
  }
}

void InMemoryCatalogIndexFeed::StreamAltTocRowsByStructure(const std::function<bool(TocGroup&)>& visit) {
  std::vector<InMemoryCatalogLibrary::AltEntry> entries = library_->AltEntries;
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return a.StructureId != b.StructureId ? a.StructureId < b.StructureId : a.Row.Id < b.Row.Id;
  });
  auto duplicates = [&](std::int32_t structure_id, const TocRow& alt) {
    auto s = library_->AltStructures.find(structure_id);
    if (s == library_->AltStructures.end()) return false;
    return std::any_of(library_->TocRows.begin(), library_->TocRows.end(), [&](const TocRow& r) {
      return r.BookId == s->second.BookId && r.Text == alt.Text && (alt.LineIndex < 0 || r.LineIndex == alt.LineIndex);
    });
  };
  std::size_t i = 0;
  while (i < entries.size()) {
    TocGroup group;
    group.StructureId = entries[i].StructureId;
    while (i < entries.size() && entries[i].StructureId == group.StructureId) {
      TocRow row = entries[i++].Row;
      // The group is identified by its structure, so a book id filled in by the library's author
      // is cleared; the duplicate test finds the book through the structure instead.
      row.BookId = 0;
      row.DuplicatesRegular = duplicates(group.StructureId, row);
      group.Rows.push_back(std::move(row));
    }
    if (!visit(group)) return;
  }
}

std::vector<TocRow> InMemoryCatalogIndexFeed::LoadTocRowsForBook(std::int32_t book_id) {
  std::vector<TocRow> rows;
  for (const auto& r : library_->TocRows)
    if (r.BookId == book_id) rows.push_back(r);
  // The same id order within a book as in StreamTocRowsByBook.
  std::stable_sort(rows.begin(), rows.end(), [](const TocRow& a, const TocRow& b) { return a.Id < b.Id; });
  return rows;
}

void InMemoryCatalogIndexFeed::ForEachBookLine(
    std::int32_t book_id, const std::function<void(std::int32_t, const std::u16string&)>& visit) {
  if (library_->BeforeBookLines) library_->BeforeBookLines(book_id);
  std::vector<const InMemoryCatalogLibrary::Line*> lines;
  for (const auto& l : library_->Lines)
    if (l.BookId == book_id) lines.push_back(&l);
  // The verse pass moves through the chapters in one direction, so lines must arrive in ascending
  // order whatever their order in the library.
  std::stable_sort(lines.begin(), lines.end(), [](auto* a, auto* b) { return a->LineIndex < b->LineIndex; });
  for (const auto* l : lines) visit(l->LineIndex, l->Content);
}

CatalogIndexFeedFactory InMemoryCatalogIndexFeed::Factory(std::shared_ptr<const InMemoryCatalogLibrary> library) {
  // The lambda holds a share of the library, and so does each feed it makes, so the library
  // outlives them.
  return [library] { return std::make_unique<InMemoryCatalogIndexFeed>(library); };
}

}  // namespace orv::catalog

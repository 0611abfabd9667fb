#pragma once
// What the catalog index holds, derived from library rows without touching the index library: the row
// records, one plain record per index document, and the rules that turn books, categories and tables
// of contents into documents (title roots, daf and amud entries, lineless entries, verses). The writer
// side turns each CatalogDocument into a Lucene document; everything here runs on the build thread.
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace orv::catalog {

class CatalogIndexFeed;

// One table-of-contents row; the passes below edit rows in place.
struct TocRow {
  std::u16string Text;          // "" for a NULL text
  std::int32_t Id = 0;
  std::int32_t BookId = 0;      // 0 for alternative rows
  std::int32_t LineIndex = -1;  // -1: no line
  bool DuplicatesRegular = false;
  bool HasParent = false;
  std::int32_t ParentId = 0;    // 0 without a parent

  friend bool operator==(const TocRow&, const TocRow&) = default;
};

struct TocGroup {
  std::vector<TocRow> Rows;
  std::int32_t BookId = 0;       // key of a book group
  std::int32_t StructureId = 0;  // key of an alternative-structure group
};

struct CatalogBook {
  std::u16string Title;
  std::optional<std::u16string> Authors;
  std::int32_t Id = 0;
  std::int32_t CategoryId = 0;  // 0 for NULL
};

struct CatalogCategory {
  std::u16string Title;
  std::int32_t Id = 0;
  bool HasParent = false;
  std::int32_t ParentId = 0;
};

struct CatalogAltStructure {
  std::u16string Title;
  std::u16string HeTitle;
  std::int32_t BookId = 0;
};

// The values of one index document; the Lucene field layout is the writer's business.
struct CatalogDocument {
  std::u16string FullTocPath;
  std::int32_t BookId = 0;
  std::int32_t LineIndex = -1;
  std::int32_t Level = 0;  // 0 only for a book document
  std::int64_t TreeOrder = 0;
  std::int32_t TitleLength = 0;  // UTF-16 units of the book title
  std::int32_t TocStructureId = 0;
  std::u16string CatalogPath;                 // "" gives no catalog path field
  std::optional<std::u16string> Authors;      // only when not blank
  std::vector<std::int32_t> CategoryAncestors;
  // Book documents only.
  std::u16string BookTitleJoined;
  std::int32_t BookTitleDistinctWords = 0;
};

// Receives the documents of a build in order (the index writer, or a list in tests).
class CatalogDocumentSink {
 public:
  virtual ~CatalogDocumentSink() = default;
  virtual void Add(const CatalogDocument& document) = 0;
};

// The tree-order key of every document: book rank << 24 | ordinal of the document within its book.
class CatalogTreeOrderKeys {
 public:
  static constexpr std::int32_t kUnrankedBook = 2147483647;

  CatalogTreeOrderKeys(const std::unordered_map<std::int32_t, std::int32_t>& ranks, std::size_t book_count);
  // The next key of the book (advances its ordinal).
  std::int64_t Next(std::int32_t book_id);

 private:
  const std::unordered_map<std::int32_t, std::int32_t>& ranks_;
  std::unordered_map<std::int32_t, std::int64_t> next_ordinal_;
};

class SeforimDbCatalogDocuments {
 public:
  SeforimDbCatalogDocuments() = delete;

  using CatalogPaths = std::unordered_map<std::int32_t, std::u16string>;
  using CategoryChains = std::unordered_map<std::int32_t, std::vector<std::int32_t>>;

  static CatalogDocument MakeDoc(const std::u16string& catalog_path, const std::optional<std::u16string>& authors,
                                 std::int32_t book_id, std::int32_t line_index, const std::u16string& path_text,
                                 std::int32_t title_length, std::int32_t level, std::int64_t tree_order,
                                 std::int32_t structure_id, const std::vector<std::int32_t>& category_chain);

  // Book id -> the titles of its category chain from the root down, joined with single spaces.
  static CatalogPaths ComputeCatalogPaths(const std::vector<CatalogCategory>& categories,
                                          const std::vector<CatalogBook>& books);
  // Book id -> its category id, the parent's, ... up to the root.
  static CategoryChains ComputeCategoryAncestors(const std::vector<CatalogCategory>& categories,
                                                 const std::vector<CatalogBook>& books);

  // Without the root rows that repeat the title; their children become roots.
  static std::vector<TocRow> StripTitleRoots(std::vector<TocRow> rows, std::u16string_view title,
                                             std::int32_t book_id);
  // «דף X.» / «דף X:» rows become a daf row «דף X» with amud children.
  static std::vector<TocRow> ExpandDafAmudim(std::vector<TocRow> rows);
  // A row without a line takes the line of its first child (in row order) that has one.
  static void ResolveLinelessParents(std::vector<TocRow>& rows);

  // The Hebrew letter value of the text; -1 when a character is not a Hebrew letter, 0 for "".
  static int Gematria(std::u16string_view text);
  static bool IsTanachBook(std::u16string_view title);

  // Adds the documents of one table of contents (structure 0 for the book's own); returns the count.
  static int IndexTocTree(CatalogDocumentSink& sink, const std::vector<TocRow>& group_rows, const CatalogBook& book,
                          CatalogTreeOrderKeys& keys, const std::u16string& catalog_path,
                          const std::vector<std::int32_t>& category_chain, std::int32_t structure_id);

  // Adds one document per verse marker of the Bible books; returns the count.
  static int IndexTanachVerses(CatalogDocumentSink& sink, CatalogIndexFeed& feed,
                               const std::vector<CatalogBook>& books, CatalogTreeOrderKeys& keys,
                               const CatalogPaths& catalog_paths, const CategoryChains& chains,
                               const std::stop_token& cancel);

  // The verse markers of one line's content, markup removed: (letters, position) left to right.
  static std::vector<std::u16string> VerseMarkers(std::u16string_view content);
};

}  // namespace orv::catalog

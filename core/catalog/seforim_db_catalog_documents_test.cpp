/*
 * Checks the rules that turn library rows into catalog documents, mostly by calling the static
 * functions directly on small hand-made rows. Row builds the contents rows, and ListSink keeps the
 * documents in the order they were added, so the tests can compare paths, levels, lines and keys
 * by position. The verse test alone goes through a feed, filled from an in-memory library. No
 * Lucene index is written, so the expected values describe documents before the writer maps them
 * to fields.
 */
#include "core/catalog/seforim_db_catalog_documents.h"

#include <gtest/gtest.h>

#include "base/utf.h"
#include "core/catalog/in_memory_catalog_index_feed.h"

namespace orv::catalog {
namespace {

using D = SeforimDbCatalogDocuments;

// Without a parent the row gets HasParent false and ParentId 0, the pair TocRow uses for a root.
// The book id is fixed at 7, so a test that needs another book must overwrite it afterwards.
TocRow Row(std::int32_t id, std::u16string text, std::optional<std::int32_t> parent = std::nullopt,
           std::int32_t line = -1) {
  TocRow r;
  r.Id = id;
  r.Text = std::move(text);
  r.BookId = 7;
  r.LineIndex = line;
  r.HasParent = parent.has_value();
  r.ParentId = parent.value_or(0);
  return r;
}

struct ListSink : CatalogDocumentSink {
  std::vector<CatalogDocument> docs;
  void Add(const CatalogDocument& d) override { docs.push_back(d); }
};

TEST(CatalogGematria, LetterValues) {
  const struct {
    std::u16string text;
    // The value is the plain sum of the letters: 400 + 300 + 80 + 4 = 784 for the first case.
    // Final forms count like their ordinary letters (20 and 90), and a digit or a space makes the
    // whole text -1.
    int value;
  } cases[] = {{u"תשפד", 784}, {u"ך", 20}, {u"כ", 20}, {u"1", -1}, {u"", 0}, {u"יא", 11}, {u"טו", 15},
               {u"ץ", 90},     {u"א ב", -1}, {u"ק", 100}};
  for (const auto& c : cases) EXPECT_EQ(D::Gematria(c.text), c.value) << base::Utf16ToUtf8(c.text);
}

TEST(CatalogDocuments, TitleRootIsRemovedAndItsChildrenBecomeRoots) {
  // Row 1 repeats the title and goes, so row 2 loses its parent and becomes a root. Row 3 hangs on
  // row 2, which stays, and keeps its parent.
  auto rows = D::StripTitleRoots({Row(1, u"שמות"), Row(2, u"פרק א", 1), Row(3, u"פסוק", 2)}, u"שמות", 7);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].Id, 2);
  EXPECT_FALSE(rows[0].HasParent);
  EXPECT_TRUE(rows[1].HasParent);
  // Nothing to strip: the same rows come back.
  auto kept = D::StripTitleRoots({Row(1, u"פרק א")}, u"שמות", 7);
  EXPECT_EQ(kept.size(), 1u);
}

TEST(CatalogDocuments, DafEntriesSplitIntoDafAndAmudim) {
  auto rows = D::ExpandDafAmudim({Row(1, u"פרק ראשון"), Row(2, u"דף ב.", 1, 10), Row(3, u"דף ב:", 1, 11),
                                  Row(4, u"דף ג:", 1, 12)});
  // Four rows become six: the chapter, daf ב with two amudim, and daf ג with one. The added daf
  // rows take ids counting up from -1073741824, away from the positive row ids used here, while an
  // amud keeps the id of the row it came from.
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[1].Text, u"דף ב");
  EXPECT_EQ(rows[1].Id, -1073741824);
  EXPECT_EQ(rows[1].LineIndex, 10);
  EXPECT_EQ(rows[2].Text, u"עמוד א");
  EXPECT_EQ(rows[2].ParentId, rows[1].Id);
  EXPECT_EQ(rows[3].Text, u"עמוד ב");
  EXPECT_EQ(rows[3].Id, 3);
  EXPECT_EQ(rows[4].Text, u"דף ג");  // a lone amud ב: the daf points at it
  EXPECT_EQ(rows[4].LineIndex, 12);
  EXPECT_EQ(rows[4].Id, -1073741823);
  EXPECT_EQ(rows[5].Text, u"עמוד ב");
  // An amud ב seen first, then its amud א: the daf moves to amud א.
  auto later = D::ExpandDafAmudim({Row(5, u"דף ד:", std::nullopt, 20), Row(6, u"דף ד.", std::nullopt, 19)});
  ASSERT_EQ(later.size(), 3u);
  EXPECT_EQ(later[0].LineIndex, 19);
}

TEST(CatalogDocuments, LinelessEntriesTakeTheirFirstChildsLine) {
  std::vector<TocRow> rows = {Row(1, u"חלק"), Row(2, u"פרק", 1), Row(3, u"סימן", 2, 30), Row(4, u"סימן", 2, 31),
                              Row(5, u"ריק")};
  D::ResolveLinelessParents(rows);
  EXPECT_EQ(rows[0].LineIndex, 30);
  EXPECT_EQ(rows[1].LineIndex, 30);
  EXPECT_EQ(rows[4].LineIndex, -1);
}

TEST(CatalogDocuments, CatalogPathsAndChainsSurviveMissingAndCyclicParents) {
  std::vector<CatalogCategory> cats = {{u"תנך", 1, false, 0},  {u"תורה", 2, true, 1}, {u"  ", 3, true, 2},
                                       {u"יתום", 4, true, 99}, {u"מעגל א", 8, true, 9}, {u"מעגל ב", 9, true, 8}};
  std::vector<CatalogBook> books = {{u"א", {}, 1, 3}, {u"ב", {}, 2, 4}, {u"ג", {}, 3, 8}, {u"ד", {}, 4, 77}};
  auto paths = D::ComputeCatalogPaths(cats, books);
  // The category with the blank title adds nothing to the path, yet its id 3 still stands first in
  // the chain below. The two paths that start with a space come from chains that never reach a
  // real root: one has a missing parent, the other a cycle.
  EXPECT_EQ(paths[1], u"תנך תורה");
  EXPECT_EQ(paths[2], u" יתום");
  EXPECT_EQ(paths[3], u" מעגל ב מעגל א");
  EXPECT_EQ(paths[4], u"");
  auto chains = D::ComputeCategoryAncestors(cats, books);
  EXPECT_EQ(chains[1], (std::vector<std::int32_t>{3, 2, 1}));
  EXPECT_EQ(chains[2], (std::vector<std::int32_t>{4}));
  // The walk from 8 goes to 9 and stops when 9 points back to 8, so each id is listed once.
  EXPECT_EQ(chains[3], (std::vector<std::int32_t>{8, 9}));
  EXPECT_TRUE(chains[4].empty());
}

TEST(CatalogDocuments, TocTreeDocumentsWithPathsLevelsAndKeys) {
  std::unordered_map<std::int32_t, std::int32_t> ranks = {{7, 3}};
  CatalogTreeOrderKeys keys(ranks, 1);
  CatalogBook book{u"ספר", std::u16string(u"מחבר"), 7, 1};
  ListSink sink;
  // This uses up ordinal 0 of book 7, which is why the first contents entry below has ordinal 1
  // and the fifth has 5.
  keys.Next(7);  // the book document
  // A cycle (10 <-> 11) in damaged data: the row whose parent is already on the walk becomes a top entry.
  std::vector<TocRow> rows = {Row(1, u"ספר"), Row(2, u"פרק א", 1, 5), Row(3, u"דף ב.", 2, 6), Row(10, u"x", 11),
                              Row(11, u"y", 10)};
  TocRow duplicate = Row(12, u"כפול");
  duplicate.DuplicatesRegular = true;
  rows.push_back(duplicate);
  // The title root is stripped, the daf row turns into a daf and an amud, and the row marked
  // DuplicatesRegular yields nothing. That leaves the chapter, daf, amud, x and y: five documents.
  EXPECT_EQ(D::IndexTocTree(sink, rows, book, keys, u"תנך", {1}, 0), 5);
  ASSERT_EQ(sink.docs.size(), 5u);
  EXPECT_EQ(sink.docs[0].FullTocPath, u"ספר / פרק א");
  EXPECT_EQ(sink.docs[0].Level, 1);
  EXPECT_EQ(sink.docs[0].TreeOrder, (std::int64_t{3} << 24) | 1);
  EXPECT_EQ(sink.docs[1].FullTocPath, u"ספר / פרק א / דף ב");
  EXPECT_EQ(sink.docs[2].FullTocPath, u"ספר / פרק א / דף ב / עמוד א");
  EXPECT_EQ(sink.docs[2].Level, 3);
  EXPECT_EQ(sink.docs[3].FullTocPath, u"ספר / y / x");
  EXPECT_EQ(sink.docs[4].FullTocPath, u"ספר / y");
  EXPECT_EQ(sink.docs[4].TreeOrder, (std::int64_t{3} << 24) | 5);
  EXPECT_EQ(sink.docs[4].TitleLength, 3);
}

TEST(CatalogDocuments, MakeDocKeepsBookFieldsOnlyForLevelZero) {
  auto book = D::MakeDoc(u"", std::u16string(u"   "), 5, -1, u"משנה ברורה משנה", 15, 0, 0, 0, {});
  EXPECT_FALSE(book.Authors.has_value());
  // Three words, one of them repeated, give 2 distinct words, and the author text of spaces is
  // dropped as blank. The entry at level 1 leaves the count at 0 although its path has words too.
  EXPECT_EQ(book.BookTitleDistinctWords, 2);
  EXPECT_EQ(book.BookTitleJoined, u"משנה ברורה משנה");
  auto entry = D::MakeDoc(u"הלכה", std::u16string(u"מחבר"), 5, 3, u"משנה ברורה / א", 10, 1, 1, 0, {});
  EXPECT_EQ(entry.BookTitleDistinctWords, 0);
  EXPECT_TRUE(entry.Authors.has_value());
  // Books missing from the tree order share the last rank, so their ordinals can collide.
  std::unordered_map<std::int32_t, std::int32_t> none;
  CatalogTreeOrderKeys keys(none, 2);
  EXPECT_EQ(keys.Next(1), keys.Next(2));
  EXPECT_EQ(keys.Next(1) >> 24, CatalogTreeOrderKeys::kUnrankedBook);
}

TEST(CatalogDocuments, VerseMarkers) {
  // The marker inside the title attribute disappears with its tag, while the one between the tags
  // is kept. The four-letter word in brackets and the empty brackets are not taken as markers.
  EXPECT_EQ(D::VerseMarkers(u"(א) שלום <b title=\"(ב)\">(ג)</b> (דהוא) (יא)()"),
            (std::vector<std::u16string>{u"א", u"ג", u"יא"}));
}

TEST(CatalogDocuments, VersesFollowChaptersAndExpectedNumbers) {
  auto library = std::make_shared<InMemoryCatalogLibrary>();
  library->Books = {{u"בראשית", {}, 1, 0}, {u"ספר אחר", {}, 2, 0}};
  library->TocRows = {Row(1, u"בראשית"), Row(2, u"פרק א", 1, 1), Row(3, u"פרק ב", 1, 3)};
  for (auto& r : library->TocRows) r.BookId = 1;
  library->Lines = {{1, 0, u"(א) לפני הפרק"}, {1, 1, u"(א) ראשון (ב) שני (ד) רביעי"},
                    {1, 2, u"(ג) שלישי <i title=\"(ד)\">ד</i>"}, {1, 3, u"(א) חדש"}, {2, 0, u"(א) לא מקרא"}};
  InMemoryCatalogIndexFeed feed(library);
  std::unordered_map<std::int32_t, std::int32_t> ranks;
  CatalogTreeOrderKeys keys(ranks, 2);
  ListSink sink;
  EXPECT_EQ(D::IndexTanachVerses(sink, feed, library->Books, keys, {}, {}, {}), 4);
  ASSERT_EQ(sink.docs.size(), 4u);
  EXPECT_EQ(sink.docs[0].FullTocPath, u"בראשית / פרק א / פסוק א");
  EXPECT_EQ(sink.docs[0].LineIndex, 1);
  EXPECT_EQ(sink.docs[0].Level, 2);
  EXPECT_EQ(sink.docs[1].FullTocPath, u"בראשית / פרק א / פסוק ב");
  EXPECT_EQ(sink.docs[2].FullTocPath, u"בראשית / פרק א / פסוק ג");
  EXPECT_EQ(sink.docs[2].LineIndex, 2);
  EXPECT_EQ(sink.docs[3].FullTocPath, u"בראשית / פרק ב / פסוק א");
}

}  // namespace
}  // namespace orv::catalog

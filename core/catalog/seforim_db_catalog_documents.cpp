/*
 * Builds the catalog documents from categories, books and table-of-contents rows. IndexTocTree
 * reshapes one table of contents, lets TocChains give each row its path and depth, and sends the
 * result of MakeDoc to the sink. IndexTanachVerses instead walks the lines of Bible books beside
 * their chapter rows and adds a document for each verse marker that comes in sequence. Both take
 * their sort keys from the CatalogTreeOrderKeys passed in, which counts per book, so the order of
 * calls decides the order of documents within a book. Category paths and ancestor chains are
 * computed beforehand, per book.
 */
#include "core/catalog/seforim_db_catalog_documents.h"

#include <algorithm>
#include <map>
#include <tuple>
#include <set>
#include <unordered_set>

#include "base/cancel.h"
#include "core/catalog/catalog_index_feed.h"
#include "core/catalog/seforim_db_catalog_text_normalizer.h"

namespace orv::catalog {
namespace {

using N = SeforimDbCatalogTextNormalizer;

// Ids for daf rows made by ExpandDafAmudim count up from here, which keeps them apart from
// non-negative row ids.
constexpr std::int32_t kFirstSyntheticDafId = -1073741824;

// Empty text counts as blank too.
bool IsBlank(std::u16string_view text) {
  return std::all_of(text.begin(), text.end(), [](char16_t c) { return N::IsWhiteSpace(c); });
}

// Gematria indexes its 27 values by the distance from alef, so these bounds must match that table.
bool IsBibleLetter(char16_t c) { return c >= u'\u05D0' && c <= u'\u05EA'; }

// Titles are matched exactly, spacing included. The transparent comparator lets a string view be
// looked up without building a string.
const std::set<std::u16string, std::less<>>& TanachBookNames() {
  static const std::set<std::u16string, std::less<>> names = {
      u"בראשית", u"שמות", u"ויקרא", u"במדבר", u"דברים", u"יהושע", u"שופטים", u"שמואל א", u"שמואל ב",
      u"מלכים א", u"מלכים ב", u"ישעיהו", u"ירמיהו", u"יחזקאל", u"הושע", u"יואל", u"עמוס", u"עובדיה",
      u"יונה", u"מיכה", u"נחום", u"חבקוק", u"צפניה", u"חגי", u"זכריה", u"מלאכי", u"תהילים", u"משלי",
      u"איוב", u"שיר השירים", u"רות", u"איכה", u"קהלת", u"אסתר", u"דניאל", u"עזרא", u"נחמיה",
      u"דברי הימים א", u"דברי הימים ב"};
  return names;
}

// The path and depth of every row of one table of contents, memoised by id. A parent that is not
// among the rows, or that is already on the walk (a cycle in damaged data), makes the row a top entry.
class TocChains {
 public:
  // Keeps a reference to the title and pointers into the rows, so both must outlive this object
  // and the vector must not be resized or reordered meanwhile.
  TocChains(const std::vector<TocRow>& rows, const std::u16string& title) : title_(title) {
    by_id_.reserve(rows.size());
    for (const auto& r : rows) by_id_[r.Id] = &r;
  }

  // The returned reference stays valid for the life of this object, since map nodes do not move on
  // a rehash; IndexTanachVerses relies on that when it holds one across many lines.
  const std::pair<std::u16string, int>& Of(const TocRow& row) {
    if (auto it = memo_.find(row.Id); it != memo_.end()) return it->second;
    // Walk up until a memoised ancestor, a top entry or a repeat.
    std::vector<const TocRow*> walk{&row};
    std::unordered_set<std::int32_t> on_walk{row.Id};
    const std::pair<std::u16string, int>* base = nullptr;
    for (;;) {
      const TocRow* cur = walk.back();
      if (!cur->HasParent) break;
      auto parent = by_id_.find(cur->ParentId);
      if (parent == by_id_.end() || on_walk.count(cur->ParentId)) break;
      if (auto m = memo_.find(cur->ParentId); m != memo_.end()) {
        base = &m->second;
        break;
      }
      walk.push_back(parent->second);
      on_walk.insert(cur->ParentId);
    }
    std::u16string path = base ? base->first : title_;
    int depth = base ? base->second : 0;
    const std::pair<std::u16string, int>* result = nullptr;
    // Goes from the topmost row down and stores each step, so siblings reuse their parent's
    // result. With title T and row B under A, A gets "T / A" at depth 1 and B gets "T / A / B" at
    // depth 2.
    for (auto it = walk.rbegin(); it != walk.rend(); ++it) {
      path += u" / ";
      path += (*it)->Text;
      ++depth;
      result = &memo_.insert_or_assign((*it)->Id, std::make_pair(path, depth)).first->second;
    }
    return *result;
  }

 private:
  const std::u16string& title_;
  std::unordered_map<std::int32_t, const TocRow*> by_id_;
  std::unordered_map<std::int32_t, std::pair<std::u16string, int>> memo_;
};

// Replaces every "<...>" by one space (a '<' without a closing '>' stays).
std::u16string StripMarkup(std::u16string_view content) {
  std::u16string out;
  out.reserve(content.size());
  std::size_t i = 0;
  while (i < content.size()) {
    if (content[i] == u'<') {
      // Taking out whole tags also keeps brackets inside their attributes from being read as verse
      // markers.
      auto close = content.find(u'>', i + 1);
      if (close != std::u16string_view::npos) {
        out.push_back(u' ');
        i = close + 1;
        continue;
      }
    }
    out.push_back(content[i++]);
  }
  return out;
}

}  // namespace

CatalogTreeOrderKeys::CatalogTreeOrderKeys(const std::unordered_map<std::int32_t, std::int32_t>& ranks,
                                           std::size_t book_count)
    : ranks_(ranks) {
  next_ordinal_.reserve(book_count);
}

// Sorting by the key puts books in rank order and a book's documents in the order they were
// requested. A book without a rank takes the kUnrankedBook rank.
std::int64_t CatalogTreeOrderKeys::Next(std::int32_t book_id) {
  auto rank_it = ranks_.find(book_id);
  const std::int64_t rank = rank_it == ranks_.end() ? kUnrankedBook : rank_it->second;
  std::int64_t& ordinal = next_ordinal_[book_id];
  // The rank sits above 24 bits of ordinal: the third document of the book with rank 3 gets 3 *
  // 16777216 + 2 = 50331650. The ordinal stays clear of the rank bits for the first 16777216
  // documents of a book.
  return (rank << 24) | ordinal++;
}

CatalogDocument SeforimDbCatalogDocuments::MakeDoc(const std::u16string& catalog_path,
                                                   const std::optional<std::u16string>& authors,
                                                   std::int32_t book_id, std::int32_t line_index,
                                                   const std::u16string& path_text, std::int32_t title_length,
                                                   std::int32_t level, std::int64_t tree_order,
                                                   std::int32_t structure_id,
                                                   const std::vector<std::int32_t>& category_chain) {
  CatalogDocument d;
  d.FullTocPath = path_text;
  d.BookId = book_id;
  d.LineIndex = line_index;
  d.Level = level;
  d.TreeOrder = tree_order;
  d.TitleLength = title_length;
  d.TocStructureId = structure_id;
  d.CatalogPath = catalog_path;
  // Blank authors are left unset, so the document looks the same as one whose book has none.
  if (authors && !IsBlank(*authors)) d.Authors = authors;
  d.CategoryAncestors = category_chain;
  // Level 0 is the book itself, where path_text is the bare title. Rows from IndexTocTree start at
  // depth 1 and leave the joined title and its word count unset.
  if (level == 0) {
    auto tokens = N::Tokenize(path_text);
    std::unordered_set<std::u16string> distinct;
    for (const auto& t : tokens) {
      if (!d.BookTitleJoined.empty()) d.BookTitleJoined += u' ';
      d.BookTitleJoined += t;
      distinct.insert(t);
    }
    // Counts repeated words once: a title of tokens A B A is joined as "A B A" with a count of 2.
    d.BookTitleDistinctWords = static_cast<std::int32_t>(distinct.size());
  }
  return d;
}

SeforimDbCatalogDocuments::CatalogPaths SeforimDbCatalogDocuments::ComputeCatalogPaths(
    const std::vector<CatalogCategory>& categories, const std::vector<CatalogBook>& books) {
  std::unordered_map<std::int32_t, const CatalogCategory*> by_id;
  for (const auto& c : categories) by_id[c.Id] = &c;
  std::unordered_map<std::int32_t, std::u16string> memo;

  // Iterative so that deep or cyclic parent links cannot exhaust the stack; a parent already on the
  // walk counts as absent (no category), like a parent id that is not among the categories.
  auto path_of = [&](std::int32_t start) -> std::u16string {
    if (auto m = memo.find(start); m != memo.end()) return m->second;
    // A book whose category is unknown gets an empty path.
    if (!by_id.count(start)) return u"";
    std::vector<const CatalogCategory*> walk;
    std::unordered_set<std::int32_t> on_walk;
    std::u16string base;
    bool base_known = false;  // false: the top of the walk starts the path
    std::int32_t id = start;
    for (;;) {
      auto it = by_id.find(id);
      if (it == by_id.end() || on_walk.count(id)) {
        base_known = true;  // absent parent: ""
        break;
      }
      if (auto m = memo.find(id); m != memo.end()) {
        base = m->second;
        base_known = true;
        break;
      }
      walk.push_back(it->second);
      on_walk.insert(id);
      // Leaves base_known false, which marks the last row of the walk as a true root.
      if (!it->second->HasParent) break;
      id = it->second->ParentId;
    }
    std::u16string path = base;
    for (auto it = walk.rbegin(); it != walk.rend(); ++it) {
      const CatalogCategory& c = **it;
      // With root A, a blank category below it and B below that, the paths are "A", "A" and "A B".
      // A walk that ended at a stored path or an absent parent has no root of its own, so its
      // topmost title is appended like the rest.
      if (!base_known && it == walk.rbegin()) {
        path = c.Title;  // a root contributes its title unchanged
      } else if (!IsBlank(c.Title)) {
        path += u' ';
        path += c.Title;
      }
      // Each category on the walk is stored, so later books in the same branch stop early.
      memo[c.Id] = path;
    }
    return path;
  };

  CatalogPaths result;
  result.reserve(books.size());
  for (const auto& b : books) result[b.Id] = path_of(b.CategoryId);
  return result;
}

// A chain starts with the book's own category and climbs to the root, so the nearest comes first.
// Books sharing a category share one computed chain, and an unknown category gives an empty one.
SeforimDbCatalogDocuments::CategoryChains SeforimDbCatalogDocuments::ComputeCategoryAncestors(
    const std::vector<CatalogCategory>& categories, const std::vector<CatalogBook>& books) {
  std::unordered_map<std::int32_t, std::pair<bool, std::int32_t>> parents;
  for (const auto& c : categories) parents[c.Id] = {c.HasParent, c.ParentId};
  std::unordered_map<std::int32_t, std::vector<std::int32_t>> memo;
  CategoryChains result;
  result.reserve(books.size());
  for (const auto& b : books) {
    auto m = memo.find(b.CategoryId);
    if (m == memo.end()) {
      std::vector<std::int32_t> chain;
      std::int32_t id = b.CategoryId;
      for (;;) {
        auto p = parents.find(id);
        // Ends at a missing parent or at an id already in the chain, so cyclic links cannot loop
        // forever.
        if (p == parents.end() || std::find(chain.begin(), chain.end(), id) != chain.end()) break;
        chain.push_back(id);
        if (!p->second.first) break;
        id = p->second.second;
      }
      m = memo.emplace(b.CategoryId, std::move(chain)).first;
    }
    result[b.Id] = m->second;
  }
  return result;
}

// Removes top rows that merely repeat the book title, which already begins each path, and lifts
// their direct children to the top.
std::vector<TocRow> SeforimDbCatalogDocuments::StripTitleRoots(std::vector<TocRow> rows, std::u16string_view title,
                                                               std::int32_t /*book_id*/) {
  if (title.empty() || rows.empty()) return rows;
  std::unordered_set<std::int32_t> removed;
  // The ids are gathered before any row changes, so a child lifted to the top stays even if it
  // repeats the title as well.
  for (const auto& r : rows)
    if (!r.HasParent && N::IsTitleRepeat(title, r.Text)) removed.insert(r.Id);
  if (removed.empty()) return rows;
  std::vector<TocRow> out;
  out.reserve(rows.size());
  for (auto& r : rows) {
    if (!r.HasParent && removed.count(r.Id)) continue;
    if (r.HasParent && removed.count(r.ParentId)) {
      r.HasParent = false;
      r.ParentId = 0;
    }
    out.push_back(std::move(r));
  }
  return out;
}

// Turns flat rows that name a daf and its side into two levels: one made-up daf row, with the
// original rows as amud entries beneath it. Other rows pass through unchanged and in order.
std::vector<TocRow> SeforimDbCatalogDocuments::ExpandDafAmudim(std::vector<TocRow> rows) {
  // The parent is part of the key, so the same daf text under two parents gives two daf rows.
  struct DafKey {
    std::u16string Rest;
    bool HasParent;
    std::int32_t ParentId;
    bool operator<(const DafKey& o) const {
      return std::tie(Rest, HasParent, ParentId) < std::tie(o.Rest, o.HasParent, o.ParentId);
    }
  };
  std::vector<TocRow> out;
  bool split_any = false;
  // Holds positions, not pointers, because out may reallocate as it grows.
  std::map<DafKey, std::size_t> dafs;  // key -> position in out
  std::int32_t next_id = kFirstSyntheticDafId;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    TocRow& row = rows[i];
    std::u16string rest;
    bool is_amud_b = false;
    if (!N::TryParseDafText(row.Text, rest, is_amud_b)) {
      if (split_any) out.push_back(std::move(row));
      continue;
    }
    if (!split_any) {
      split_any = true;
      out.reserve(rows.size() + 64);
      // Copying starts only at the first daf row. The rows before it are moved over here, after
      // which out holds the result and rows is partly emptied.
      for (std::size_t j = 0; j < i; ++j) out.push_back(std::move(rows[j]));
    }
    DafKey key{rest, row.HasParent, row.ParentId};
    auto found = dafs.find(key);
    if (found == dafs.end()) {
      TocRow daf;
      daf.Text = rest;
      daf.Id = next_id++;
      daf.HasParent = row.HasParent;
      daf.ParentId = row.ParentId;
      daf.BookId = row.BookId;
      daf.LineIndex = row.LineIndex;
      out.push_back(std::move(daf));
      found = dafs.emplace(std::move(key), out.size() - 1).first;
    }
    const std::int32_t daf_id = out[found->second].Id;
    if (!is_amud_b) out[found->second].LineIndex = row.LineIndex;
    TocRow amud;
    // The amud keeps the original id, so rows that had this one as parent still find it.
    amud.Id = row.Id;
    amud.Text = is_amud_b ? u"עמוד ב" : u"עמוד א";
    amud.HasParent = true;
    amud.ParentId = daf_id;
    amud.BookId = row.BookId;
    amud.LineIndex = row.LineIndex;
    amud.DuplicatesRegular = row.DuplicatesRegular;
    out.push_back(std::move(amud));
  }
  return split_any ? out : rows;
}

// Gives a row without a line the line of its first child. Going backwards means children are
// settled before their parent, provided they come after it in the list. For P(-1), C(-1, under P),
// G(7, under C), D(9, under P), D offers 9 to P, G gives C 7, and C then replaces the 9, so P ends
// at 7.
void SeforimDbCatalogDocuments::ResolveLinelessParents(std::vector<TocRow>& rows) {
  std::unordered_map<std::int32_t, std::int32_t> first_child_line;
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    if (it->LineIndex < 0)
      if (auto f = first_child_line.find(it->Id); f != first_child_line.end()) it->LineIndex = f->second;
    if (it->LineIndex >= 0 && it->HasParent) first_child_line[it->ParentId] = it->LineIndex;
  }
}

// Adds up letter values regardless of their order, so טו is 9 + 6 = 15. Any other character gives
// -1 and empty text gives 0; neither can equal an expected verse number, which starts at 1.
int SeforimDbCatalogDocuments::Gematria(std::u16string_view text) {
  static constexpr int kValues[] = {
      1,   2,   3,   4,   5,   6,   7,   8,   9,   10,  20, 20, 30, 40, 40, 50, 50, 60, 70, 80, 80, 90, 90,
      100, 200, 300, 400};  // א .. ת with the final forms in place
  int sum = 0;
  for (char16_t c : text) {
    if (!IsBibleLetter(c)) return -1;
    sum += kValues[c - u'\u05D0'];
  }
  return sum;
}

bool SeforimDbCatalogDocuments::IsTanachBook(std::u16string_view title) {
  return TanachBookNames().count(title) > 0;
}

int SeforimDbCatalogDocuments::IndexTocTree(CatalogDocumentSink& sink, const std::vector<TocRow>& group_rows,
                                            const CatalogBook& book, CatalogTreeOrderKeys& keys,
                                            const std::u16string& catalog_path,
                                            const std::vector<std::int32_t>& category_chain,
                                            std::int32_t structure_id) {
  // The daf rows must exist before lines are resolved, since a daf whose sides have no line may
  // itself need one from a later child. TocChains comes after all three steps because it points
  // into the finished rows.
  std::vector<TocRow> rows = ExpandDafAmudim(StripTitleRoots(group_rows, book.Title, book.Id));
  ResolveLinelessParents(rows);
  TocChains chains(rows, book.Title);
  const auto title_length = static_cast<std::int32_t>(book.Title.size());
  int added = 0;
  for (const auto& row : rows) {
    // A skipped duplicate uses up no sort key, but it is still known to chains, so its descendants
    // keep it in their paths.
    if (row.DuplicatesRegular) continue;
    const auto& [path, depth] = chains.Of(row);
    sink.Add(MakeDoc(catalog_path, book.Authors, book.Id, row.LineIndex, path, title_length, depth,
                     keys.Next(book.Id), structure_id, category_chain));
    ++added;
  }
  return added;
}

// Returns the letters of each bracket that holds one to three Hebrew letters and nothing else, in
// text order: "(א) ... (טו)" gives א and טו, while a four-letter word in brackets is passed over.
std::vector<std::u16string> SeforimDbCatalogDocuments::VerseMarkers(std::u16string_view content) {
  const std::u16string text = StripMarkup(content);
  std::vector<std::u16string> markers;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != u'(') continue;
    std::size_t n = 0;
    while (n < 3 && i + 1 + n < text.size() && IsBibleLetter(text[i + 1 + n])) ++n;
    if (n == 0 || i + 1 + n >= text.size() || text[i + 1 + n] != u')') continue;
    markers.emplace_back(text.substr(i + 1, n));
    // Lands on the closing bracket, and the loop's own step moves past it.
    i += n + 1;
  }
  return markers;
}

int SeforimDbCatalogDocuments::IndexTanachVerses(CatalogDocumentSink& sink, CatalogIndexFeed& feed,
                                                 const std::vector<CatalogBook>& books, CatalogTreeOrderKeys& keys,
                                                 const CatalogPaths& catalog_paths, const CategoryChains& chains,
                                                 const std::stop_token& cancel) {
  static const std::u16string kEmptyPath;
  static const std::vector<std::int32_t> kEmptyChain;
  int added = 0;
  for (const auto& book : books) {
    if (!IsTanachBook(book.Title)) continue;
    // Cancellation is checked between Bible books, not inside one.
    base::ThrowIfCancelled(cancel);
    auto path_it = catalog_paths.find(book.Id);
    const std::u16string& catalog_path = path_it == catalog_paths.end() ? kEmptyPath : path_it->second;
    auto chain_it = chains.find(book.Id);
    const std::vector<std::int32_t>& chain = chain_it == chains.end() ? kEmptyChain : chain_it->second;

    // Verses use the table of contents without the daf split or line resolution, so rows that have
    // no line of their own do not act as chapters, though they still appear in paths.
    const std::vector<TocRow> rows = StripTitleRoots(feed.LoadTocRowsForBook(book.Id), book.Title, book.Id);
    TocChains toc_chains(rows, book.Title);
    std::vector<const TocRow*> chapters;
    for (const auto& r : rows)
      if (r.LineIndex >= 0) chapters.push_back(&r);
    if (chapters.empty()) continue;
    // The line callback advances through chapters by line. Rows on the same line keep their feed
    // order, and the last of them becomes the current chapter.
    std::stable_sort(chapters.begin(), chapters.end(),
                     [](const TocRow* a, const TocRow* b) { return a->LineIndex < b->LineIndex; });

    const auto title_length = static_cast<std::int32_t>(book.Title.size());
    std::size_t next_chapter = 0;
    const std::pair<std::u16string, int>* current = nullptr;
    int expected = 0;
    feed.ForEachBookLine(book.Id, [&](std::int32_t line_index, const std::u16string& content) {
      while (next_chapter < chapters.size() && chapters[next_chapter]->LineIndex <= line_index) {
        current = &toc_chains.Of(*chapters[next_chapter++]);
        expected = 1;
      }
      // Text before the first chapter has no verses.
      if (!current) return;
      for (const auto& letters : VerseMarkers(content)) {
        // Only the next number in sequence counts as a verse, which filters out other bracketed
        // letters: while 3 is expected, (ז) is ignored and (ג) is accepted. A line may hold
        // several verses.
        if (Gematria(letters) != expected) continue;
        // The verse sits one level below its chapter and carries the letters as written in the
        // text. Its key continues the book's count from earlier calls on the same keys object.
        sink.Add(MakeDoc(catalog_path, book.Authors, book.Id, line_index, current->first + u" / פסוק " + letters,
                         title_length, current->second + 1, keys.Next(book.Id), 0, chain));
        ++expected;
        ++added;
      }
    });
  }
  return added;
}

}  // namespace orv::catalog

/*
 * Reads the lines of a SQLite book database for full-text work: in bulk as sequences stepped one
 * row at a time, by id in batches, and with the neighbouring lines that snippets need. It also
 * numbers lines by their place in result order. The sequences and the snippet reader turn stored
 * content into text through TextOf. Sequences borrow the corpus and its connection, so they have
 * to be finished with before Dispose or destruction. Reading in result order and computing
 * positions both start from BooksInResultOrder, so they share one order of books.
 */
#include "core/fulltext/seforim_db_fts_corpus.h"

#include <algorithm>
#include <map>
#include <unordered_set>

#include "base/cancel.h"
#include "core/library/seforim_db_book_tree_order.h"
#include "core/library/seforim_db_line_content_codec.h"
#include "core/library/seforim_db_sql_strings.h"
#include "core/library/sqlite_statement.h"

namespace orv::fulltext {

using library::SeforimDbSqlStrings;
using library::SqliteStatement;
using search::FtsDocument;
using search::FtsDocumentPlacement;
using search::FtsFetchedDocument;
using search::FtsPlacedDocument;
using search::FtsSequence;

namespace {

// Rows of one statement, (id, content) each, checking the token before each row becomes a line.
class StatementLines final : public FtsSequence<FtsDocument> {
 public:
  StatementLines(SeforimDbFtsCorpus& corpus, std::unique_ptr<SqliteStatement> statement, std::stop_token token)
      : corpus_(corpus), statement_(std::move(statement)), token_(std::move(token)) {}

  bool Next(FtsDocument& item) override {
    // The statement is dropped at its end, so later calls keep returning false instead of stepping
    // a finished statement.
    if (!statement_) return false;
    if (!statement_->Step()) {
      statement_.reset();
      return false;
    }
    // Cancellation takes effect between rows: the row just stepped to is discarded, and item keeps
    // its previous contents.
    base::ThrowIfCancelled(token_);
    item.LineId = statement_->IntOr0(0);
    item.Text = corpus_.TextOf(*statement_, 1);
    return true;
  }

 private:
  SeforimDbFtsCorpus& corpus_;
  std::unique_ptr<SqliteStatement> statement_;
  std::stop_token token_;
};

// Lines in result order: whole books before the skip point are passed over by their counts, the book holding it
// is entered with an SQL offset.
class ResultOrderLines final : public FtsSequence<FtsDocument> {
 public:
  ResultOrderLines(SeforimDbFtsCorpus& corpus, sqlite3* db, const library::SeforimDbSchema& schema, int64_t skip,
                   std::stop_token token)
      : corpus_(corpus), token_(std::move(token)), remaining_(skip) {
    // The book order and line counts are taken once here and stay fixed while the sequence is
    // read.
    auto [books, counts] = corpus.BooksInResultOrder();
    books_ = std::move(books);
    counts_ = std::move(counts);
    // One prepared statement serves all the books and is bound again for each.
    statement_ = std::make_unique<SqliteStatement>(db, SeforimDbSqlStrings::FtsReadBookLines(schema));
  }

  bool Next(FtsDocument& item) override {
    while (true) {
      if (in_book_) {
        if (statement_->Step()) {
          base::ThrowIfCancelled(token_);
          item.LineId = statement_->IntOr0(0);
          item.Text = corpus_.TextOf(*statement_, 1);
          return true;
        }
        in_book_ = false;
        // SQLite refuses new bindings on a statement that has been stepped and not reset, so this
        // must come before the next book is bound.
        statement_->Reset();
      }
      if (next_book_ >= books_.size()) {
        // From here on in_book_ stays false and next_book_ stays at the end, so further calls
        // return here without touching the released statement.
        statement_.reset();
        return false;
      }
      const int32_t book = books_[next_book_++];
      const int64_t n = counts_[book];
      // With counts 10, 5 and 8 and a skip of 12, the first book is passed over and leaves 2, the
      // second is entered at offset 2 and the third at 0. A skip equal to a book's count passes
      // over that whole book.
      if (remaining_ >= n) {
        remaining_ -= n;
        continue;
      }
      statement_->Bind("@b", book);
      statement_->Bind("@skip", remaining_);
      // Only the first book entered starts part way in; the later ones are read from offset 0.
      remaining_ = 0;
      in_book_ = true;
    }
  }

 private:
  SeforimDbFtsCorpus& corpus_;
  std::stop_token token_;
  int64_t remaining_;
  std::vector<int32_t> books_;
  std::unordered_map<int32_t, int64_t> counts_;
  std::unique_ptr<SqliteStatement> statement_;
  size_t next_book_ = 0;
  bool in_book_ = false;
};

// Fetches by id, at most 999 ids per run of one statement that takes the ids as a JSON list; the statement is
// kept prepared with the pooled connection, so that a search's batches and the next searches parse it no more.
// The statement reads the list's ids in turn: they are sorted and each kept once first, so that every line comes
// once and the reads go forward through the table.
template <class Item>
class ChunkedFetch final : public FtsSequence<Item> {
 public:
  using RowReader = void (*)(SeforimDbFtsCorpus&, const SqliteStatement&, Item&);

  ChunkedFetch(SeforimDbFtsCorpus& corpus, library::SqliteConnection& connection, std::string sql,
               std::vector<int32_t> ids, RowReader read_row)
      : corpus_(corpus), connection_(connection), sql_(std::move(sql)), ids_(std::move(ids)), read_row_(read_row) {
    std::sort(ids_.begin(), ids_.end());
    ids_.erase(std::unique(ids_.begin(), ids_.end()), ids_.end());
  }

  ~ChunkedFetch() override {
    // The statement stays with the connection, so it is reset, not destroyed. Left on a row by a
    // sequence abandoned midway, it would keep SQLite's read transaction open.
    if (current_) current_->Reset();
  }

  bool Next(Item& item) override {
    while (true) {
      if (current_ && current_->Step()) {
        read_row_(corpus_, *current_, item);
        return true;
      }
      // The next batch uses the same SQL, so the finished run is reset before the new list is
      // bound.
      if (current_) current_->Reset();
      current_ = nullptr;
      if (next_ >= ids_.size()) return false;
      // For 2500 distinct ids the batches hold 999, 999 and 502. A batch whose ids match no line
      // yields no row, and the loop moves on to the next.
      const size_t n = std::min<size_t>(SeforimDbFtsCorpus::kMaxIdsPerStatement, ids_.size() - next_);
      current_ = &connection_.Cached(sql_);
      current_->Bind(1, SeforimDbSqlStrings::IdList(ids_.data() + next_, n));
      next_ += n;
    }
  }

 private:
  SeforimDbFtsCorpus& corpus_;
  library::SqliteConnection& connection_;
  std::string sql_;
  std::vector<int32_t> ids_;
  // A plain function pointer, so the row readers cannot capture anything; that is why the corpus
  // is handed to them as an argument.
  RowReader read_row_;
  size_t next_ = 0;
  // Not owned; null before the first batch and after the last.
  SqliteStatement* current_ = nullptr;
};

}  // namespace

SeforimDbFtsCorpus::SeforimDbFtsCorpus(const std::string& db_path)
    : connection_(library::SqliteConnectionFactory::OpenCorpusRead(db_path, kConnectionPragmas)) {
  // Schema and codec are both worked out from the open connection, once, and reused by the reads
  // that follow.
  schema_ = library::SeforimDbSchema::ForDatabase(connection_.Get(), db_path);
  codec_ = library::SeforimDbLineContentCodec::Create(connection_.Get());
}

SeforimDbFtsCorpus::~SeforimDbFtsCorpus() { Dispose(); }

void SeforimDbFtsCorpus::Dispose() {
  // The codec was created on the connection, so it goes first. The destructor calls Dispose again
  // after an explicit call, so each step here has to bear being repeated.
  if (codec_) {
    codec_->Dispose();
    codec_.reset();
  }
  connection_.Close();
}

std::string SeforimDbFtsCorpus::TextOf(const SqliteStatement& row, int column) {
  // A NULL column, or one the codec gives no text for, becomes an empty string, so the line is
  // still delivered with its id. Needs the codec, so it must not be called after Dispose.
  if (row.IsNull(column)) return {};
  std::optional<std::string> text = codec_->DecodeColumn(row, column);
  return text ? std::move(*text) : std::string();
}

int64_t SeforimDbFtsCorpus::CountDocuments() {
  SqliteStatement count(connection_.Get(), "SELECT COUNT(*) FROM line");
  return count.Step() ? count.Int64(0) : 0;
}

std::unique_ptr<FtsSequence<FtsDocument>> SeforimDbFtsCorpus::ReadDocuments(int32_t limit, std::stop_token token) {
  // A limit of zero or less means no limit: the SQL is then requested without one, and @lim is not
  // bound. The flag passed here and the condition on the bind must stay the same.
  auto statement = std::make_unique<SqliteStatement>(connection_.Get(), SeforimDbSqlStrings::FtsReadLines(schema_, limit > 0));
  if (limit > 0) statement->Bind("@lim", limit);
  return std::make_unique<StatementLines>(*this, std::move(statement), std::move(token));
}

std::unique_ptr<FtsSequence<FtsDocument>> SeforimDbFtsCorpus::ReadDocumentsAfter(int32_t after_id, int32_t limit,
                                                                                 std::stop_token token) {
  auto statement =
      std::make_unique<SqliteStatement>(connection_.Get(), SeforimDbSqlStrings::FtsReadLinesAfter(schema_, limit > 0));
  statement->Bind("@after", after_id);
  if (limit > 0) statement->Bind("@lim", limit);
  return std::make_unique<StatementLines>(*this, std::move(statement), std::move(token));
}

std::unique_ptr<FtsSequence<FtsDocument>> SeforimDbFtsCorpus::ReadDocumentsInResultOrder(int64_t skip,
                                                                                         std::stop_token token) {
  // The sequence's constructor loads the book order and counts all lines by book, so that cost
  // falls on this call and not on the first Next.
  return std::make_unique<ResultOrderLines>(*this, connection_.Get(), schema_, skip, std::move(token));
}

std::unique_ptr<FtsSequence<FtsFetchedDocument>> SeforimDbFtsCorpus::FetchDocuments(std::vector<int32_t> ids) {
  // Results do not follow the caller's order, and ids without a line are simply absent, so callers
  // should match by LineId.
  return std::make_unique<ChunkedFetch<FtsFetchedDocument>>(
      *this, connection_, SeforimDbSqlStrings::FtsFetchLines(schema_), std::move(ids),
      [](SeforimDbFtsCorpus& corpus, const SqliteStatement& row, FtsFetchedDocument& item) {
        item.LineId = row.IntOr0(0);
        item.Text = corpus.TextOf(row, 1);
        // The caller may pass the same item for each row, so a label left from earlier use is
        // removed.
        item.Label.clear();
      });
}

std::unique_ptr<FtsSequence<FtsPlacedDocument>> SeforimDbFtsCorpus::FetchPlacedDocuments(std::vector<int32_t> ids) {
  return std::make_unique<ChunkedFetch<FtsPlacedDocument>>(
      *this, connection_, SeforimDbSqlStrings::FtsFetchPlacedLines(schema_), std::move(ids),
      [](SeforimDbFtsCorpus& corpus, const SqliteStatement& row, FtsPlacedDocument& item) {
        item.LineId = row.IntOr0(0);
        item.Text = corpus.TextOf(row, 1);
        // The braces fill the fields in declaration order, so columns 2 and 3 of the SQL must stay
        // book id, then line index.
        item.Placement = {row.IntOr0(2), row.IntOr0(3)};
      });
}

// Gives each book that has lines once, with its line count. Books with a rank in the tree come
// first, by rank, and the others follow by id.
std::pair<std::vector<int32_t>, std::unordered_map<int32_t, int64_t>> SeforimDbFtsCorpus::BooksInResultOrder() {
  const std::unordered_map<int32_t, int32_t> rank = library::SeforimDbBookTreeOrder::Load(connection_.Get());
  std::unordered_map<int32_t, int64_t> counts;
  std::vector<int32_t> books;
  {
    SqliteStatement select(connection_.Get(), "SELECT bookId, COUNT(*) FROM line GROUP BY bookId");
    while (select.Step()) {
      const int32_t book = select.IntOr0(0);
      // Adding here, together with the later removal of duplicates, keeps a book single even if
      // two groups read as the same id.
      counts[book] += select.Int64(1);
      books.push_back(book);
    }
  }
  std::sort(books.begin(), books.end());
  books.erase(std::unique(books.begin(), books.end()), books.end());
  // With ranks 7→0 and 3→1, books 3, 5, 7, 9 become 7, 3, 5, 9. The sort is stable, so books of
  // equal rank keep the id order set just above.
  std::stable_sort(books.begin(), books.end(), [&](int32_t a, int32_t b) {
    const auto ra = rank.find(a), rb = rank.find(b);
    const bool has_a = ra != rank.end(), has_b = rb != rank.end();
    if (has_a && has_b) return ra->second < rb->second;
    if (has_a != has_b) return has_a;
    return a < b;
  });
  return {std::move(books), std::move(counts)};
}

// Positions start at 1 and run on without gaps: books with 10 and 5 lines get {1, 10} and {11, 5}.
SeforimDbFtsCorpus::PositionRanges SeforimDbFtsCorpus::BookPositionRanges() {
  auto [books, counts] = BooksInResultOrder();
  PositionRanges ranges;
  int64_t position = 1;
  for (int32_t book : books) {
    const int64_t n = counts[book];
    ranges[book] = {position, n};
    position += n;
  }
  return ranges;
}

std::unordered_map<int32_t, FtsDocumentPlacement> SeforimDbFtsCorpus::FetchPlacements(const std::vector<int32_t>& ids) {
  std::unordered_map<int32_t, FtsDocumentPlacement> placements;
  if (ids.empty()) return placements;
  placements.reserve(ids.size());
  // Each id takes its own SQL parameter here, and SQLite limits how many a statement may have,
  // hence the batches. Unknown ids get no entry, and a repeated id just writes the same entry
  // again.
  for (size_t start = 0; start < ids.size(); start += kMaxIdsPerStatement) {
    const int n = static_cast<int>(std::min<size_t>(kMaxIdsPerStatement, ids.size() - start));
    SqliteStatement select(connection_.Get(), "SELECT l.id, l.bookId, l.lineIndex FROM line l WHERE l.id IN (" +
                                                  SeforimDbSqlStrings::PositionalPlaceholders(n) + ")");
    for (int i = 0; i < n; ++i) select.Bind(i + 1, ids[start + static_cast<size_t>(i)]);
    while (select.Step()) placements[select.IntOr0(0)] = {select.IntOr0(1), select.IntOr0(2)};
  }
  return placements;
}

// The position is the book's first position plus the number of its lines that come before this
// one: with a range starting at 11 and 4 earlier lines, 15. Gives no value for an unknown line or
// a book absent from the ranges.
std::optional<int64_t> SeforimDbFtsCorpus::PositionOfLine(int32_t line_id, const PositionRanges& ranges) {
  const auto placements = FetchPlacements({line_id});
  const auto placed = placements.find(line_id);
  if (placed == placements.end()) return std::nullopt;
  const auto range = ranges.find(placed->second.BookId);
  if (range == ranges.end()) return std::nullopt;
  // Lines sharing a lineIndex are ordered by id, so each line of a book gets a distinct offset.
  SqliteStatement count(connection_.Get(),
                        "SELECT COUNT(*) FROM line WHERE bookId = @b AND (lineIndex < @li OR (lineIndex = @li AND id < "
                        "@id))");
  count.Bind("@b", placed->second.BookId);
  count.Bind("@li", placed->second.LineIndex);
  count.Bind("@id", line_id);
  const int64_t offset = count.Step() ? count.Int64(0) : 0;
  // The ranges come from the caller and may have been computed before the table changed; an offset
  // beyond the count would land among the next book's positions.
  if (offset >= range->second.Count) return std::nullopt;
  return range->second.FirstPosition + offset;
}

// Lines named in short_line_ids also get the text around them, even when absent from line_ids; an
// id in both lists is fetched only with its context. Results come in the order the rows arrive,
// not in the order asked for.
std::vector<FtsSnippetText> SeforimDbFtsCorpus::FetchSnippetTexts(const std::vector<int32_t>& line_ids,
                                                                  const std::vector<int32_t>& short_line_ids) {
  const std::unordered_set<int32_t> short_set(short_line_ids.begin(), short_line_ids.end());
  std::vector<int32_t> plain;
  for (int32_t id : line_ids)
    if (!short_set.count(id)) plain.push_back(id);
  std::vector<int32_t> context;
  {
    std::unordered_set<int32_t> seen;
    for (int32_t id : short_line_ids)
      if (seen.insert(id).second) context.push_back(id);
  }

  struct Collected {
    bool HasText = false;
    std::string Text;
    // Keyed by signed offset, so walking the map gives reading order: -2 before -1, and 1 before
    // 2.
    std::map<int, std::string> Before;
    std::map<int, std::string> After;
  };
  std::vector<int32_t> order;  // ids in the order their own text was first stored
  std::unordered_map<int32_t, Collected> collected;

  size_t plain_next = 0, context_next = 0;
  while (plain_next < plain.size() || context_next < context.size()) {
    // Plain ids fill a statement first and short ones take the room left. If the limit were 4, 3
    // plain and 5 short ids would go as 3 plus 1, then 0 plus 4.
    const int plain_count = static_cast<int>(std::min<size_t>(kMaxSnippetIdsPerStatement, plain.size() - plain_next));
    const int context_count = static_cast<int>(
        std::min<size_t>(static_cast<size_t>(kMaxSnippetIdsPerStatement - plain_count), context.size() - context_next));
    SqliteStatement select(connection_.Get(),
                           SeforimDbSqlStrings::FtsFetchSnippetLines(schema_, plain_count, context_count));
    for (int i = 0; i < plain_count; ++i)
      select.Bind(("@p" + std::to_string(i)).c_str(), plain[plain_next + static_cast<size_t>(i)]);
    for (int i = 0; i < context_count; ++i)
      select.Bind(("@s" + std::to_string(i)).c_str(), context[context_next + static_cast<size_t>(i)]);
    if (context_count > 0) select.Bind("@radius", kSnippetRadius);
    plain_next += static_cast<size_t>(plain_count);
    context_next += static_cast<size_t>(context_count);

    while (select.Step()) {
      const int32_t id = select.IntOr0(0);
      const int offset = select.IntOr0(1);
      std::string text = TextOf(select, 2);
      // Offset 0 is the requested line itself, negative offsets are lines before it and positive
      // ones lines after. Its own text is stored even when empty, so the line still gives a
      // result.
      if (offset == 0) {
        auto& entry = collected[id];
        // HasText, not the presence of the entry, decides this, because a neighbour may already
        // have created the entry; it also keeps an id repeated in line_ids from being listed
        // twice.
        if (!entry.HasText) order.push_back(id);
        entry.HasText = true;
        entry.Text = std::move(text);
        continue;
      }
      // Empty neighbours are skipped so that join does not put doubled spaces between the
      // remaining texts.
      if (text.empty()) continue;
      // A neighbour may arrive before the line's own row; it becomes a result only once its own text is stored.
      auto& entry = collected[id];
      (offset < 0 ? entry.Before : entry.After)[offset] = std::move(text);
    }
  }

  // Lines whose own row never came (unknown ids) are left out even when neighbours were seen.
  std::vector<FtsSnippetText> result;
  result.reserve(order.size());
  auto join = [](const std::map<int, std::string>& parts) {
    std::string out;
    for (const auto& [offset, text] : parts) {
      if (!out.empty()) out += ' ';
      out += text;
    }
    return out;
  };
  for (int32_t id : order) {
    const Collected& entry = collected[id];
    result.push_back({id, entry.Text, join(entry.Before), join(entry.After)});
  }
  return result;
}

}  // namespace orv::fulltext

// Substring lookups over a term list: the FM-index and the trigram sidecar (posting intersection, then each
// candidate confirmed by LIKE in SQLite, as the wildcard expander does) against SQLite's own
// "term LIKE '%x%'" scan of the same table, in the same run. Prints per-query times and the ratios.
//
//   fts_sidecars_bench [term count, default 1000000] [queries, default 40]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/utf.h"
#include "search/fm_index.h"
#include "search/sqlite_connection.h"
#include "search/trigram_index.h"

namespace {

using namespace orv::search;
using Clock = std::chrono::steady_clock;

// Wall time on the steady clock, so a change of the system clock during the run can't distort a
// figure.
double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Draws random words until count distinct ones exist, then sorts them. Distinctness matters to
// main, which later puts a UNIQUE index on the term column, and the position in the returned order
// becomes the row id of each term.
std::vector<std::u16string> MakeTerms(size_t count, std::mt19937& rng) {
  // Hebrew letters with a skewed choice and lengths of 2..12, roughly like a library's vocabulary.
  std::u16string letters;
  // The range holds 27 code points: the 22 letters plus the five final forms.
  for (char16_t c = 0x05D0; c <= 0x05EA; ++c) letters.push_back(c);
  std::vector<double> weights;
  // The weights repeat in groups of nine: letters 0, 9 and 18 get 1, while letters 8, 17 and 26
  // get 1/9 and so turn up nine times less often.
  for (size_t i = 0; i < letters.size(); ++i) weights.push_back(1.0 / (1.0 + static_cast<double>(i % 9)));
  std::discrete_distribution<int> letter(weights.begin(), weights.end());
  // The position in this list is the length drawn. Lengths 0 and 1 have weight 0 and never occur;
  // the weights sum to 100, so a draw gives length 5 in 18% of cases.
  std::discrete_distribution<int> length({0, 0, 4, 10, 16, 18, 16, 12, 9, 6, 4, 3, 2});
  std::unordered_set<std::u16string> seen;
  std::vector<std::u16string> terms;
  while (terms.size() < count) {
    std::u16string t;
    for (int k = length(rng); k > 0; --k) t.push_back(letters[letter(rng)]);
    // insert copies t, so t is still whole when it is moved into terms. A repeated word is dropped
    // and the loop draws again, which thins out short words more than long ones.
    if (seen.insert(t).second) terms.push_back(std::move(t));
  }
  std::sort(terms.begin(), terms.end());
  return terms;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t term_count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000000;
  const int query_count = argc > 2 ? std::atoi(argv[2]) : 40;
  // The fixed seed gives the same terms and queries for the same arguments. The queries continue
  // this generator's sequence after the terms, so another term count also changes the queries.
  std::mt19937 rng(116);

  std::string pattern = (std::filesystem::temp_directory_path() / "orv-fts-bench-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so pattern holds the real directory name only
  // after this call.
  if (!::mkdtemp(pattern.data())) return 1;
  const std::filesystem::path dir = pattern;

  auto t0 = Clock::now();
  const std::vector<std::u16string> terms = MakeTerms(term_count, rng);
  std::vector<std::string> utf8;
  std::vector<int32_t> ids;
  for (size_t i = 0; i < terms.size(); ++i) {
    utf8.push_back(orv::base::Utf16ToUtf8(terms[i]));
    // Ids start at 1 to equal the rowids SQLite hands out when the same terms are inserted below
    // in the same order. Without that match the ids in the FM-index would not name rows of
    // term_index.
    ids.push_back(static_cast<int32_t>(i + 1));
  }
  std::printf("terms: %zu (generated in %.2f s)\n", terms.size(), Seconds(t0));

  t0 = Clock::now();
  SqliteConnection db(dir / "terms.db", SqliteConnection::Mode::ReadWriteCreate, "bench");
  // The database is thrown away at the end, so it needs neither a rollback journal nor syncing to
  // disk.
  db.Exec("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;"
          "CREATE TABLE term_index(term TEXT NOT NULL, count INTEGER NOT NULL DEFAULT 0)");
  // One transaction around all the inserts; otherwise every row would be a transaction of its own.
  db.Exec("BEGIN");
  {
    SqliteStatement insert(db, "INSERT INTO term_index(term) VALUES (?1)");
    for (const auto& t : utf8) {
      insert.BindText(1, t);
      insert.Step();
      insert.Reset();
    }
  }
  db.Exec("COMMIT");
  // Creating the index after the rows are in sorts the terms once instead of updating a tree on
  // each insert.
  db.Exec("CREATE UNIQUE INDEX idx_term ON term_index(term)");
  std::printf("sqlite table: %.2f s\n", Seconds(t0));
  t0 = Clock::now();
  FmIndex::Build(dir / "terms.fmi", terms, ids);
  std::printf("FM-index build: %.2f s, %.1f MB\n", Seconds(t0), std::filesystem::file_size(dir / "terms.fmi") / 1e6);
  t0 = Clock::now();
  // The builder is given the file's path, not the open connection, so the rows have to be
  // committed before this call.
  TrigramIndex::BuildFromDb(dir / "terms.db", dir / "terms.tgm");
  std::printf("trigram sidecar build: %.2f s, %.1f MB\n", Seconds(t0), std::filesystem::file_size(dir / "terms.tgm") / 1e6);

  t0 = Clock::now();
  FmIndex::Reader fm(dir / "terms.fmi");
  std::printf("FM-index open (maps the file and checks every section): %.1f ms\n", Seconds(t0) * 1e3);
  TrigramIndex::Reader trigrams(dir / "terms.tgm");
  std::vector<std::u16string> queries;
  while (static_cast<int>(queries.size()) < query_count) {
    const auto& t = terms[rng() % terms.size()];
    if (t.size() < 3) continue;
    // The length is 3 to 5 but never more than the term has. A term of 3 letters gives 3 + rng % 1
    // = 3, one of 4 gives 3 or 4, and from 5 letters on 3, 4 or 5 are possible. Since each query
    // is cut out of a stored term, it has at least one match.
    const size_t len = 3 + rng() % std::min<size_t>(3, t.size() - 2);
    queries.push_back(t.substr(rng() % (t.size() - len + 1), len));
  }

  SqliteStatement like(db, "SELECT rowid FROM term_index WHERE term LIKE ?1");
  SqliteStatement confirm(db, "SELECT 1 FROM term_index WHERE rowid = ?1 AND term LIKE ?2");
  double like_time = 0, fm_time = 0, tgm_time = 0;
  size_t like_hits = 0, fm_hits = 0, tgm_hits = 0;
  constexpr int kRepeat = 5;  // the fast paths repeat each query to lift them above timer noise
  for (const auto& q : queries) {
    const std::string like_pattern = "%" + orv::base::Utf16ToUtf8(q) + "%";
    auto start = Clock::now();
    like.BindText(1, like_pattern);
    while (like.Step()) ++like_hits;
    like.Reset();
    like_time += Seconds(start);

    start = Clock::now();
    for (int r = 0; r < kRepeat; ++r) {
      const auto rows = fm.FindRowIds(q, false);
      // Only the first repeat is counted, so that the total can be compared with that of LIKE,
      // which runs once per query.
      if (r == 0) fm_hits += rows.size();
    }
    fm_time += Seconds(start) / kRepeat;

    start = Clock::now();
    for (int r = 0; r < kRepeat; ++r) {
      std::vector<std::u16string> grams;
      std::unordered_set<std::u16string> seen;
      TrigramIndex::AddTrigrams(q, grams, seen);
      // Reading the first gram without a check relies on the queries having at least three
      // letters.
      std::vector<uint32_t> candidates = trigrams.Lookup(grams[0]);
      for (size_t k = 1; k < grams.size() && !candidates.empty(); ++k) {
        const auto more = trigrams.Lookup(grams[k]);
        std::vector<uint32_t> both;
        // set_intersection needs both lists in ascending order. The surrounding loop ends early
        // once no candidate is left.
        std::set_intersection(candidates.begin(), candidates.end(), more.begin(), more.end(), std::back_inserter(both));
        candidates.swap(both);
      }
      size_t confirmed = 0;
      // Holding every trigram does not prove a match: for the query abcd, a term such as abcxbcd
      // contains abc and bcd but not abcd. The LIKE on that one row sorts such candidates out.
      for (uint32_t id : candidates) {
        confirm.BindInt64(1, id);
        confirm.BindText(2, like_pattern);
        if (confirm.Step()) ++confirmed;
        confirm.Reset();
      }
      if (r == 0) tgm_hits += confirmed;
    }
    tgm_time += Seconds(start) / kRepeat;
  }
  const double n = static_cast<double>(queries.size());
  std::printf("queries: %zu substrings of 3-5 letters, %zu matching terms in all\n", queries.size(), like_hits);
  if (fm_hits != like_hits || tgm_hits != like_hits)
    std::printf("MISMATCH: LIKE %zu, FM-index %zu, trigram %zu\n", like_hits, fm_hits, tgm_hits);
  std::printf("SQLite LIKE '%%x%%': %10.1f us/query\n", like_time / n * 1e6);
  std::printf("FM-index:          %10.1f us/query   ratio LIKE/FM-index = %.1fx\n", fm_time / n * 1e6, like_time / fm_time);
  std::printf("trigram + confirm: %10.1f us/query   ratio LIKE/trigram  = %.1fx\n", tgm_time / n * 1e6, like_time / tgm_time);

  std::error_code ec;
  // The error_code form keeps a failed cleanup from throwing and hiding the result.
  std::filesystem::remove_all(dir, ec);
  // Exit code 2 means the three methods disagreed on the number of hits; 1 is used when the
  // temporary directory can't be made.
  return fm_hits == like_hits && tgm_hits == like_hits ? 0 : 2;
}

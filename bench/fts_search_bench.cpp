// fts_search_bench: full-text search latency over a generated library (1,000,000 lines by default) beside a plain
// FTS5 table (unicode61 tokenizer, the line text stored in the table) answering the same plain, phrase and prefix
// queries in the same run.
//
//   fts_search_bench [--lines N] [--queries Q] [--folder F] [--class NAME]
//
// Every search of ours goes through the index folder's search side, as the service's does: engines kept between
// searches while the folder is unchanged, the hit texts fetched from the library database; the reference keeps one
// connection and reads the text from its own table. Per query class it prints the
// median and 95th percentile of the time to all hits and to the first 256 hits, and for the shared classes the
// ratios ours / reference (lower is better; goals: plain and prefix at most 1, phrase at most 1.5, first 256 hits
// under 50 ms). The "open eng." column and the "open" ratio are the same searches, in a pass of their own, on one
// engine used directly, without the pool that lends it.
// With --folder the library and both indexes stay there and are reused by the next run.
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/plain_fts5_reference.h"
#include "core/fulltext/seforim_db_fts_corpus.h"
#include "core/library/sqlite_connection_factory.h"
#include "search/fts5_index.h"
#include "search/fts5_search_engine.h"
#include "search/fts5_seforim_index.h"
#include "search/fts5_seforim_index_search.h"
#include "search/fts_log.h"
#include "testing/seforim_db_builder.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using orv::search::Fts5SearchEngine;

constexpr int kLinesPerBook = 1000;
constexpr int kFirstHits = 256;

double Ms(Clock::time_point since) { return std::chrono::duration<double, std::milli>(Clock::now() - since).count(); }

// A Zipf-like vocabulary of Hebrew words of two to seven letters.
class Vocabulary {
 public:
  explicit Vocabulary(uint32_t seed) : rng_(seed) {
    static const char* letters[] = {"א", "ב", "ג", "ד", "ה", "ו", "ז", "ח", "ט", "י", "כ",
                                    "ל", "מ", "נ", "ס", "ע", "פ", "צ", "ק", "ר", "ש", "ת"};
    std::map<std::string, bool> seen;
    while (words_.size() < 60000) {
      const int length = 2 + static_cast<int>(rng_() % 6);
      std::string w;
      for (int i = 0; i < length; ++i) w += letters[rng_() % 22];
      if (seen.emplace(w, true).second) words_.push_back(w);
    }
    double total = 0;
    for (size_t r = 0; r < words_.size(); ++r) cumulative_.push_back(total += 1.0 / std::pow(double(r + 1), 1.05));
  }
  const std::string& Draw() {
    const double x = std::uniform_real_distribution<double>(0, cumulative_.back())(rng_);
    return words_[static_cast<size_t>(std::lower_bound(cumulative_.begin(), cumulative_.end(), x) - cumulative_.begin())];
  }
  const std::string& Rank(size_t r) const { return words_[std::min(r, words_.size() - 1)]; }

 private:
  std::mt19937 rng_;
  std::vector<std::string> words_;
  std::vector<double> cumulative_;
};

void Check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db));
}

void WriteLibrary(const fs::path& path, int64_t lines) {
  Vocabulary vocabulary(11);
  std::mt19937 rng(12);
  orv::testing::SeforimDbBuilder b;
  b.Categories.push_back({1, std::nullopt, "ספרייה", 0, 1});
  const int books = static_cast<int>(std::max<int64_t>(1, lines / kLinesPerBook));
  int32_t id = 1;
  for (int i = 0; i < books; ++i) {
    orv::testing::FixtureBook book;
    book.Id = i + 1;
    book.CategoryId = 1;
    book.Title = "ספר " + std::to_string(i + 1);
    book.OrderIndex = books - i;  // library order is not id order
    b.Books.push_back(book);
    for (int k = 0; k < kLinesPerBook; ++k) {
      orv::testing::FixtureLine line;
      line.Id = id++;
      line.BookId = i + 1;
      line.LineIndex = k;
      std::string text;
      const int words = 8 + static_cast<int>(rng() % 13);
      for (int w = 0; w < words; ++w) {
        if (w) text += ' ';
        text += vocabulary.Draw();
      }
      line.Content = std::move(text);
      b.Lines.push_back(std::move(line));
    }
  }
  b.Write(path);
}

struct Timing {
  double All = 0;
  double First = 0;  // to the first 256 hits (or all, when fewer)
  int64_t Hits = 0;
};

class Reference {
 public:
  explicit Reference(const fs::path& path) {
    Check(sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr), db_);
    Check(sqlite3_prepare_v2(db_, "SELECT rowid, content FROM lines WHERE lines MATCH ?1 ORDER BY rowid", -1, &select_,
                             nullptr),
          db_);
  }
  ~Reference() {
    sqlite3_finalize(select_);
    sqlite3_close(db_);
  }
  Timing Run(const std::string& match) {
    Timing t;
    const auto start = Clock::now();
    sqlite3_reset(select_);
    sqlite3_bind_text(select_, 1, match.data(), static_cast<int>(match.size()), SQLITE_TRANSIENT);
    size_t bytes = 0;
    while (true) {
      const int rc = sqlite3_step(select_);
      if (rc != SQLITE_ROW) {
        Check(rc, db_);
        break;
      }
      bytes += static_cast<size_t>(sqlite3_column_bytes(select_, 1));
      if (++t.Hits == kFirstHits) t.First = Ms(start);
    }
    t.All = Ms(start);
    if (t.Hits < kFirstHits) t.First = t.All;
    sink_ += bytes;
    return t;
  }
  size_t sink_ = 0;

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* select_ = nullptr;
};

Timing RunOurs(const orv::search::Fts5SeforimIndexSearch& index, const std::string& query) {
  Timing t;
  const auto start = Clock::now();
  auto hits = index.Search(query, {});
  orv::search::SearchResult hit;
  while (hits->Next(hit))
    if (++t.Hits == kFirstHits) t.First = Ms(start);
  t.All = Ms(start);
  if (t.Hits < kFirstHits) t.First = t.All;
  return t;
}

// The same search on an engine that stays open: the matching and fetching without the opening.
Timing RunWarm(Fts5SearchEngine& engine, const std::string& query) {
  Timing t;
  const auto start = Clock::now();
  auto hits = engine.Search(query, {});
  orv::search::SearchResult hit;
  while (hits->Next(hit))
    if (++t.Hits == kFirstHits) t.First = Ms(start);
  t.All = Ms(start);
  if (t.Hits < kFirstHits) t.First = t.All;
  return t;
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t i = static_cast<size_t>(std::ceil(p * static_cast<double>(v.size()))) - 1;
  return v[std::min(i, v.size() - 1)];
}

struct QueryClass {
  std::string Name;
  std::vector<std::string> Ours;
  std::vector<std::string> Reference;  // empty: no reference for this class
};

}  // namespace

int main(int argc, char** argv) {
  orv::library::SqliteConnectionFactory::ConfigureProcess();  // as the service starts
  int64_t lines = 1'000'000;
  int queries = 25;
  fs::path folder;
  std::string only;  // one class's name: only that class runs (for profiling)
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--lines") lines = std::atoll(argv[i + 1]);
    else if (arg == "--queries") queries = std::atoi(argv[i + 1]);
    else if (arg == "--folder") folder = argv[i + 1];
    else if (arg == "--class") only = argv[i + 1];
  }
  const bool own_folder = folder.empty();
  if (own_folder) folder = fs::temp_directory_path() / ("fts-search-bench-" + std::to_string(getpid()));
  fs::create_directories(folder);
  orv::search::FtsLog::SetFolder(folder);
  const fs::path library = folder / "library.db";
  const fs::path index = folder / "FtsIndex";
  const fs::path reference_db = folder / "plain.fts5.db";
  const std::string library_path = library.string();

  try {
    if (!fs::exists(library)) {
      std::printf("generating %lld lines...\n", static_cast<long long>(lines));
      std::fflush(stdout);
      WriteLibrary(library, lines);
    }
    if (!orv::search::Fts5Index::ReadBuildState(index).Complete) {
      std::printf("building our index...\n");
      std::fflush(stdout);
      orv::search::Fts5SeforimIndex build(
          index, [library_path] { return std::make_unique<orv::fulltext::SeforimDbFtsCorpus>(library_path); });
      build.BuildIndex(0, nullptr, nullptr, build.CountLines(), {}, false, nullptr);
    }
    if (!fs::exists(reference_db)) {
      std::printf("building the plain FTS5 table...\n");
      std::fflush(stdout);
      orv::bench::BuildPlainFts5(library_path, folder / "plain.tmp", true);
      fs::rename(folder / "plain.tmp", reference_db);
    }

    // Queries from the same vocabulary: frequent-enough words so that every query has hits to fetch.
    Vocabulary vocabulary(11);
    std::mt19937 rng(99);
    auto word = [&](size_t lo, size_t hi) { return vocabulary.Rank(lo + rng() % (hi - lo)); };
    auto prefix = [](const std::string& w, size_t letters) { return w.substr(0, std::min(w.size(), letters * 2)); };
    auto suffix = [](const std::string& w, size_t letters) {
      return w.size() > letters * 2 ? w.substr(w.size() - letters * 2) : w;
    };
    std::vector<QueryClass> classes = {{"plain"}, {"phrase"}, {"prefix"}, {"grammar %"}, {"ketiv ^"},
                                       {"suffix *xy"},    {"infix *xyz*"}, {"fuzzy ~1"}, {"optional ?"}};
    for (int q = 0; q < queries; ++q) {
      const std::string a = word(20, 400), b = word(5, 120);
      classes[0].Ours.push_back(a + " " + b);
      classes[0].Reference.push_back("\"" + a + "\" \"" + b + "\"");
      const std::string c = word(0, 40), d = word(0, 40);
      classes[1].Ours.push_back("\"" + c + " " + d + "\"");
      classes[1].Reference.push_back("\"" + c + " " + d + "\"");
      std::string p;
      do p = prefix(word(30, 3000), 3); while (p.size() < 6);
      classes[2].Ours.push_back(p + "*");
      classes[2].Reference.push_back("\"" + p + "\"*");
      classes[3].Ours.push_back("%" + word(50, 2000) + "%");
      classes[4].Ours.push_back("^" + word(50, 2000));
      classes[5].Ours.push_back("*" + suffix(word(50, 2000), 2));
      std::string infix;
      do infix = suffix(word(10, 3000), 3); while (infix.size() < 6);
      classes[6].Ours.push_back("*" + infix + "*");
      classes[7].Ours.push_back(word(100, 3000) + "~1");
      std::string o = word(100, 3000);
      if (o.size() >= 6) o.insert(4, "?");
      classes[8].Ours.push_back(o);
    }
    if (!only.empty())
      std::erase_if(classes, [&](const QueryClass& c) { return c.Name.rfind(only, 0) != 0; });

    Reference reference(reference_db);
    const orv::search::Fts5SeforimIndexSearch ours(
        index, [library_path] { return std::make_unique<orv::fulltext::SeforimDbFtsCorpus>(library_path); });
    Fts5SearchEngine warm(index,
                          [library_path] { return std::make_unique<orv::fulltext::SeforimDbFtsCorpus>(library_path); });
    // One untimed pass warms the page cache for both.
    for (const auto& c : classes) {
      for (const auto& q : c.Ours) RunOurs(ours, q);
      for (const auto& q : c.Reference) reference.Run(q);
    }

    std::printf("\n%lld lines, %d queries per class; milliseconds (median / p95)\n",
                static_cast<long long>(orv::search::Fts5Index::ReadBuildState(index).LinesDone), queries);
    std::printf("%-14s %8s %21s %21s %10s %21s %21s %7s %7s %7s\n", "class", "hits", "ours all", "ours first 256",
                "open eng.", "plain FTS5 all", "plain first 256", "ratio", "open", "r256");
    bool first_goal = true;
    for (const auto& c : classes) {
      std::vector<double> ours_all, ours_first, warm_all, ref_all, ref_first;
      int64_t hits = 0, ref_hits = 0;
      for (size_t q = 0; q < c.Ours.size(); ++q) {
        const Timing t = RunOurs(ours, c.Ours[q]);
        ours_all.push_back(t.All);
        ours_first.push_back(t.First);
        hits += t.Hits;
        if (!c.Reference.empty()) {
          const Timing r = reference.Run(c.Reference[q]);
          ref_all.push_back(r.All);
          ref_first.push_back(r.First);
          ref_hits += r.Hits;
        }
      }
      // In a pass of its own: run right after the same query, it would find that query's rows still in the CPU's
      // caches, which neither our search nor the reference's gets.
      for (const auto& q : c.Ours) warm_all.push_back(RunWarm(warm, q).All);
      first_goal = first_goal && Percentile(ours_first, 0.95) < 50;
      std::printf("%-14s %8lld %10.2f / %8.2f %10.2f / %8.2f %10.2f", c.Name.c_str(),
                  static_cast<long long>(hits / std::max<int64_t>(1, static_cast<int64_t>(c.Ours.size()))),
                  Percentile(ours_all, 0.5), Percentile(ours_all, 0.95), Percentile(ours_first, 0.5),
                  Percentile(ours_first, 0.95), Percentile(warm_all, 0.5));
      if (!c.Reference.empty()) {
        std::printf(" %10.2f / %8.2f %10.2f / %8.2f %7.3f %7.3f %7.3f", Percentile(ref_all, 0.5),
                    Percentile(ref_all, 0.95), Percentile(ref_first, 0.5), Percentile(ref_first, 0.95),
                    Percentile(ours_all, 0.5) / Percentile(ref_all, 0.5),
                    Percentile(warm_all, 0.5) / Percentile(ref_all, 0.5),
                    Percentile(ours_first, 0.5) / Percentile(ref_first, 0.5));
        if (ref_hits != hits) std::printf("  (hit counts differ: %lld vs %lld)", static_cast<long long>(hits),
                                          static_cast<long long>(ref_hits));
      }
      std::printf("\n");
    }
    std::printf("first 256 hits under 50 ms at p95 in every class: %s\n", first_goal ? "yes" : "no");
    std::printf("engines opened for our searches: %lld\n", static_cast<long long>(ours.Engines().OpenedCount()));

    // What every search pays before it matches: the engine's opening and the library connection of its fetch.
    std::vector<double> opens, corpus_opens;
    for (int i = 0; i < 25; ++i) {
      auto start = Clock::now();
      {
        Fts5SearchEngine engine(index, nullptr);
      }
      opens.push_back(Ms(start));
      start = Clock::now();
      { orv::fulltext::SeforimDbFtsCorpus corpus(library_path); }
      corpus_opens.push_back(Ms(start));
    }
    std::printf("engine open and close: %.2f ms median; library corpus open and close: %.2f ms median\n",
                Percentile(opens, 0.5), Percentile(corpus_opens, 0.5));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fts_search_bench: %s\n", e.what());
    if (own_folder) fs::remove_all(folder);
    return 1;
  }
  if (own_folder) fs::remove_all(folder);
  return 0;
}

// Catalog index: build time and TOC-search latency on a generated library (about 6,000 books and
// 1 million table-of-contents entries by default), beside a plain Boolean query of the same catalog
// tokens on the path field over the same index, in the same run. Prints the build figures, the median
// and 95th percentile of each search over a fixed query set (typed references of the kinds the
// catalog answers, and random entry paths, some with a typo), and the ratios. The two do not match the same
// entries: the TOC search also matches abbreviations, variants and, when its first pass finds fewer than 10
// entries, fuzzy terms (the typos), and keeps the best entries of each book and structure, at most 1,000; the plain
// query matches every entry whose path holds all the query's tokens as typed. So that both searches hand back as
// many entries, the plain query loads, for each query, as many of its top entries as the TOC search returns for it
// (at least one); the entries each returns and the plain query's matches are printed, once per query.
//
//   catalog_bench [books, default 6000] [entries per book, default 166] [random queries, default 200]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "base/utf.h"
#include "core/catalog/in_memory_catalog_index_feed.h"
#include "core/catalog/seforim_db_catalog_index.h"

namespace {

using namespace orv::catalog;
using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point since) { return std::chrono::duration<double, std::milli>(Clock::now() - since).count(); }

std::u16string Numeral(int n) {
  static const char16_t* hundreds[] = {u"", u"ק", u"ר", u"ש", u"ת", u"תק", u"תר", u"תש", u"תת", u"תתק"};
  static const char16_t* tens[] = {u"", u"י", u"כ", u"ל", u"מ", u"נ", u"ס", u"ע", u"פ", u"צ"};
  static const char16_t* units[] = {u"", u"א", u"ב", u"ג", u"ד", u"ה", u"ו", u"ז", u"ח", u"ט"};
  std::u16string out = hundreds[(n / 100) % 10];
  const int rest = n % 100;
  if (rest == 15) return out + u"טו";
  if (rest == 16) return out + u"טז";
  return out + tens[rest / 10] + units[rest % 10];
}

const std::vector<std::u16string>& Vocabulary() {
  static const std::vector<std::u16string> words = {
      u"ספר", u"חידושי", u"שאלות", u"תשובות", u"באור", u"פירוש", u"הלכות", u"דרשות", u"מאמרי", u"אגרות",
      u"לקוטי", u"תורת", u"אור", u"חיים", u"דעת", u"בינה", u"שערי", u"עין", u"מים", u"אמת", u"שלום",
      u"צדק", u"משפט", u"כהן", u"לוי", u"ישראל", u"יעקב", u"אברהם", u"משה", u"דוד", u"שלמה", u"אליהו",
      u"נחלת", u"פני", u"מגן", u"עטרת", u"זקנים", u"בני", u"יששכר", u"זבולון", u"חכמה", u"מוסר", u"יראה"};
  return words;
}

struct Generated {
  std::shared_ptr<InMemoryCatalogLibrary> Library;
  std::vector<std::string> RandomQueries;
};

Generated Generate(int books, int entries_per_book, int random_queries, std::mt19937& rng) {
  Generated g;
  g.Library = std::make_shared<InMemoryCatalogLibrary>();
  auto& lib = *g.Library;
  const auto& words = Vocabulary();
  std::uniform_int_distribution<std::size_t> word(0, words.size() - 1);
  lib.Categories.push_back({u"תנך", 1, false, 0});
  lib.Categories.push_back({u"תורה", 2, true, 1});
  lib.Categories.push_back({u"תלמוד בבלי", 3, false, 0});
  lib.Categories.push_back({u"הלכה", 4, false, 0});
  for (int c = 0; c < 200; ++c)
    lib.Categories.push_back({words[word(rng)] + u" " + words[word(rng)], 10 + c, true, 1 + (c % 3) * 2 + (c % 2)});

  // The books the fixed queries name, then generated ones.
  lib.Books.push_back({u"בראשית", std::nullopt, 1, 2});
  lib.Books.push_back({u"בבא קמא", std::nullopt, 2, 3});
  lib.Books.push_back({u"שולחן ערוך", std::u16string(u"יוסף קארו"), 3, 4});
  lib.Books.push_back({u"משנה ברורה", std::u16string(u"ישראל מאיר הכהן"), 4, 4});
  lib.Books.push_back({u"מסורת השס", std::nullopt, 5, 3});
  for (int b = 6; b <= books; ++b)
    lib.Books.push_back({words[word(rng)] + u" " + words[word(rng)] + u" " + Numeral(b % 400 + 1),
                         std::u16string(u"רבי ") + words[word(rng)], b, 10 + b % 200});
  for (const auto& b : lib.Books) lib.TreeOrder[b.Id] = b.Id - 1;

  std::int32_t next_id = 1;
  std::vector<std::pair<std::int32_t, std::u16string>> paths;  // (book, "title entry entry")
  for (const auto& b : lib.Books) {
    // Parts of sections of paragraphs: «חלק א» / «סימן יב» / «סעיף ג».
    int left = entries_per_book;
    for (int part = 1; left > 0; ++part) {
      const std::int32_t part_id = next_id++;
      lib.TocRows.push_back({u"חלק " + Numeral(part), part_id, b.Id, -1, false, false, 0});
      --left;
      for (int siman = 1; siman <= 12 && left > 0; ++siman) {
        const std::int32_t siman_id = next_id++;
        const std::u16string siman_text = (b.Id == 2 ? u"דף " + Numeral(siman + 1) + u"." : u"סימן " + Numeral(siman));
        lib.TocRows.push_back({siman_text, siman_id, b.Id, siman * 10, false, true, part_id});
        --left;
        for (int seif = 1; seif <= 12 && left > 0; ++seif, --left) {
          lib.TocRows.push_back({u"סעיף " + Numeral(seif), next_id++, b.Id, siman * 10 + seif, false, true, siman_id});
          if (std::uniform_int_distribution<int>(0, 400)(rng) == 0)
            paths.emplace_back(b.Id, b.Title + u" " + siman_text + u" סעיף " + Numeral(seif));
        }
      }
    }
  }
  // Verses for the Bible book.
  for (int i = 0; i < 30; ++i) lib.Lines.push_back({1, 10 + i, u"(" + Numeral(i % 12 + 1) + u") פסוק"});

  std::shuffle(paths.begin(), paths.end(), rng);
  for (int i = 0; i < random_queries && i < static_cast<int>(paths.size()); ++i) {
    std::u16string q = paths[static_cast<std::size_t>(i)].second;
    if (i % 3 == 0 && q.size() > 4) {  // a typo: one letter replaced
      const std::size_t at = std::uniform_int_distribution<std::size_t>(1, 3)(rng);
      if (q[at] != u' ') q[at] = u'ק';
    }
    g.RandomQueries.push_back(orv::base::Utf16ToUtf8(q));
  }
  return g;
}

struct Latency {
  double Median = 0, P95 = 0;
};

Latency Measure(const std::vector<std::string>& queries, int rounds, const std::function<void(const std::string&)>& run) {
  std::vector<double> times;
  for (const auto& q : queries) run(q);  // warm the caches once
  for (int r = 0; r < rounds; ++r)
    for (const auto& q : queries) {
      const auto t = Clock::now();
      run(q);
      times.push_back(Ms(t));
    }
  std::sort(times.begin(), times.end());
  return {times[times.size() / 2], times[std::min(times.size() - 1, times.size() * 95 / 100)]};
}

}  // namespace

int main(int argc, char** argv) {
  ::setenv("LC_ALL", "C.UTF-8", 1);
  const int books = argc > 1 ? std::atoi(argv[1]) : 6000;
  const int per_book = argc > 2 ? std::atoi(argv[2]) : 166;
  const int random_queries = argc > 3 ? std::atoi(argv[3]) : 200;
  std::mt19937 rng(2026);

  std::string pattern = (std::filesystem::temp_directory_path() / "orv-catalog-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return 1;
  const std::filesystem::path dir = pattern;

  auto t0 = Clock::now();
  Generated g = Generate(books, per_book, random_queries, rng);
  std::printf("generated %zu books, %zu entries in %.0f ms\n", g.Library->Books.size(), g.Library->TocRows.size(),
              Ms(t0));

  SeforimDbCatalogIndex::WarmUp();
  SeforimDbCatalogIndex index((dir / "CatalogTocIndex").string(), "", InMemoryCatalogIndexFeed::Factory(g.Library));
  t0 = Clock::now();
  const int documents = index.BuildAndSwitch("bench", nullptr, {});
  const double build_ms = Ms(t0);
  std::printf("build: %d documents in %.1f s (%.0f documents/s)\n", documents, build_ms / 1000,
              documents / (build_ms / 1000));

  int segment_files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir / "CatalogTocIndex"))
    if (e.path().extension() == ".cfs" || e.path().extension() == ".fdt") ++segment_files;
  std::printf("index: %d segments\n", segment_files);

  const std::vector<std::string> fixed = {"בראשית פרק א", "ב״ק דף ב.",          "בבא קמא דף ג:",
                                          "שו״ע סימן א סעיף ב", "משנה ברורה סימן ג", "מסורת השס",
                                          "שולחן ערוך חלק א סימן יב", "הלכות שבת", "חידושי תורת חיים סימן ה"};
  std::vector<std::string> queries = fixed;
  queries.insert(queries.end(), g.RandomQueries.begin(), g.RandomQueries.end());

  // What the TOC search returns for each query, which the plain query then loads as many of.
  std::map<std::string, int> returned;
  for (const auto& q : queries) returned[q] = static_cast<int>(index.Search(q, std::nullopt, {}).size());
  std::size_t hits = 0;
  const Latency ours = Measure(queries, 3, [&](const std::string& q) { hits += index.Search(q, std::nullopt, {}).size(); });
  std::size_t reference_hits = 0;
  const Latency plain = Measure(queries, 3, [&](const std::string& q) {
    reference_hits += index.ReferenceBooleanSearch(q, returned[q]);
  });
  const Latency titles = Measure(fixed, 3, [&](const std::string& q) { hits += index.SearchTitles(q).size(); });

  std::printf("queries: %zu (%zu fixed, %zu random paths, a third with a typo)\n", queries.size(), fixed.size(),
              g.RandomQueries.size());
  std::printf("TOC search:        median %.2f ms, p95 %.2f ms\n", ours.Median, ours.P95);
  std::printf("plain BooleanQuery: median %.2f ms, p95 %.2f ms\n", plain.Median, plain.P95);
  std::printf("title search:      median %.2f ms, p95 %.2f ms\n", titles.Median, titles.P95);
  std::printf("ratio TOC search / plain BooleanQuery: median %.2f, p95 %.2f\n", ours.Median / plain.Median,
              ours.P95 / plain.P95);
  std::printf("goal: median under 10 ms: %s\n", ours.Median < 10 ? "met" : "not met");
  // What each side hands back, once per query (the timed rounds above repeat them).
  std::size_t our_entries = 0, our_answered = 0, plain_entries = 0, plain_loaded = 0, plain_answered = 0;
  for (const auto& q : queries) {
    const std::size_t found = index.Search(q, std::nullopt, {}).size();
    int loaded = 0;
    const auto matched = static_cast<std::size_t>(index.ReferenceBooleanSearch(q, returned[q], &loaded));
    our_entries += found;
    our_answered += found > 0;
    plain_entries += matched;
    plain_loaded += static_cast<std::size_t>(loaded);
    plain_answered += matched > 0;
  }
  std::printf("entries over the %zu queries: TOC search %zu returned, %zu queries answered; plain BooleanQuery %zu "
              "returned (of %zu matches), %zu queries answered\n",
              queries.size(), our_entries, our_answered, plain_loaded, plain_entries, plain_answered);
  std::printf("(not the same matches: the TOC search adds abbreviations, variants and fuzzy terms, then keeps the best "
              "entries per book and structure, at most 1,000; the plain query matches every entry holding all the "
              "tokens as typed, and loads as many of its best as the TOC search returned for the query, or one)\n");

  index.Dispose();
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return 0;
}

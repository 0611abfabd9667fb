// The viewer core's two hot loops against outside references over the same generated text, in one run:
// - the search matcher's FeedUtf8 (case folded) over about 50 MB of pointed Hebrew and Latin text, against ICU's
//   collation-based string search at primary strength (which also ignores case and combining marks) over the same
//   text; rate in UTF-8 bytes per second (goal: at least 3 times ICU's);
// - WordHtmlColor::ThemeAwareMarkup over generated block HTML, against libxml2's HTML parser reading the same
//   blocks; rate in bytes per second (goal: at least twice libxml2's).
#include <libxml/HTMLparser.h>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/usearch.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/utf.h"
#include "bench/bench_ratio.h"
#include "viewer/core/word_document_search_matcher.h"
#include "viewer/html/word_html_color.h"

namespace {

// Times two pairs of benchmarks, each pair reading one shared input that is generated once from a
// fixed seed and kept in a function's static. The search pair looks for this word in the same long
// text, and the markup pair walks the same list of HTML blocks. Every benchmark reports input
// bytes as its items processed, so the two rates of a pair can be divided, which main asks for by
// naming the pairs.
constexpr const char* kQuery = "בראשית";

// Pointed and plain Hebrew words, Latin words in mixed case, punctuation and an occasional line break.
std::string MakeText(std::size_t bytes) {
  // The fixed seed repeats the same draws on every run, so hit counts and rates can be compared
  // between runs.
  std::mt19937 rng(20260322);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  // Each letter is a single UTF-16 unit, so indexing picks a whole one. The 22 here, the 11 points
  // and the 8 Latin words are repeated as numbers in the pick calls below and must change with
  // them.
  const std::u16string letters = u"אבגדהוזחטיכלמנסעפצקרשת";
  const char16_t points[] = {0x05B0, 0x05B4, 0x05B5, 0x05B6, 0x05B7, 0x05B8, 0x05B9, 0x05BC, 0x05C1, 0x0591, 0x05A5};
  const char* latin[] = {"Genesis", "the", "Light", "WATER", "firmament", "Day", "evening", "Morning"};
  std::string text;
  // The loop may overshoot by one word and its separator. Six pointed letters take 24 bytes in
  // UTF-8 and a separator at most 2, so 64 spare bytes avoid a reallocation.
  text.reserve(bytes + 64);
  while (text.size() < bytes) {
    std::u16string word;
    // Of 12 draws, one gives the query with points, one the plain query, two a Latin word, and the
    // other eight a random word of 2 to 6 letters that is pointed half the time.
    switch (pick(12)) {
      case 0: word = u"בְּרֵאשִׁ֖ית"; break;
      case 1: word = u"בראשית"; break;
      // Latin words go straight into text and leave word empty, so the conversion below appends
      // nothing for them.
      case 2: case 3: text += latin[pick(8)]; break;
      default: {
        const bool pointed = pick(2) == 0;
        for (int i = 0, n = 2 + pick(5); i < n; ++i) {
          word.push_back(letters[static_cast<std::size_t>(pick(22))]);
          if (pointed) word.push_back(points[pick(11)]);
        }
      }
    }
    text += orv::base::Utf16ToUtf8(word);
    // One separator in 40 is a line break; of the rest, one in 9 is a comma and a space.
    text += pick(40) == 0 ? "\n" : pick(9) == 0 ? ", " : " ";
  }
  return text;
}

const std::string& Text() {
  // Built on the first call and shared from then on: 50u << 20 is 52,428,800 bytes, plus the last
  // word's overshoot.
  static const std::string text = MakeText(50u << 20);
  return text;
}

void BM_MatcherFeedUtf8(benchmark::State& state) {
  const std::string& text = Text();
  std::int64_t hits = 0;
  for (auto _ : state) {
    // A new matcher for each pass keeps HitCount to one pass; its construction is part of the
    // measured time.
    orv::viewer::WordDocumentSearchMatcher matcher(kQuery, {false, true});
    matcher.Feed(std::string_view(text));
    hits = matcher.HitCount;
    benchmark::DoNotOptimize(hits);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
  state.counters["hits"] = static_cast<double>(hits);
}

void BM_IcuStringSearchPrimary(benchmark::State& state) {
  // ICU searches UTF-16, so the text is converted before the timed loop. The rate below still
  // counts the UTF-8 bytes of Text(), the same unit as the matcher's.
  const std::u16string text = orv::base::Utf8ToUtf16(Text());
  const std::u16string query = orv::base::Utf8ToUtf16(kQuery);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icu::Locale("he"), status));
  if (U_FAILURE(status)) {
    state.SkipWithError("ICU collator unavailable");
    return;
  }
  // The strength must be set before the search is opened, because ICU prepares the pattern from
  // the collator at that point.
  collator->setStrength(icu::Collator::PRIMARY);
  // The search reads the caller's buffers and collator, so text, query and collator must stay
  // alive until usearch_close.
  UStringSearch* search = usearch_openFromCollator(
      reinterpret_cast<const UChar*>(query.data()), static_cast<int32_t>(query.size()),
      reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size()), collator->toUCollator(), nullptr,
      &status);
  if (U_FAILURE(status)) {
    state.SkipWithError("usearch_openFromCollator failed");
    return;
  }
  std::int64_t hits = 0;
  for (auto _ : state) {
    hits = 0;
    // An ICU error ends the pass early through status, which is not reset between passes.
    for (int32_t at = usearch_first(search, &status); at != USEARCH_DONE && U_SUCCESS(status);
         at = usearch_next(search, &status)) {
      ++hits;
    }
    benchmark::DoNotOptimize(hits);
  }
  usearch_close(search);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(Text().size()));
  state.counters["hits"] = static_cast<double>(hits);
}

// Rendered blocks as the formats write them: styled paragraphs and runs, tables, text boxes and drawn shapes.
std::vector<std::string> MakeBlocks(int count) {
  std::mt19937 rng(7);
  // Every draw, those inside run included, goes through this one generator, so adding or moving a
  // pick changes the blocks that follow.
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const char* colours[] = {"#c00000", "#1f497d", "red", "#fff", "rgb(10,20,30)", "navy", "#00b050", "auto"};
  auto run = [&] {
    return std::string("<span style=\"font-family:'David';font-size:12pt;color:") + colours[pick(8)] +
           "\">\u05D1\u05E8\u05D0\u05E9\u05D9\u05EA \u05D1\u05E8\u05D0 text of the run &amp; more</span>";
  };
  std::vector<std::string> blocks;
  for (int b = 0; b < count; ++b) {
    std::string html;
    // One draw in six gives a three-cell table, one a text box with a drawn shape, and the other
    // four a paragraph of 2 to 5 runs.
    switch (pick(6)) {
      case 0:
        html = "<table style=\"border-collapse:collapse\"><tr>";
        for (int c = 0; c < 3; ++c) {
          html += std::string("<td style=\"border:1px solid ") + colours[pick(8)] + ";background-color:" +
                  colours[pick(8)] + ";padding:1pt 4pt\">" + run() + "</td>";
        }
        html += "</tr></table>";
        break;
      case 1:
        html = "<p><span class=\"text-box\" style=\"width:120pt;background:#202020;border:0.5pt solid #000\">" + run() +
               "</span><svg class=\"word-shape\" width=\"40\" height=\"20\"><path fill=\"#ffc000\" stroke=\"#000\" "
               "d=\"M0 0L40 20\"/></svg></p>";
        break;
      default:
        html = "<p dir=\"rtl\" style=\"margin:0 0 6pt;text-align:justify;line-height:1.15\">";
        for (int r = 0, n = 2 + pick(4); r < n; ++r) html += run();
        html += "</p>";
    }
    blocks.push_back(std::move(html));
  }
  return blocks;
}

const std::vector<std::string>& Blocks() {
  // Both markup benchmarks read this one list, so they handle the same 20,000 blocks.
  static const std::vector<std::string> blocks = MakeBlocks(20000);
  return blocks;
}

// Adds up the sizes again on each call; both callers use it after their timed loop.
std::int64_t BlockBytes() {
  std::int64_t bytes = 0;
  for (const std::string& b : Blocks()) bytes += static_cast<std::int64_t>(b.size());
  return bytes;
}

void BM_ThemeAwareMarkup(benchmark::State& state) {
  for (auto _ : state) {
    for (const std::string& block : Blocks()) {
      std::string out = orv::viewer::WordHtmlColor::ThemeAwareMarkup(block);
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * BlockBytes());
}

void BM_LibxmlHtmlParse(benchmark::State& state) {
  // The parser carries on past markup it does not know, such as the svg elements, and reports
  // nothing, so no time goes into printing messages. NONET bars network access.
  const int options = HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET;
  for (auto _ : state) {
    for (const std::string& block : Blocks()) {
      htmlDocPtr doc = htmlReadMemory(block.data(), static_cast<int>(block.size()), nullptr, "UTF-8", options);
      benchmark::DoNotOptimize(doc);
      // The tree is freed inside the loop, so its release counts in the parse time; otherwise each
      // pass would leave 20,000 documents in memory.
      xmlFreeDoc(doc);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * BlockBytes());
}

BENCHMARK(BM_MatcherFeedUtf8)->Unit(benchmark::kMillisecond)->MinTime(2.0);
// Runs a single pass, while the other three repeat for at least two seconds.
BENCHMARK(BM_IcuStringSearchPrimary)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ThemeAwareMarkup)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_LibxmlHtmlParse)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  // Sets up libxml2's global state before any benchmark is timed.
  xmlInitParser();
  // Each pair names our benchmark first and its reference second. The names are plain strings, so
  // renaming a benchmark function means changing it here too.
  return orv::bench::RunAndPrintRatios(
      argc, argv, {{"BM_MatcherFeedUtf8", "BM_IcuStringSearchPrimary"}, {"BM_ThemeAwareMarkup", "BM_LibxmlHtmlParse"}});
}

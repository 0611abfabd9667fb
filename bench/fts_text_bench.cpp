// Words per second of the full-text HTML word scanner (TokenStream, the tokenizer of the snippet windows and of the
// index build) over a generated corpus of pointed Hebrew library lines, against ICU's word BreakIterator over the
// same lines in the same run. Each side counts the words it produces itself.
#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/utext.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_ratio.h"
#include "search/token_stream.h"

namespace {

// Library-like lines: pointed words, abbreviations, inline tags, entities, line breaks, paired readings.
std::vector<std::u16string> MakeCorpus(int lines) {
  std::mt19937 rng(20260101);
  // Gives 0 to n - 1, so the arguments 22, 5 and 12 used below must match the sizes of letters,
  // finals and points.
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const std::u16string letters = u"אבגדהוזחטיכלמנסעפצקרשת";
  const std::u16string finals = u"ךםןףץ";
  const char16_t points[] = {0x05B0, 0x05B4, 0x05B5, 0x05B6, 0x05B7, 0x05B8, 0x05B9, 0x05BB, 0x05BC, 0x05C1, 0x0591, 0x05A5};
  // Builds a word of 2 to 7 letters whose last letter is a final form in about one case of three.
  auto word = [&](bool pointed) {
    std::u16string w;
    const int n = 2 + pick(6);
    for (int i = 0; i < n; ++i) {
      w.push_back(i == n - 1 && pick(3) == 0 ? finals[static_cast<std::size_t>(pick(5))]
                                             : letters[static_cast<std::size_t>(pick(22))]);
      if (pointed && pick(3) != 0) w.push_back(points[pick(12)]);
      // This second mark is drawn independently of the first, so a pointed letter carries none,
      // one or two marks.
      if (pointed && pick(6) == 0) w.push_back(points[pick(12)]);
    }
    return w;
  };
  std::vector<std::u16string> corpus;
  corpus.reserve(static_cast<std::size_t>(lines));
  for (int l = 0; l < lines; ++l) {
    const bool pointed = pick(2) == 0;
    std::u16string line;
    const int words = 8 + pick(25);
    for (int i = 0; i < words; ++i) {
      // The second draw happens only when the first fails: about 10% of the gaps are a
      // non-breaking space entity, 6% (9/10 of 1/15) a line break tag and 84% a plain space.
      if (i > 0) line += pick(10) == 0 ? u"&nbsp;" : pick(15) == 0 ? u"<br>" : u" ";
      // Cases 0 to 5 each have a chance of 1 in 14, and the other 8 in 14 fall to the plain word.
      // Cases 2 and 3 add two words in one turn, so a line can hold more words than the count
      // drawn above.
      switch (pick(14)) {
        case 0: line += u"<b>" + word(pointed) + u"</b>"; break;
        case 1: line += word(false) + u"\u05F4" + letters[static_cast<std::size_t>(pick(22))]; break;
        case 2: line += u"(" + word(false) + u") [" + word(pointed) + u"]"; break;
        case 3: line += word(pointed) + u"\u05BE" + word(pointed); break;
        case 4: line += word(pointed) + u","; break;
        case 5: line += u"<small>" + word(false) + u"</small>"; break;
        default: line += word(pointed); break;
      }
    }
    line += u":";
    corpus.push_back(std::move(line));
  }
  return corpus;
}

const std::vector<std::u16string>& Corpus() {
  // Built once, on the first call. Both benchmarks call Corpus() before their timed loop, so
  // generation is not measured and both read the same lines.
  static const std::vector<std::u16string> corpus = MakeCorpus(20000);
  return corpus;
}

void BM_HtmlWordScanner(benchmark::State& state) {
  const auto& corpus = Corpus();
  // One stream serves all the lines, so its construction stays outside the measurement.
  orv::search::TokenStream stream;
  std::int64_t words = 0;
  for (auto _ : state) {
    for (const std::u16string& line : corpus) {
      const auto& tokens = stream.Tokenize(line);
      words += static_cast<std::int64_t>(tokens.size());
      benchmark::DoNotOptimize(tokens.data());
    }
  }
  state.SetItemsProcessed(words);
  // Words per iteration, shown because the two sides may split the same text differently;
  // comparing the two counters tells how far their rates speak of the same work.
  state.counters["words_per_pass"] = static_cast<double>(words) / static_cast<double>(state.iterations());
}

void BM_IcuWordBreakIterator(benchmark::State& state) {
  const auto& corpus = Corpus();
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> words_iter(icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status)) {
    // After SkipWithError the function has to return without entering the loop.
    state.SkipWithError("ICU word break iterator unavailable");
    return;
  }
  std::int64_t words = 0;
  // utext_openUChars reuses a UText that is passed in, which requires this initial state on first
  // use. The same struct is reopened for each line and closed once after the loop.
  UText text = UTEXT_INITIALIZER;
  for (auto _ : state) {
    for (const std::u16string& line : corpus) {
      // ICU calls do nothing when handed a failed status, so an old error would silently disable
      // the calls for every later line.
      status = U_ZERO_ERROR;
      utext_openUChars(&text, line.data(), static_cast<int64_t>(line.size()), &status);
      words_iter->setText(&text, status);
      for (int32_t end = words_iter->next(); end != icu::BreakIterator::DONE; end = words_iter->next()) {
        // The status describes the segment ending at this boundary; UBRK_WORD_NONE marks spaces
        // and punctuation. ICU sees the markup as text, so a word inside a b tag counts as three:
        // the tag name, the word and the tag name again.
        if (words_iter->getRuleStatus() != UBRK_WORD_NONE) ++words;
      }
    }
  }
  utext_close(&text);
  state.SetItemsProcessed(words);
  state.counters["words_per_pass"] = static_cast<double>(words) / static_cast<double>(state.iterations());
}

BENCHMARK(BM_HtmlWordScanner)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_IcuWordBreakIterator)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  return orv::bench::RunAndPrintRatios(argc, argv, {{"BM_HtmlWordScanner", "BM_IcuWordBreakIterator"}});
}

// The viewer's HTML writers, in one run:
// - WordNumberText::Fixed (15 significant digits, then half away from zero) against std::to_chars in fixed
//   notation with the same decimals, both making a std::string, over the same ten million values; goal: at least
//   half the reference's rate, so that exact rounding costs little;
// - records per second of WordParagraphFormatting::ToCss and WordRunFormatting::ToCss (against the paragraph
//   mark, as renderers call it) over a generated mix of formatting (no outside reference).
#include <charconv>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_ratio.h"
#include "viewer/core/word_number_text.h"
#include "viewer/html/word_paragraph_formatting.h"

namespace {

using orv::viewer::WordParagraphFormatting;
using orv::viewer::WordRunFormatting;

// As doubles these take 80 MB, which stay in memory from the first call of Numbers() to the end of
// the run.
constexpr std::size_t kNumbers = 10'000'000;
// Both number benchmarks pick the decimals by i % 3 while Numbers() picks the kind of value by i %
// 4. As 3 and 4 share no factor, each kind meets each number of decimals within any 12 values in a
// row.
constexpr int kDecimals[] = {1, 2, 3};

// Lengths as the writers meet them: twips / 20, half-points / 2, point sizes with fractions, a few large ones.
const std::vector<double>& Numbers() {
  // Built on the first call, which both benchmarks make before their timing loop, so generation is
  // not timed. The fixed seed keeps the values the same from run to run.
  static const std::vector<double> numbers = [] {
    std::mt19937_64 rng(20260322);
    std::uniform_int_distribution<int> twips(-2000, 20000);
    std::uniform_real_distribution<double> points(0, 800);
    std::vector<double> v;
    v.reserve(kNumbers);
    for (std::size_t i = 0; i < kNumbers; ++i) {
      switch (i % 4) {
        // From -100 to 1000 in steps of 0.05.
        case 0: v.push_back(twips(rng) / 20.0); break;
        case 1: v.push_back(twips(rng) * 0.5); break;
        case 2: v.push_back(points(rng)); break;
        // Spreads 0 to 800 over -4,000,000 to 4,000,000, so that long integer parts and negative
        // values are covered too.
        default: v.push_back(points(rng) * 1e4 - 4e6); break;
      }
    }
    return v;
  }();
  return numbers;
}

void BM_WordNumberTextFixed(benchmark::State& state) {
  const std::vector<double>& numbers = Numbers();
  for (auto _ : state) {
    for (std::size_t i = 0; i < numbers.size(); ++i) {
      std::string text = orv::viewer::WordNumberText::Fixed(numbers[i], kDecimals[i % 3]);
      benchmark::DoNotOptimize(text.data());
    }
  }
  // Counts values, not passes, so the reported rate is numbers formatted per second.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * numbers.size()));
}

void BM_ToCharsFixed(benchmark::State& state) {
  const std::vector<double>& numbers = Numbers();
  for (auto _ : state) {
    for (std::size_t i = 0; i < numbers.size(); ++i) {
      // The longest text from these values has 12 characters, as in -4000000.000, so 64 bytes are
      // enough. Larger values in Numbers() or more decimals would need this checked again.
      char buffer[64];
      const auto result =
          std::to_chars(buffer, buffer + sizeof buffer, numbers[i], std::chars_format::fixed, kDecimals[i % 3]);
      // std::to_chars writes no terminating null, so the end of the text comes from result.ptr.
      std::string text(buffer, result.ptr);
      benchmark::DoNotOptimize(text.data());
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * numbers.size()));
}

struct Mix {
  std::vector<WordParagraphFormatting> paragraphs;
  std::vector<WordRunFormatting> runs;  // runs[i] sits in paragraphs[i % paragraphs.size()]
};

const Mix& Formatting() {
  static const Mix mix = [] {
    std::mt19937 rng(7);
    // Takes one draw per call from the shared generator, so adding, removing or moving a call
    // changes all the formatting generated after it.
    auto chance = [&](int percent) { return static_cast<int>(rng() % 100) < percent; };
    const char* fonts[] = {"David", "Times New Roman", "Frank Ruehl", "Arial"};
    const char* colors[] = {"000000", "1F3864", "C00000", "auto"};
    Mix m;
    for (int i = 0; i < 1000; ++i) {
      WordParagraphFormatting p;
      p.RightToLeft = chance(70);
      p.HasAlignment = chance(60);
      // Drawn whether or not HasAlignment is set, so some paragraphs carry a value without the
      // flag.
      p.Alignment = static_cast<int>(rng() % 4);
      p.IndentStartTwips = chance(30) ? 720 : 0;
      p.FirstLineIndentTwips = chance(20) ? -360 : 0;
      p.SpaceAfterTwips = chance(50) ? 160 : 0;
      p.LineSpacing = chance(60) ? 259 : 0;
      p.StyleId = chance(50) ? "Normal" : "Heading1";
      p.ContextualSpacing = chance(20);
      if (chance(10)) p.BorderTop = p.BorderBottom = "0.5pt solid #000";
      if (chance(10)) p.Shading = "F2F2F2";
      p.MarkFormatting.FontName = fonts[rng() % 4];
      p.MarkFormatting.SizeHalfPoints = chance(50) ? 24 : 28;
      p.MarkFormatting.RightToLeft = p.RightToLeft;
      m.paragraphs.push_back(p);
    }
    for (int i = 0; i < 5000; ++i) {
      // Starts as a copy of its paragraph's mark, so a run that no chance below alters has the
      // mark's own formatting. With 1000 paragraphs, run 1003 takes the mark of paragraph 3.
      WordRunFormatting r = m.paragraphs[static_cast<std::size_t>(i) % m.paragraphs.size()].MarkFormatting;
      r.Bold = chance(20);
      r.Italic = chance(10);
      r.Underline = chance(5);
      if (chance(20)) r.Color = colors[rng() % 4];
      // One draw in four picks the mark's font again, so about 11 % of the runs differ in font,
      // not 15 %.
      if (chance(15)) r.FontName = fonts[rng() % 4];
      if (chance(10)) r.SizeHalfPoints = 20;
      r.Superscript = chance(3);
      if (chance(5)) r.Background = "yellow";
      m.runs.push_back(r);
    }
    return m;
  }();
  return mix;
}

void BM_ParagraphToCss(benchmark::State& state) {
  const Mix& mix = Formatting();
  for (auto _ : state) {
    // Empty for the first paragraph of each pass, which has none before it.
    std::optional<std::string_view> previous;
    for (const WordParagraphFormatting& p : mix.paragraphs) {
      std::string css = p.ToCss(previous);
      benchmark::DoNotOptimize(css.data());
      // Holds only a view, so p must stay a reference into the static mix; a view into a loop copy
      // would dangle at the next paragraph.
      previous = p.StyleId;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * mix.paragraphs.size()));
}

void BM_RunToCss(benchmark::State& state) {
  const Mix& mix = Formatting();
  for (auto _ : state) {
    for (std::size_t i = 0; i < mix.runs.size(); ++i) {
      // Must use the same index rule as Formatting(), or runs would be compared with another
      // paragraph's mark.
      const WordRunFormatting& mark = mix.paragraphs[i % mix.paragraphs.size()].MarkFormatting;
      std::string css = mix.runs[i].ToCss(&mark, WordRunFormatting::kAllDecorations);
      benchmark::DoNotOptimize(css.data());
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * mix.runs.size()));
}

BENCHMARK(BM_WordNumberTextFixed)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ToCharsFixed)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ParagraphToCss)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RunToCss)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // BENCHMARK names a benchmark after its function, so renaming either function means changing
  // this pair as well.
  return orv::bench::RunAndPrintRatios(argc, argv, {{"BM_WordNumberTextFixed", "BM_ToCharsFixed"}});
}

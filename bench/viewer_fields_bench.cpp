// WordFieldFormat::FormatNumber with the numeric pictures "0.00", "#,##0" and "$#,##0.00;($#,##0.00)" over the
// same million values as ICU's DecimalFormat with the same patterns (half-up rounding, UTF-8 text out), in one run;
// goal: at least ICU's rate.
#include <unicode/decimfmt.h>
#include <unicode/dcfmtsym.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_ratio.h"
#include "viewer/fields/word_field_format.h"

namespace {

using orv::viewer::Decimal;

constexpr std::size_t kValues = 1'000'000;
// The benchmark argument is an index into this array, so a picture added here also needs a wider
// DenseRange on both registrations and another name pair in main.
constexpr const char* kPictures[] = {"0.00", "#,##0", "$#,##0.00;($#,##0.00)"};

struct Values {
  std::vector<Decimal> decimals;
  std::vector<double> doubles;  // the same values for ICU
};

// Amounts as documents total them: cents up to ten million, a fifth negative, a few with more decimals.
const Values& Inputs() {
  // Built once, on the first call, which both benchmarks make before their timed loop, so parsing
  // is not measured. The fixed seed repeats the values from run to run.
  static const Values values = [] {
    std::mt19937_64 rng(30);
    std::uniform_int_distribution<std::int64_t> cents(0, 1'000'000'000);
    Values v;
    v.decimals.reserve(kValues);
    v.doubles.reserve(kValues);
    for (std::size_t i = 0; i < kValues; ++i) {
      std::int64_t n = cents(rng);
      if (i % 5 == 0) n = -n;
      // Adding 100 and dropping the first digit keeps the leading zero of the cents: 1205 gives
      // 105, then "05", so "12.05". Each seventh value gets a third decimal 5, a tie that
      // two-decimal pictures must round.
      const std::string text = std::to_string(n / 100) + "." + std::to_string(100 + std::llabs(n % 100)).substr(1) +
                               (i % 7 == 0 ? "5" : "");
      // Integer division loses the sign below one unit: n = -5 gives "0.05", so the minus is put
      // back here. For -1205 the quotient -12 already carries it.
      const std::string signed_text = (n < 0 && n / 100 == 0 ? "-" : "") + text;
      v.decimals.push_back(*Decimal::Parse(signed_text));
      v.doubles.push_back(std::stod(signed_text));
    }
    return v;
  }();
  return values;
}

void BM_FieldFormatNumber(benchmark::State& state) {
  const Values& values = Inputs();
  const char* picture = kPictures[state.range(0)];
  for (auto _ : state) {
    for (const Decimal& d : values.decimals) {
      std::string text = orv::viewer::WordFieldFormat::FormatNumber(d, picture);
      benchmark::DoNotOptimize(text.data());
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * values.decimals.size()));
}

void BM_IcuDecimalFormat(benchmark::State& state) {
  const Values& values = Inputs();
  UErrorCode status = U_ZERO_ERROR;
  auto symbols = std::make_unique<icu::DecimalFormatSymbols>(icu::Locale::getUS(), status);
  // The format takes ownership of the symbols, hence release(). It is built once outside the timed
  // loop, while FormatNumber is handed the picture on every call.
  icu::DecimalFormat format(icu::UnicodeString::fromUTF8(kPictures[state.range(0)]), symbols.release(), status);
  // ICU rounds half to even by default, which would turn 0.125 into 0.12 instead of 0.13.
  format.setRoundingMode(icu::DecimalFormat::kRoundHalfUp);
  if (U_FAILURE(status)) {
    state.SkipWithError("ICU DecimalFormat could not be made");
    return;
  }
  for (auto _ : state) {
    for (double d : values.doubles) {
      icu::UnicodeString out;
      format.format(d, out);
      std::string text;
      // The conversion to UTF-8 is timed too, so both sides end with a std::string.
      out.toUTF8String(text);
      benchmark::DoNotOptimize(text.data());
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * values.doubles.size()));
}

BENCHMARK(BM_FieldFormatNumber)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IcuDecimalFormat)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return orv::bench::RunAndPrintRatios(argc, argv,
                                       {{"BM_FieldFormatNumber/0", "BM_IcuDecimalFormat/0"},
                                        {"BM_FieldFormatNumber/1", "BM_IcuDecimalFormat/1"},
                                        {"BM_FieldFormatNumber/2", "BM_IcuDecimalFormat/2"}});
}

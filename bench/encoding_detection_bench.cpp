// The text-encoding detector against Debian's uchardet, and the ICU-style recognizers against ICU's own detector,
// in one process on the same buffers: accuracy per encoding and overall on a ground-truth corpus (256 B to
// 128 KiB), then the time per 128 KiB window of each, with the ratios.
#include <uchardet/uchardet.h>
#include <unicode/ucsdet.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_ratio.h"
#include "testing/text_encoding_corpus.h"
#include "viewer/encoding/icu_charset_detector.h"
#include "viewer/encoding/markup_text_encoding.h"
#include "viewer/encoding/text_encoding_detector.h"

namespace {

using orv::testing::EncodingSample;
using namespace orv::viewer;

// A new detector for each buffer means that no state carries over, and its creation counts in
// BM_Uchardet's time. The returned name belongs to the detector, so it is copied into a string
// before the delete. An empty name means that uchardet found no answer.
std::string UchardetName(const std::vector<uint8_t>& bytes) {
  uchardet_t detector = uchardet_new();
  uchardet_handle_data(detector, reinterpret_cast<const char*>(bytes.data()), bytes.size());
  uchardet_data_end(detector);
  std::string name = uchardet_get_charset(detector);
  uchardet_delete(detector);
  return name;
}

// The page a caller of uchardet would decode with.
int32_t UchardetPage(const std::string& name, const std::vector<uint8_t>& bytes) {
  if (name.empty()) return -1;
  // ASCII bytes are also valid UTF-8, so page 65001 decodes them unchanged.
  if (name == "ASCII") return 65001;
  // The name alone leaves the byte order open, so the first byte decides: a mark of FE FF gives
  // 1201 (big-endian), anything else 1200 (little-endian).
  if (name == "UTF-16" && bytes.size() >= 2) return bytes[0] == 0xFE ? 1201 : 1200;
  const int32_t page = TextEncodingDetector::UchardetCodePage(name);
  if (page != -1) return page;
  return MarkupTextEncoding::CodePageOfCharsetName(name).value_or(-1);
}

// Right when the page decodes the sample to the text its true page gives (so pure ASCII is right in any ASCII
// page, and a superset such as 936 for GB2312 text counts).
bool DecodesAlike(const EncodingSample& s, int32_t page, int32_t bom_length) {
  if (page == s.code_page) return true;
  try {
    const auto truth = MarkupTextEncoding::FromCodePage(s.code_page).Decode(s.bytes);
    std::span<const uint8_t> body(s.bytes);
    // The min keeps the offset inside the sample, as subspan past the end is undefined: a length
    // of 3 on a 2-byte sample leaves an empty span.
    body = body.subspan(std::min<size_t>(static_cast<size_t>(bom_length), body.size()));
    return MarkupTextEncoding::FromCodePage(page).Decode(body) == truth;
  } catch (const std::exception&) {
    // A page that cannot be set up, or a decode that throws, counts as a wrong answer and does not
    // end the run.
    return false;
  }
}

void PrintAccuracy() {
  struct Tally {
    int ours = 0, uchardet = 0, total = 0;
  };
  std::map<std::string, Tally> by_encoding;
  Tally all;
  for (const auto& s : orv::testing::MakeCorpus({256, 2048, 16384, 131072})) {
    // BM_Detect passes the same arguments, so the accuracy and the time describe the same call.
    const DetectionResult r = TextEncodingDetector::Detect(s.bytes, static_cast<int64_t>(s.bytes.size()), 1255, false);
    const std::string u = UchardetName(s.bytes);
    const int32_t up = UchardetPage(u, s.bytes);
    const bool ours_right = DecodesAlike(s, r.CodePage, r.BomLength);
    // A page of -1 is a miss and is never passed to the decoder.
    const bool uchardet_right = up != -1 && DecodesAlike(s, up, 0);
    // The key joins language and label, so one encoding used for two languages gets two rows, each
    // pooling the four sizes.
    Tally& t = by_encoding[s.language + " " + s.label];
    for (Tally* x : {&t, &all}) {
      x->ours += ours_right;
      x->uchardet += uchardet_right;
      ++x->total;
    }
  }
  std::printf("accuracy over 4 sizes (256 B, 2 KiB, 16 KiB, 128 KiB): ours / uchardet\n");
  for (const auto& [name, t] : by_encoding) std::printf("  %-26s %d/%d  %d/%d\n", name.c_str(), t.ours, t.total, t.uchardet, t.total);
  std::printf("  overall                    %.1f%%  %.1f%%\n", 100.0 * all.ours / all.total,
              100.0 * all.uchardet / all.total);
}

// main asks for the size before the benchmarks run, so the corpus is already built when timing
// starts.
const std::vector<EncodingSample>& Windows() {
  static const auto samples = orv::testing::MakeCorpus({131072});
  return samples;
}

void BM_Detect(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto& s : Windows()) {
      benchmark::DoNotOptimize(TextEncodingDetector::Detect(s.bytes, static_cast<int64_t>(s.bytes.size()), 1255, false));
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(Windows().size()));
}

void BM_Uchardet(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto& s : Windows()) benchmark::DoNotOptimize(UchardetName(s.bytes));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(Windows().size()));
}

void BM_DetectAll(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto& s : Windows()) benchmark::DoNotOptimize(IcuCharsetDetector::DetectAll(s.bytes));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(Windows().size()));
}

// The ICU detector is opened once and reused for every window, so its setup is not timed. These
// four charsets are off by default in ICU and have to be enabled by name.
void BM_IcuDetectAll(benchmark::State& state) {
  UErrorCode status = U_ZERO_ERROR;
  UCharsetDetector* detector = ucsdet_open(&status);
  for (const char* name : {"IBM424_rtl", "IBM424_ltr", "IBM420_rtl", "IBM420_ltr"}) {
    ucsdet_setDetectableCharset(detector, name, true, &status);
  }
  for (auto _ : state) {
    for (const auto& s : Windows()) {
      // ICU calls return at once when status already holds an error, so without this reset one
      // failed window would turn all later calls into no-ops.
      status = U_ZERO_ERROR;
      // ICU keeps a pointer to the text and does not copy it; the samples live in a static, so
      // they outlast the detection.
      ucsdet_setText(detector, reinterpret_cast<const char*>(s.bytes.data()), static_cast<int32_t>(s.bytes.size()),
                     &status);
      int32_t count = 0;
      // The array of matches belongs to the detector, so nothing is freed here.
      benchmark::DoNotOptimize(ucsdet_detectAll(detector, &count, &status));
    }
  }
  ucsdet_close(detector);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(Windows().size()));
}

BENCHMARK(BM_Detect)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Uchardet)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DetectAll)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IcuDetectAll)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  PrintAccuracy();
  // One iteration covers every window, so a single window's time is the printed time divided by
  // this count: 8,000 µs over 40 windows is 200 µs each.
  std::printf("times are per pass over %zu windows of 128 KiB\n", Windows().size());
  // Each pair names our benchmark first and its reference second, spelled as registered above.
  return orv::bench::RunAndPrintRatios(argc, argv, {{"BM_Detect", "BM_Uchardet"}, {"BM_DetectAll", "BM_IcuDetectAll"}});
}

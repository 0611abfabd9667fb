// Arbitrary bytes as OpenDocument blocks, scanned for search in span mode (from the body's frames, every block's
// end reported) and in block mode, with the case folded or kept and note bodies in or out: no crash, no read outside
// the input, results and positions inside their bounds, block ends reported in order, and a reused scanner that
// answers a scan again exactly as the first time.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "viewer/odt/odt_search_text_scanner.h"

namespace {

using orv::viewer::OdtSearchTextScanner;
using orv::viewer::WordDocumentSearchMatcher;

const std::string kRoot =
    "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
    "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
    "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
    "xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\">";

struct Result {
  int Verdict = 0;
  std::int64_t Position = 0;
  std::int32_t Hits = 0;
  std::vector<std::int32_t> Ended;
  std::vector<std::int64_t> Starts;
  bool operator==(const Result&) const = default;
};

Result Run(OdtSearchTextScanner& scanner, std::span<const std::uint8_t> bytes, const char* query, bool match_case,
           bool include_notes, bool span_mode, std::int32_t stop_block) {
  WordDocumentSearchMatcher matcher(query, {.MatchCase = match_case, .IncludeNotes = include_notes});
  Result r;
  const std::vector<std::uint8_t> frames{static_cast<std::uint8_t>(OdtSearchTextScanner::Frame::Container)};
  OdtSearchTextScanner::BlockEnded ended;
  if (span_mode) {
    ended = [&](std::int32_t block) {
      r.Ended.push_back(block);
      r.Starts.push_back(scanner.BlockStart());
    };
  }
  r.Verdict = scanner.Scan(bytes, matcher, include_notes, 0, stop_block, span_mode ? &frames : nullptr, ended,
                           r.Position);
  r.Hits = matcher.HitCount;
  return r;
}

void Check(const Result& r, std::size_t size, bool span_mode) {
  if (r.Verdict != OdtSearchTextScanner::kScanned && r.Verdict != OdtSearchTextScanner::kStopped &&
      r.Verdict != OdtSearchTextScanner::kGaveUp)
    std::abort();
  if (!span_mode && r.Verdict == OdtSearchTextScanner::kGaveUp) std::abort();
  if (r.Hits < 0) std::abort();
  if (r.Verdict != OdtSearchTextScanner::kGaveUp &&
      (r.Position < 0 || r.Position > static_cast<std::int64_t>(size)))
    std::abort();
  for (std::size_t k = 0; k < r.Ended.size(); ++k) {
    if (r.Ended[k] != static_cast<std::int32_t>(k)) std::abort();
    if (r.Starts[k] < 0 || r.Starts[k] >= static_cast<std::int64_t>(size)) std::abort();
    if (k > 0 && r.Starts[k] <= r.Starts[k - 1]) std::abort();
  }
  if (r.Verdict == OdtSearchTextScanner::kGaveUp &&
      (r.Position < 0 || r.Position > static_cast<std::int64_t>(r.Ended.size())))
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t options = data[0];
  const std::span<const std::uint8_t> bytes(data + 1, size - 1);
  const bool match_case = (options & 1) != 0;
  const bool include_notes = (options & 2) != 0;
  const char* const query = (options & 4) != 0 ? "a b" : "a";
  static OdtSearchTextScanner reused(kRoot);
  OdtSearchTextScanner fresh(kRoot);

  // Block mode.
  const Result block = Run(fresh, bytes, query, match_case, include_notes, false, -1);
  Check(block, bytes.size(), false);
  if (Run(reused, bytes, query, match_case, include_notes, false, -1) != block) std::abort();

  // Span mode to the end, then stopping at the last block reported and at the first.
  const Result whole = Run(fresh, bytes, query, match_case, include_notes, true,
                           std::numeric_limits<std::int32_t>::max());
  Check(whole, bytes.size(), true);
  if (Run(reused, bytes, query, match_case, include_notes, true, std::numeric_limits<std::int32_t>::max()) != whole)
    std::abort();
  const auto ended = static_cast<std::int32_t>(whole.Ended.size());
  const Result counted = Run(fresh, bytes, query, match_case, include_notes, true, ended);
  Check(counted, bytes.size(), true);
  if (counted.Ended != whole.Ended) std::abort();
  if (ended > 1) {
    // Stopped at the second block's start tag: where the whole scan saw that block begin.
    const Result first = Run(fresh, bytes, query, match_case, include_notes, true, 1);
    Check(first, bytes.size(), true);
    if (first.Ended != std::vector<std::int32_t>{0}) std::abort();
    if (first.Verdict == OdtSearchTextScanner::kStopped && first.Position != whole.Starts[1]) std::abort();
  }
  return 0;
}

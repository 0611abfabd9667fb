// Feeds arbitrary bytes to the ICU-style recognizers and to ICU's own detector (EBCDIC recognizers on, no input
// filter): the two match lists must be equal.
#include <unicode/ucsdet.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "viewer/encoding/icu_charset_detector.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orv::viewer;
  const std::vector<IcuCharsetMatch> ours = IcuCharsetDetector::DetectAll(std::span<const uint8_t>(data, size));
  if (size == 0) return 0;  // ICU refuses empty text

  static UCharsetDetector* detector = [] {
    UErrorCode status = U_ZERO_ERROR;
    UCharsetDetector* d = ucsdet_open(&status);
    for (const char* name : {"IBM424_rtl", "IBM424_ltr", "IBM420_rtl", "IBM420_ltr"}) {
      ucsdet_setDetectableCharset(d, name, true, &status);
    }
    ucsdet_enableInputFilter(d, false);
    if (U_FAILURE(status)) std::abort();
    return d;
  }();
  UErrorCode status = U_ZERO_ERROR;
  ucsdet_setText(detector, reinterpret_cast<const char*>(data), static_cast<int32_t>(size), &status);
  int32_t count = 0;
  const UCharsetMatch** matches = ucsdet_detectAll(detector, &count, &status);
  if (status == U_INVALID_CHAR_FOUND) count = 0;  // ICU's "no match"
  else if (U_FAILURE(status)) std::abort();
  if (static_cast<size_t>(count) != ours.size()) std::abort();
  for (int32_t i = 0; i < count; ++i) {
    if (ours[i].Name != ucsdet_getName(matches[i], &status)) std::abort();
    if (ours[i].Language != ucsdet_getLanguage(matches[i], &status)) std::abort();
    if (ours[i].Confidence != ucsdet_getConfidence(matches[i], &status)) std::abort();
  }
  return 0;
}

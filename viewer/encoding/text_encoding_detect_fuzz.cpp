// Feeds arbitrary bytes to the detector in both modes and to the universal detector: none may crash, every page
// returned must be one the detector can return, and a compatibility answer must be scannable or the fallback.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <span>
#include <string>

#include "viewer/encoding/markup_text_encoding.h"
#include "viewer/encoding/text_encoding_detector.h"
#include "viewer/encoding/universal_detector.h"

namespace {

constexpr int32_t kFallback = 4242;  // a page no step returns, so a fallback answer is recognisable

const std::set<int32_t>& DetectablePages() {
  static const std::set<int32_t> pages = {
      855,   866,   874,   932,   936,   950,   1200,  1201,  1250,  1251,  1252,  1253,  1254,  1255,  1256,
      10007, 12000, 12001, 20866, 28591, 28592, 28595, 28596, 28597, 28598, 28599, 50220, 50225, 50227, 51932,
      51949, 52936, 54936, 65001, kFallback};
  return pages;
}

const std::set<std::string>& UniversalNames() {
  static const std::set<std::string> names = {
      "",           "UTF-8",        "UTF-16",      "Shift_JIS",   "EUC-JP",       "gb18030",     "EUC-KR",
      "Big5",       "x-euc-tw",     "windows-1251", "KOI8-R",     "ISO-8859-5",   "x-mac-cyrillic", "IBM866",
      "IBM855",     "ISO-8859-7",   "windows-1253", "TIS-620",    "windows-1255", "ISO-8859-8",  "windows-1252",
      "HZ-GB-2312", "ISO-2022-CN",  "ISO-2022-JP",  "ISO-2022-KR"};
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orv::viewer;
  const std::span<const uint8_t> bytes(data, size);
  const auto universal = UniversalDetector::Detect(bytes);
  if (UniversalNames().count(universal.charset) == 0) std::abort();
  if (!(universal.confidence >= 0.0f && universal.confidence <= 1.0f)) std::abort();

  const auto length = static_cast<int64_t>(size);
  const DetectionResult full = TextEncodingDetector::Detect(bytes, length, kFallback, false);
  const DetectionResult compat = TextEncodingDetector::Detect(bytes, length, kFallback, true);
  for (const DetectionResult& r : {full, compat}) {
    if (DetectablePages().count(r.CodePage) == 0) std::abort();
    if (!(r.Confidence >= 0.0f && r.Confidence <= 1.0f)) std::abort();
    if (r.Name != TextEncodingDetector::CodePageName(r.CodePage)) std::abort();
  }
  if (compat.CodePage != kFallback && !MarkupTextEncoding::IsScannable(compat.CodePage)) std::abort();
  const PlainTextEncoding plain = MarkupTextEncoding::DetectPlainText(bytes, length);
  if (plain.CodePage != 1255 && !MarkupTextEncoding::IsScannable(plain.CodePage)) std::abort();
  // The page chosen must decode the file.
  MarkupTextEncoding::FromCodePage(plain.CodePage).Decode(bytes.subspan(static_cast<size_t>(plain.BomLength)));
  return 0;
}

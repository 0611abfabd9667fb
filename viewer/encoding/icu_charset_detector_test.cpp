#include "viewer/encoding/icu_charset_detector.h"

#include <gtest/gtest.h>
#include <unicode/ucsdet.h>

#include <random>
#include <string>
#include <vector>

#include "testing/text_encoding_corpus.h"
#include "viewer/encoding/icu_recognizer_tables.h"

namespace orv::viewer {
namespace {

// ICU's own detector, with the EBCDIC recognizers on and no input filter: the oracle.
class IcuOracle {
 public:
  IcuOracle() {
    UErrorCode status = U_ZERO_ERROR;
    detector_ = ucsdet_open(&status);
    for (const char* name : {"IBM424_rtl", "IBM424_ltr", "IBM420_rtl", "IBM420_ltr"}) {
      ucsdet_setDetectableCharset(detector_, name, true, &status);
    }
    ucsdet_enableInputFilter(detector_, false);
    EXPECT_TRUE(U_SUCCESS(status));
  }
  ~IcuOracle() { ucsdet_close(detector_); }

  std::vector<IcuCharsetMatch> DetectAll(std::span<const uint8_t> bytes) {
    UErrorCode status = U_ZERO_ERROR;
    ucsdet_setText(detector_, reinterpret_cast<const char*>(bytes.data()), static_cast<int32_t>(bytes.size()),
                   &status);
    int32_t count = 0;
    const UCharsetMatch** matches = ucsdet_detectAll(detector_, &count, &status);
    std::vector<IcuCharsetMatch> out;
    // ICU reports "no match" as U_INVALID_CHAR_FOUND.
    if (status == U_INVALID_CHAR_FOUND) return {};
    for (int32_t i = 0; U_SUCCESS(status) && i < count; ++i) {
      IcuCharsetMatch m;
      m.Name = ucsdet_getName(matches[i], &status);
      m.Language = ucsdet_getLanguage(matches[i], &status);
      m.Confidence = ucsdet_getConfidence(matches[i], &status);
      out.push_back(m);
    }
    EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
    return out;
  }

  UCharsetDetector* Raw() { return detector_; }

 private:
  UCharsetDetector* detector_ = nullptr;
};

TEST(IcuCharsetDetectorTest, OracleListsTheTwentyEightRecognizersInOrder) {
  IcuOracle oracle;
  UErrorCode status = U_ZERO_ERROR;
  UEnumeration* names = ucsdet_getAllDetectableCharsets(oracle.Raw(), &status);
  std::vector<std::string> listed;
  while (const char* name = uenum_next(names, nullptr, &status)) listed.emplace_back(name);
  uenum_close(names);
  const std::vector<std::string> expected = {
      "UTF-8",      "UTF-16BE",   "UTF-16LE",     "UTF-32BE",   "UTF-32LE",     "ISO-8859-1",   "ISO-8859-2",
      "ISO-8859-5", "ISO-8859-6", "ISO-8859-7",   "ISO-8859-8-I", "ISO-8859-8", "windows-1251", "windows-1256",
      "KOI8-R",     "ISO-8859-9", "Shift_JIS",    "GB18030",    "EUC-JP",       "EUC-KR",       "Big5",
      "ISO-2022-JP", "ISO-2022-KR", "ISO-2022-CN", "IBM424_rtl", "IBM424_ltr",  "IBM420_rtl",   "IBM420_ltr"};
  EXPECT_EQ(listed, expected);
}

TEST(IcuCharsetDetectorTest, SameMatchesAsIcuOverTheCorpus) {
  IcuOracle oracle;
  for (const auto& sample : testing::MakeCorpus({256, 2048})) {
    SCOPED_TRACE(sample.language + " " + sample.label + " " + std::to_string(sample.bytes.size()));
    EXPECT_EQ(IcuCharsetDetector::DetectAll(sample.bytes), oracle.DetectAll(sample.bytes));
  }
}

TEST(IcuCharsetDetectorTest, SameMatchesAsIcuOverRandomBuffers) {
  IcuOracle oracle;
  std::mt19937 random(20240611);
  for (int round = 0; round < 400; ++round) {
    // Empty input is left out: ICU refuses it, while the UTF-8 recognizer's rules give an empty buffer 15, as
    // for any ASCII text (the detector never asks about an empty window).
    std::vector<uint8_t> bytes(1 + random() % 600);
    const int style = round % 4;
    for (auto& b : bytes) {
      const uint32_t r = random();
      switch (style) {
        case 0: b = static_cast<uint8_t>(r); break;                            // anything
        case 1: b = static_cast<uint8_t>(r % 3 == 0 ? 0x80 + r % 128 : 0x20 + r % 95); break;  // text with high bytes
        case 2: b = static_cast<uint8_t>(r % 5 == 0 ? 0 : r); break;            // NULs
        default: b = static_cast<uint8_t>(r % 7 == 0 ? 0x1B : r % 7 == 1 ? 0x0E + r % 2 : 0x20 + r % 40); break;
      }
    }
    SCOPED_TRACE(round);
    EXPECT_EQ(IcuCharsetDetector::DetectAll(bytes), oracle.DetectAll(bytes));
  }
}

}  // namespace
}  // namespace orv::viewer

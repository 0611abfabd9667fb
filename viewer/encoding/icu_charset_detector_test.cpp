/*
 * Compares DetectAll with ICU's own detector and pins single recognizer rules with hand-made
 * bytes. The comparison tests run the same buffer through DetectAll and IcuOracle and expect equal
 * lists, so name, language, confidence and position must all agree. The oracle holds one ICU
 * detector that a test reuses for many buffers, with its switches set once in the constructor. The
 * later tests need no oracle: they look up matches by name and check fixed confidences.
 */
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
  // ICU calls do nothing once the status holds a failure, so the single check at the end covers
  // the open and every switch.
  IcuOracle() {
    UErrorCode status = U_ZERO_ERROR;
    detector_ = ucsdet_open(&status);
    for (const char* name : {"IBM424_rtl", "IBM424_ltr", "IBM420_rtl", "IBM420_ltr"}) {
      ucsdet_setDetectableCharset(detector_, name, true, &status);
    }
    // The filter drops text between angle brackets before matching; with it on, ICU would score
    // other bytes than DetectAll sees.
    ucsdet_enableInputFilter(detector_, false);
    EXPECT_TRUE(U_SUCCESS(status));
  }
  ~IcuOracle() { ucsdet_close(detector_); }

  // ICU keeps a pointer to the text instead of copying it, so the bytes must stay alive and
  // unchanged until the matches have been read.
  std::vector<IcuCharsetMatch> DetectAll(std::span<const uint8_t> bytes) {
    UErrorCode status = U_ZERO_ERROR;
    ucsdet_setText(detector_, reinterpret_cast<const char*>(bytes.data()), static_cast<int32_t>(bytes.size()),
                   &status);
    int32_t count = 0;
    const UCharsetMatch** matches = ucsdet_detectAll(detector_, &count, &status);
    std::vector<IcuCharsetMatch> out;
    // ICU reports "no match" as U_INVALID_CHAR_FOUND.
    if (status == U_INVALID_CHAR_FOUND) return {};
    // The match objects belong to the detector and are reused by its next run, so their fields are
    // copied out here.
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

  // The oracle keeps ownership; callers must not close the handle.
  UCharsetDetector* Raw() { return detector_; }

 private:
  UCharsetDetector* detector_ = nullptr;
};

// Ties in confidence are broken by recognizer order, so the comparisons below depend on this exact
// list as well as on the scores.
TEST(IcuCharsetDetectorTest, OracleListsTheTwentyEightRecognizersInOrder) {
  IcuOracle oracle;
  UErrorCode status = U_ZERO_ERROR;
  UEnumeration* names = ucsdet_getAllDetectableCharsets(oracle.Raw(), &status);
  std::vector<std::string> listed;
  while (const char* name = uenum_next(names, nullptr, &status)) listed.emplace_back(name);
  // The enumeration belongs to the caller, unlike the detector's matches.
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
  // A fixed seed makes each run produce the same buffers, so a failing round number can be
  // reproduced.
  std::mt19937 random(20240611);
  for (int round = 0; round < 400; ++round) {
    // Empty input is left out: ICU refuses it, while the UTF-8 recognizer's rules give an empty buffer 15, as
    // for any ASCII text (the detector never asks about an empty window).
    std::vector<uint8_t> bytes(1 + random() % 600);
    // The 400 rounds give each of the four byte mixes 100 buffers of 1 to 600 bytes.
    const int style = round % 4;
    for (auto& b : bytes) {
      const uint32_t r = random();
      switch (style) {
        case 0: b = static_cast<uint8_t>(r); break;                            // anything
        // One draw picks both the class and the value: r = 300 divides by 3 and leaves 44 modulo
        // 128, giving 0xAC. Other draws land in printable ASCII, 0x20 to 0x7E.
        case 1: b = static_cast<uint8_t>(r % 3 == 0 ? 0x80 + r % 128 : 0x20 + r % 95); break;  // text with high bytes
        case 2: b = static_cast<uint8_t>(r % 5 == 0 ? 0 : r); break;            // NULs
        // Feeds the ISO-2022 recognizers: about one byte in seven is ESC and one in seven a shift
        // code (r = 8 gives 0x0E, r = 15 gives 0x0F). The rest, 0x20 to 0x47, include '$', '(',
        // ')', 'B' and 'C', so whole escape sequences can form.
        default: b = static_cast<uint8_t>(r % 7 == 0 ? 0x1B : r % 7 == 1 ? 0x0E + r % 2 : 0x20 + r % 40); break;
      }
    }
    SCOPED_TRACE(round);
    EXPECT_EQ(IcuCharsetDetector::DetectAll(bytes), oracle.DetectAll(bytes));
  }
}

}  // namespace
}  // namespace orv::viewer

namespace orv::viewer {
namespace {

// A bare literal converts to a view that ends at its first NUL; input with zero bytes must come in
// as a std::string.
std::vector<uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

// Returns the first match of that name, or null. The pointer refers into the given vector, so it
// may be kept only while that vector lives.
const IcuCharsetMatch* Find(const std::vector<IcuCharsetMatch>& matches, std::string_view name) {
  for (const auto& m : matches) {
    if (m.Name == name) return &m;
  }
  return nullptr;
}

TEST(IcuCharsetDetectorTest, UnicodeRecognizers) {
  // UTF-32 little-endian with its mark: no UTF-16LE match.
  std::string utf32 = std::string("\xFF\xFE\0\0", 4);
  // Each letter becomes four bytes, 'H' giving 48 00 00 00.
  for (char c : std::string("Hello world")) utf32 += std::string{c, '\0', '\0', '\0'};
  const auto matches = IcuCharsetDetector::DetectAll(Bytes(utf32));
  ASSERT_NE(Find(matches, "UTF-32LE"), nullptr);
  EXPECT_EQ(Find(matches, "UTF-32LE")->Confidence, 100);
  // The buffer's first two bytes, FF FE, are also the UTF-16LE mark; the two zeros after them tell
  // the encodings apart.
  EXPECT_EQ(Find(matches, "UTF-16LE"), nullptr);

  // Three ASCII bytes: UTF-8 at 15, and too few bytes for UTF-16.
  EXPECT_EQ(IcuCharsetDetector::DetectAll(Bytes("abc")), (std::vector<IcuCharsetMatch>{{"UTF-8", "", 15}}));
}

TEST(IcuCharsetDetectorTest, HebrewIsRenamedByOneC1Byte) {
  const auto hebrew = testing::corpus_detail::Encode(
      "windows-1255", testing::corpus_detail::Utf8ToUtf16("שלום לכם, הספר הזה נכתב בשביל התלמידים שלנו בעיר"));
  const auto plain = IcuCharsetDetector::DetectAll(hebrew);
  EXPECT_NE(Find(plain, "ISO-8859-8-I"), nullptr);
  EXPECT_NE(Find(plain, "ISO-8859-8"), nullptr);
  EXPECT_EQ(Find(plain, "windows-1255"), nullptr);
  auto with_c1 = hebrew;
  // The bytes 0x80 to 0x9F are control codes in ISO-8859-8 but mostly printable in windows-1255,
  // so one of them is enough to change the reported name.
  with_c1.push_back(0x96);  // en dash in windows-1255
  const auto renamed = IcuCharsetDetector::DetectAll(with_c1);
  EXPECT_EQ(Find(renamed, "ISO-8859-8-I"), nullptr);
  EXPECT_EQ(Find(renamed, "ISO-8859-8"), nullptr);
  // Both Hebrew recognizers now report the same name, so the matches are counted; Find would show
  // only the first.
  int hebrew_matches = 0;
  for (const auto& m : renamed) hebrew_matches += m.Name == "windows-1255" && m.Language == "he";
  EXPECT_EQ(hebrew_matches, 2);
}

TEST(IcuCharsetDetectorTest, MultiByteAndEscapeRecognizers) {
  // Two illegal second bytes within the first ten Shift_JIS characters stop the recognizer, whatever follows.
  std::string sjis = "\x82\xA0\x82\x20\x82\xA2\x82\x10";
  for (int i = 0; i < 200; ++i) sjis += "\x82\xA0\x82\xA2\x82\xA4";
  EXPECT_EQ(Find(IcuCharsetDetector::DetectAll(Bytes(sjis)), "Shift_JIS"), nullptr);

  // One escape sequence and four shift codes make five signs, enough for ICU's scoring to deduct
  // nothing.
  const auto kr = IcuCharsetDetector::DetectAll(Bytes("\x1B$)C\x0E\x21\x21\x0F\x0E\x21\x21\x0F text"));
  ASSERT_NE(Find(kr, "ISO-2022-KR"), nullptr);
  EXPECT_EQ(Find(kr, "ISO-2022-KR")->Confidence, 100);
  const auto jp = IcuCharsetDetector::DetectAll(Bytes("plain \x1B$B text"));
  ASSERT_NE(Find(jp, "ISO-2022-JP"), nullptr);
  // A lone escape is four signs short of five, at 10 points each: 100 - 40 = 60.
  EXPECT_EQ(Find(jp, "ISO-2022-JP")->Confidence, 60);
}

TEST(IcuCharsetDetectorTest, EqualConfidencesKeepTheRecognizersOrder) {
  // Short Latin text: UTF-16BE and UTF-16LE both stay at 10 and come out in table order.
  const auto matches = IcuCharsetDetector::DetectAll(Bytes("\xE9t\xE9 \xE0 la plage"));
  std::vector<std::string> tens;
  for (const auto& m : matches) {
    if (m.Confidence == 10) tens.push_back(m.Name);
  }
  // Other recognizers may also score 10, so only a minimum is required; it guards the two indexed
  // reads below.
  ASSERT_GE(tens.size(), 2u);
  EXPECT_EQ(tens[0], "UTF-16BE");
  EXPECT_EQ(tens[1], "UTF-16LE");
  for (size_t i = 1; i < matches.size(); ++i) EXPECT_GE(matches[i - 1].Confidence, matches[i].Confidence);
  EXPECT_EQ(matches.front().ToString().find('/') != std::string::npos, true);
}

}  // namespace
}  // namespace orv::viewer

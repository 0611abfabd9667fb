#include "viewer/encoding/universal_detector.h"

#include <gtest/gtest.h>

#include "base/errors.h"
#include "testing/text_encoding_corpus.h"
#include "viewer/encoding/charset_probers.h"

namespace orv::viewer {
namespace {

std::vector<uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

std::vector<uint8_t> Encode(const char* converter, const char* utf8) {
  return testing::corpus_detail::Encode(converter, testing::corpus_detail::Utf8ToUtf16(utf8));
}

TEST(UniversalDetectorTest, AsciiNoBreakSpaceAndMarks) {
  EXPECT_EQ(UniversalDetector::Detect({}).charset, "");
  const auto nbsp = UniversalDetector::Detect(Bytes("plain text\xA0with one no-break space"));
  EXPECT_EQ(nbsp.charset, "");
  EXPECT_EQ(nbsp.confidence, 0.0f);
  EXPECT_EQ(UniversalDetector::Detect(Bytes("\xEF\xBB\xBFx")).charset, "UTF-8");
  EXPECT_EQ(UniversalDetector::Detect(Bytes("\xFF\xFEx")).charset, "UTF-16");
  EXPECT_EQ(UniversalDetector::Detect(Bytes("\xFE\xFFx")).charset, "UTF-16");
}

TEST(UniversalDetectorTest, EscapeSequences) {
  const auto hz = UniversalDetector::Detect(Bytes("Chinese ~{<:Ky2;S{#,NpJ)l6HK!#~} in HZ"));
  EXPECT_EQ(hz.charset, "HZ-GB-2312");
  EXPECT_EQ(hz.confidence, 0.99f);
  // One high byte anywhere hands the text to the three probers instead.
  const auto high = UniversalDetector::Detect(Bytes("Chinese ~{<:Ky2;S{#,NpJ)l6HK!#~} in HZ \xE9"));
  EXPECT_NE(high.charset, "HZ-GB-2312");
  const auto kr = UniversalDetector::Detect(Bytes("\x1B$)C\x0E\x21\x21\x0F"));
  EXPECT_EQ(kr.charset, "ISO-2022-KR");
  EXPECT_EQ(UniversalDetector::Detect(Bytes("no escape \x1B here")).charset, "");
}

TEST(UniversalDetectorTest, Utf8ProberCountsMultiByteCharacters) {
  Utf8Prober four;
  EXPECT_EQ(four.HandleData(Bytes("a\xC3\xA9 \xC3\xA9 \xC3\xA9 \xC3\xA9")), ProbingState::Detecting);
  EXPECT_NEAR(four.GetConfidence(), 0.938f, 0.0005f);
  Utf8Prober five;
  EXPECT_EQ(five.HandleData(Bytes("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9")), ProbingState::Found);
  EXPECT_EQ(UniversalDetector::Detect(Bytes("caf\xC3\xA9 d\xC3\xA9j\xC3\xA0 \xC3\xA9t\xC3\xA9")).charset, "UTF-8");

  const auto four_chars = UniversalDetector::Detect(Bytes("a\xC3\xA9 \xC3\xA9 \xC3\xA9 \xC3\xA9"));
  EXPECT_EQ(four_chars.charset, "UTF-8");
  EXPECT_NEAR(four_chars.confidence, 0.938f, 0.0005f);
  // Six letters then an illegal byte: the prober had passed 0.95 before and still answers.
  const auto illegal = UniversalDetector::Detect(Bytes("\xD7\x90\xD7\x91\xD7\x92\xD7\x93\xD7\x94\xD7\x95 \xFF"));
  EXPECT_EQ(illegal.charset, "UTF-8");
  EXPECT_EQ(illegal.confidence, 0.99f);
}

TEST(UniversalDetectorTest, HebrewLogicalAndVisualOrder) {
  for (const auto& e : testing::CorpusEncodings()) {
    if (std::string_view(e.language) != "he" || e.code_page > 28598 || e.code_page == 1200 || e.code_page == 1201) {
      continue;
    }
    if (e.code_page != 1255 && e.code_page != 28598) continue;
    for (size_t size : {2048u, 16384u}) {
      SCOPED_TRACE(std::string(e.label) + " " + std::to_string(size));
      EXPECT_EQ(UniversalDetector::Detect(testing::MakeSample(e, size).bytes).charset,
                e.code_page == 1255 ? "windows-1255" : "ISO-8859-8");
    }
  }
}

TEST(UniversalDetectorTest, FilteredCountingScoresHebrewFinalLetters) {
  // "שלום" then a space (logical: final mem last), "םולש" (visual: final mem first), "של" ends in a non-final lamed.
  BytePairCounts counts;
  counts.CountFiltered(Encode("windows-1255", "שלום, ספרים. abc 12 םולש! מכ "));
  EXPECT_EQ(counts.LogicalScore(), 2);  // שלום and ספרים, each followed by a delimiter
  EXPECT_EQ(counts.VisualScore(), 2);   // םולש starts with a final; מכ ends with a non-final kaf
  // Segments without a high byte are dropped; each kept one is followed by one space.
  EXPECT_EQ(counts.FilteredLength(), 5 + 6 + 5 + 3);
  EXPECT_EQ(counts.PairCount(BytePairCounts::kStartRow, 0xF9), 1);
  EXPECT_EQ(counts.ByteCount('a'), 0);
  EXPECT_EQ(counts.ByteCount(' '), 4);

  // The shared buffer is cleared between countings, rows included.
  counts.CountFiltered(Bytes("\xE0\xE1"));
  EXPECT_EQ(counts.PairCount(0xF9, 0xEC), 0);
  EXPECT_EQ(counts.PairCount(0xE0, 0xE1), 1);
  EXPECT_EQ(counts.FilteredLength(), 2);
  EXPECT_EQ(counts.LogicalScore() + counts.VisualScore(), 0);

  // Long ASCII runs are skipped without losing the letters that lead into a high byte.
  BytePairCounts skipped;
  skipped.CountFiltered(Bytes("................................ab\xE9z, and"));
  EXPECT_EQ(skipped.PairCount('a', 'b'), 1);
  EXPECT_EQ(skipped.PairCount(BytePairCounts::kStartRow, 'a'), 1);
  EXPECT_EQ(skipped.FilteredLength(), 5);
}

TEST(UniversalDetectorTest, ModelProbersHandleDataOncePerReset) {
  const auto& model = UchardetTables::Get().sequence_models[0];
  SingleByteCharSetProber prober(model, false, nullptr);
  prober.HandleData(Bytes("\xEF\xF0\xE8\xE2\xE5\xF2"));
  EXPECT_THROW(prober.HandleData(Bytes("\xEF")), base::InvalidOperationError);
  prober.Reset();
  EXPECT_NO_THROW(prober.HandleData(Bytes("\xEF")));
  HebrewProber hebrew;
  BytePairCounts counts;
  hebrew.HandleCounts(counts);
  EXPECT_THROW(hebrew.HandleCounts(counts), base::InvalidOperationError);
}

TEST(UniversalDetectorTest, Latin1ProberDropsTagText) {
  struct Case {
    const char* bytes;
    bool counts;
  };
  const Case cases[] = {
      {"<a \xE9t\xE9 >", false},     // inside a tag, followed there by a space
      {"<a \"\xE9t\xE9\">", false},  // inside a tag, followed by a quote
      {"<a \xE9t\xE9>", true},       // directly before the closing >
      {"\xE9t\xE9<>", false},        // directly before a <
      {"\xE9t\xE9 <b>", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    Latin1Prober prober;
    prober.HandleData(Bytes(c.bytes));
    if (c.counts) {
      EXPECT_GT(prober.GetConfidence(), 0.0f);
    } else {
      EXPECT_EQ(prober.GetConfidence(), 0.0f);
    }
  }
  Latin1Prober undefined;
  EXPECT_EQ(undefined.HandleData(Bytes("caf\x81 ")), ProbingState::Rejected);
  EXPECT_EQ(undefined.GetConfidence(), 0.01f);
}

TEST(UniversalDetectorTest, BestConfidenceOfExactlyPointSixtyNamesNothing) {
  // EUC-KR characters, 18 among the frequent ones and 5 not: 18 / (5 × 6.0) = 0.60.
  const auto result = UniversalDetector::Detect(
      Bytes("\xB7\xAE\xBA\xD7\xC5\xE7\x20\xB7\xCF\xC6\xC4\xB1\xD9\x20\xBD\xB1\xBD\xB3\xBF\xB6\x20\xC3\xA3\xBA\xE1"
            "\xC0\xBD\x20\xC2\xF9\xB7\xB3\xB4\xAA\x20\xC3\xB3\xBE\xD7\xB9\xF8\x20\xB4\xAD\xB2\xC2\xBC\xB3\x20\xC8"
            "\xB8\xBC\xAE"));
  EXPECT_EQ(result.charset, "");
  EXPECT_EQ(result.confidence, 0.60f);
}

}  // namespace
}  // namespace orv::viewer

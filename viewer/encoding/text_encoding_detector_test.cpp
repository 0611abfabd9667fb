/*
 * Checks the detector's answers step by step, from argument errors and byte-order marks through
 * the structure tests and name tables to the second opinions, and then the plain-text entry point
 * built for markup. Inputs are hand-written bytes, sentences converted from UTF-8, or corpus
 * samples, and the two detection modes are run through small wrappers with the same fallback.
 * Several tests first assert what the universal detector or the recognizers say, so that a change
 * there shows up as a failed precondition and not as a puzzling page. The last test compares
 * results from eight threads with a single-threaded run.
 */
#include "viewer/encoding/text_encoding_detector.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/errors.h"
#include "testing/text_encoding_corpus.h"
#include "viewer/encoding/icu_charset_detector.h"
#include "viewer/encoding/markup_text_encoding.h"
#include "viewer/encoding/universal_detector.h"

namespace orv::viewer {
namespace {

// A literal with an embedded NUL has to be passed as std::string with an explicit length, because
// conversion from a char pointer stops at the first NUL.
std::vector<uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

std::vector<uint8_t> Encode(const char* converter, const std::string& utf8) {
  return testing::corpus_detail::Encode(converter, testing::corpus_detail::Utf8ToUtf16(utf8));
}

// The fallback is 1255 here and in Compat, so a page of 1255 alone does not show whether Hebrew
// was detected; tests that care also check Reason.
DetectionResult Full(const std::vector<uint8_t>& b) {
  return TextEncodingDetector::Detect(b, static_cast<int64_t>(b.size()), 1255, false);
}
DetectionResult Compat(const std::vector<uint8_t>& b) {
  return TextEncodingDetector::Detect(b, static_cast<int64_t>(b.size()), 1255, true);
}

void Append(std::vector<uint8_t>& to, const std::vector<uint8_t>& bytes) { to.insert(to.end(), bytes.begin(), bytes.end()); }
void Append(std::vector<uint8_t>& to, std::string_view bytes) { to.insert(to.end(), bytes.begin(), bytes.end()); }

TEST(TextEncodingDetectorTest, ArgumentsAndEmptyFile) {
  try {
    // The sign of the length is checked before the prefix size, so an empty prefix does not
    // disturb the expected error.
    TextEncodingDetector::Detect({}, -1, 1255, false);
    // Reached only if nothing was thrown, which would otherwise let the test pass unnoticed.
    ADD_FAILURE();
  } catch (const base::ArgumentOutOfRangeError& e) {
    EXPECT_EQ(e.ParamName(), "fileLength");
  }
  const auto three = Bytes("abc");
  try {
    TextEncodingDetector::Detect(three, 10, 1255, false);
    ADD_FAILURE();
  } catch (const base::ArgumentError& e) {
    EXPECT_STREQ(e.what(), "Need the first 10 bytes of the file, got 3.");
  }
  // Only min(length, 131,076) bytes are needed and looked at.
  std::vector<uint8_t> big(TextEncodingDetector::kWindow, 'a');
  // The claimed length is 2^40 but the prefix has exactly kWindow bytes, the least that is
  // accepted for so long a file.
  EXPECT_EQ(TextEncodingDetector::Detect(big, int64_t{1} << 40, 1255, false).Reason, DetectionReason::SevenBitAscii);
  // This NUL lies one byte past the window. If it were examined, the structure test would refuse
  // the text and the reason would change.
  big.push_back(0);
  EXPECT_EQ(TextEncodingDetector::Detect(big, int64_t{1} << 40, 1255, false).Reason, DetectionReason::SevenBitAscii);

  // A length of 0 wins over the bytes supplied: the FF FE is not taken as a mark.
  const DetectionResult empty = TextEncodingDetector::Detect(Bytes("\xFF\xFE"), 0, 1255, false);
  EXPECT_EQ(empty, (DetectionResult{65001, "utf-8", false, 0, 1.0f, DetectionReason::EmptyFile, ""}));
}

TEST(TextEncodingDetectorTest, ByteOrderMarks) {
  struct Case {
    std::string bytes;
    int32_t full_page, full_bom, compat_page, compat_bom;
  };
  // In the fourth row the mark and the letter are separate literals because a hex escape takes in
  // every hex digit that follows, and "a" is one.
  const Case cases[] = {
      {std::string("\xFF\xFE\0\0a\0\0\0", 8), 12000, 4, 1200, 2},
      {std::string("\0\0\xFE\xFF\0\0\0a", 8), 12001, 4, 1255, 0},  // no UTF-32 marks; NULs are not UTF-8
      {"\xFE\xFF\0a", 1201, 2, 1201, 2},
      {"\xFF\xFE" "a", 1200, 2, 1200, 2},
      {"\xEF\xBB\xBFtext", 65001, 3, 65001, 3},
  };
  for (const Case& c : cases) {
    const auto bytes = Bytes(c.bytes);
    const DetectionResult full = Full(bytes);
    EXPECT_EQ(full.CodePage, c.full_page);
    EXPECT_EQ(full.BomLength, c.full_bom);
    EXPECT_EQ(full.Reason, DetectionReason::ByteOrderMark);
    EXPECT_TRUE(full.HasBom);
    EXPECT_EQ(full.Confidence, 1.0f);
    // Only page and mark length are compared for compatibility mode, since the second row ends at
    // the fallback there and not at a mark.
    EXPECT_EQ(Compat(bytes).CodePage, c.compat_page);
    EXPECT_EQ(Compat(bytes).BomLength, c.compat_bom);
  }
}

TEST(TextEncodingDetectorTest, StructureTests) {
  const auto english = Bytes("Plain English text, nothing more.");
  EXPECT_EQ(Full(english).Reason, DetectionReason::SevenBitAscii);
  EXPECT_EQ(Full(english).CodePage, 65001);
  auto with_nul = english;
  // Replaces the first space. One NUL is enough to make Classify return 2, so the text no longer
  // counts as 7-bit.
  with_nul[5] = 0;
  EXPECT_NE(Full(with_nul).Reason, DetectionReason::SevenBitAscii);

  std::vector<uint8_t> utf16;
  // Each ASCII character becomes its own byte followed by 0, the little-endian order that the
  // statistics test looks for.
  for (char c : std::string("This is English text stored as UTF-16 without a mark.")) {
    utf16.push_back(static_cast<uint8_t>(c));
    utf16.push_back(0);
  }
  ASSERT_EQ(utf16.size() % 2, 0u);
  const DetectionResult le = Full(utf16);
  EXPECT_EQ(le.CodePage, 1200);
  EXPECT_EQ(le.Reason, DetectionReason::Utf16LittleEndianNoBom);
  utf16.pop_back();  // odd length: the statistics test is skipped
  EXPECT_NE(Full(utf16).Reason, DetectionReason::Utf16LittleEndianNoBom);

  // Well-formed UTF-8 cut inside its last character: allowed in full mode, not in compatibility mode.
  auto cut = Bytes("caf\xC3\xA9 and \xE2\x82");
  // E2 announces three bytes and only two are there. With the tail allowed, the one continuation
  // byte present is still checked.
  EXPECT_EQ(Utf8Structure::Classify(cut, true), 1);
  EXPECT_EQ(Utf8Structure::Classify(cut, false), 2);
  EXPECT_EQ(Utf8Structure::Classify(Bytes("\xC0\xAF \xED\xA0\x80"), false), 1);  // overlong and surrogate accepted
  // Sixteen letters fill two eight-byte steps, so F8 is met right after the fast path. The next
  // two inputs leave three bytes and one byte for the byte-by-byte path.
  EXPECT_EQ(Utf8Structure::Classify(Bytes("abcdefghijklmnop\xF8\x80"), true), 2);
  EXPECT_EQ(Utf8Structure::Classify(Bytes(std::string("abcdefghij\0", 11)), true), 2);
  EXPECT_EQ(Utf8Structure::Classify(Bytes("abcdefghijklmnopq"), false), 0);

  EXPECT_FALSE(TextUnicodeStatistics::Passes(Bytes("a")));
  EXPECT_FALSE(TextUnicodeStatistics::Passes(Bytes(std::string("\0\0", 2))));  // the trailing 0 leaves no pair
  // Of the 16 bytes the last zero is dropped, leaving seven pairs. Their second bytes are all 0,
  // so that sum is 0 and the first sum is positive.
  EXPECT_TRUE(TextUnicodeStatistics::Passes(Bytes(std::string("h\0i\0 \0t\0h\0e\0r\0e\0", 16))));
  EXPECT_FALSE(TextUnicodeStatistics::Passes(Bytes("plain bytes of text")));
}

TEST(TextEncodingDetectorTest, NameTables) {
  // Comes from the smaller table through the fall-through in UchardetCodePage, while HZ-GB-2312
  // below is found only in the full mode's own table.
  EXPECT_EQ(TextEncodingDetector::UchardetCodePage("gb18030"), 936);
  EXPECT_EQ(TextEncodingDetector::UchardetCodePage("x-euc-tw"), -1);
  EXPECT_EQ(TextEncodingDetector::UchardetCodePage("TIS-620"), 874);
  EXPECT_EQ(TextEncodingDetector::UchardetCodePage("HZ-GB-2312"), 52936);
  EXPECT_EQ(TextEncodingDetector::NotepadPlusPlusCodePage("HZ-GB-2312"), -1);
  EXPECT_EQ(TextEncodingDetector::NotepadPlusPlusCodePage(""), -1);
  EXPECT_EQ(TextEncodingDetector::IcuCodePage("ISO-8859-8-I"), -1);
  EXPECT_EQ(TextEncodingDetector::IcuCodePage("windows-1255"), -1);
  EXPECT_EQ(TextEncodingDetector::IcuCodePage("utf-8"), -1);  // exact, case-sensitive
  EXPECT_EQ(TextEncodingDetector::CodePageName(28593), "cp28593");
  EXPECT_EQ(TextEncodingDetector::CodePageName(28597), "iso-8859-7");
  EXPECT_EQ(TextEncodingDetector::CodePageName(1201), "utf-16BE");
  // Every page the detector can name has an encoding, and its name leads back to it.
  for (int32_t cp : {855,   866,   874,   932,   936,   950,   1200,  1201,  1250,  1251,  1252,  1253,  1254,
                     1255,  1256,  10007, 12000, 12001, 20866, 28591, 28592, 28595, 28596, 28597, 28598, 28599,
                     50220, 50225, 50227, 51932, 51949, 52936, 54936, 65001}) {
    // A page added to the detector's tables needs an encoding and a name that maps back to it; the
    // list above has to be extended by hand to cover it.
    EXPECT_EQ(MarkupTextEncoding::FromCodePage(cp).CodePage(), cp);
    EXPECT_EQ(MarkupTextEncoding::CodePageOfCharsetName(TextEncodingDetector::CodePageName(cp)), cp) << cp;
  }
}

TEST(TextEncodingDetectorTest, UniversalAnswersAndSecondOpinions) {
  std::string paragraph;
  for (int i = 0; i < 3; ++i) paragraph += std::string(testing::CorpusLanguages()[0].paragraphs[i]) + "\n";
  const DetectionResult hebrew = Full(Encode("windows-1255", paragraph));
  EXPECT_EQ(hebrew.CodePage, 1255);
  EXPECT_EQ(hebrew.Reason, DetectionReason::Uchardet);
  EXPECT_EQ(hebrew.UchardetCharset, "windows-1255");

  // Russian words in KOI8-R inside English text with windows-1252 quotes: the universal detector says KOI8-R,
  // the recognizers' first confident single-byte answer is windows-1252, of another script family.
  std::vector<uint8_t> mixed;
  // The quote bytes 93 and 94 are curly quotes in windows-1252, and the Cyrillic words are kept
  // few against the English around them.
  for (int i = 0; i < 3; ++i) {
    Append(mixed, "The old man said that the word for bread is \x93");
    Append(mixed, Encode("KOI8-R", "хлеб"));
    Append(mixed, "\x94 and the word for water is \x93");
    Append(mixed, Encode("KOI8-R", "вода"));
    Append(mixed, "\x94, and when we asked him about the river he answered \x93");
    Append(mixed, Encode("KOI8-R", "река течёт далеко на север"));
    Append(mixed, "\x94. Then he went home for the night. ");
  }
  const DetectionResult second = Full(mixed);
  EXPECT_EQ(second.UchardetCharset, "KOI8-R");
  // KOI8-R maps to 20866 in family 4 and windows-1252 is in family 1, so the recognizers' answer
  // replaces the first one.
  EXPECT_EQ(second.CodePage, 1252);
  EXPECT_EQ(second.Reason, DetectionReason::SecondOpinion);
  // Recognizer confidences are whole percentages and the result holds a fraction, hence the
  // division. Using front() also pins the chosen match as the first in the list.
  EXPECT_FLOAT_EQ(second.Confidence, IcuCharsetDetector::DetectAll(mixed).front().Confidence / 100.0f);
  // The compatibility pass maps through the smaller table, which has no KOI8-R, and asks for no second opinion.
  EXPECT_EQ(Compat(mixed).CodePage, 1255);
  EXPECT_EQ(Compat(mixed).Reason, DetectionReason::AnsiFallback);

  // Nothing named by the universal detector; ISO-8859-1 on top with a Hebrew match at least half as confident:
  // the Hebrew fallback decides. With less Hebrew the Latin answer stands.
  const std::string pointed =
      "וַיֹּאמֶר הַמֶּלֶךְ אֶל עֲבָדָיו: לְכוּ וְחִפְשׂוּ בְּכָל הָאָרֶץ, וּמְצָאתֶם אִישׁ חָכָם ";
  const char* english[] = {"The king spoke to his servants and they went out. ",
                           "They looked in every town for a wise man. ",
                           "In the morning we left the town and walked along the river. "};
  // One or two Hebrew copies after each English sentence place the Hebrew match on either side of
  // half the top confidence.
  for (int hebrew_per_sentence : {1, 2}) {
    std::vector<uint8_t> text;
    for (int i = 0; i < 3; ++i) {
      Append(text, english[i]);
      for (int j = 0; j < hebrew_per_sentence; ++j) Append(text, Encode("windows-1255", pointed));
    }
    SCOPED_TRACE(hebrew_per_sentence);
    // Without an empty name here, Detect could return before it reaches the second opinion, and
    // the checks below would test another path.
    ASSERT_EQ(UniversalDetector::Detect(text).charset, "");
    const auto matches = IcuCharsetDetector::DetectAll(text);
    ASSERT_EQ(matches.front().Name, "ISO-8859-1");
    const DetectionResult result = Full(text);
    if (hebrew_per_sentence == 1) {
      EXPECT_EQ(result.CodePage, 28591);
      EXPECT_EQ(result.Reason, DetectionReason::SecondOpinion);
    } else {
      EXPECT_EQ(result.CodePage, 1255);
      EXPECT_EQ(result.Reason, DetectionReason::AnsiFallback);
      // The fallback reports 1.0, not the confidence of the Latin match that was withdrawn.
      EXPECT_EQ(result.Confidence, 1.0f);
    }
  }

  // Big-endian UTF-16 without a mark is left to the recognizers, which see Unicode in it.
  std::vector<uint8_t> be;
  // The high byte comes first, so the text starts with 0. That rules out the little-endian test,
  // and the NULs make the UTF-8 test fail, which leaves the recognizers.
  for (char c : std::string("Latin letters in big-endian UTF-16 without a mark")) {
    be.push_back(0);
    be.push_back(static_cast<uint8_t>(c));
  }
  const DetectionResult unicode = Full(be);
  EXPECT_EQ(unicode.CodePage, 1201);
  EXPECT_EQ(unicode.Reason, DetectionReason::UnicodeNoBom);
}

TEST(TextEncodingDetectorTest, ResultRecord) {
  const DetectionResult r{1255, "windows-1255", false, 0, 0.5f, DetectionReason::Uchardet, "windows-1255"};
  EXPECT_EQ(r.ToString(),
            "DetectionResult { CodePage = 1255, Name = windows-1255, HasBom = false, BomLength = 0, "
            "Confidence = 0.5, Reason = Uchardet, UchardetCharset = windows-1255 }");
  // The two records differ in the last field alone, which shows that equality covers the charset
  // name as well.
  EXPECT_NE(r, (DetectionResult{1255, "windows-1255", false, 0, 0.5f, DetectionReason::Uchardet, ""}));
}

TEST(MarkupTextEncodingTest, DetectPlainText) {
  EXPECT_EQ(MarkupTextEncoding::DetectPlainText({}, 0), (PlainTextEncoding{"EmptyFile", 65001, 0}));
  // Page 1200 with a two-byte mark is the compatibility answer; full mode gives 12000 and four
  // bytes for the same input.
  EXPECT_EQ(MarkupTextEncoding::DetectPlainText(Bytes(std::string("\xFF\xFE\0\0a\0\0\0", 8)), 8),
            (PlainTextEncoding{"ByteOrderMark", 1200, 2}));
  std::string paragraphs;
  for (int i = 0; i < 6; ++i) paragraphs += std::string(testing::CorpusLanguages()[0].paragraphs[i % 3]) + "\n";
  const auto hebrew = Encode("windows-1255", paragraphs);
  // The expected text below contains the rounded figure 0.99, so a lower confidence is reported
  // here first.
  ASSERT_GE(UniversalDetector::Detect(hebrew).confidence, 0.99f);
  EXPECT_EQ(MarkupTextEncoding::DetectPlainText(hebrew, static_cast<int64_t>(hebrew.size())),
            (PlainTextEncoding{"uchardet windows-1255 (0.99)", 1255, 0}));
  EXPECT_THROW(MarkupTextEncoding::DetectPlainText(hebrew, -5), base::ArgumentOutOfRangeError);
  // For a claimed length of 1,048,576 the detector wants a full window of 131,076 bytes, more than
  // this sample supplies.
  EXPECT_THROW(MarkupTextEncoding::DetectPlainText(hebrew, 1 << 20), base::ArgumentError);
}

TEST(MarkupTextEncodingTest, EveryCorpusSampleGetsAScannablePage) {
  for (const auto& sample : testing::MakeCorpus({256, 2048})) {
    SCOPED_TRACE(sample.language + " " + sample.label);
    const PlainTextEncoding e =
        MarkupTextEncoding::DetectPlainText(sample.bytes, static_cast<int64_t>(sample.bytes.size()));
    // 1255 is let through by itself because the answer may be the Hebrew page without IsScannable
    // being asked about it.
    EXPECT_TRUE(e.CodePage == 1255 || MarkupTextEncoding::IsScannable(e.CodePage)) << e.CodePage;
  }
}

TEST(TextEncodingDetectorTest, EightThreadsGiveTheSingleThreadResults) {
  const auto corpus = testing::MakeCorpus({256, 2048, 16384});
  std::vector<DetectionResult> expected;
  // All full-mode results come first and all compatibility results after them; the threads rely on
  // this layout when they pick a mode from the index.
  for (const auto& s : corpus) expected.push_back(Full(s.bytes));
  for (const auto& s : corpus) expected.push_back(Compat(s.bytes));
  std::vector<std::vector<DetectionResult>> got(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop goes on changing it. The rest is captured by
    // reference and outlives the threads, which are joined below; each thread writes only to its
    // own got[t], so no lock is needed.
    threads.emplace_back([&, t] {
      // Each thread starts at another sample so that first uses of the shared tables overlap.
      for (size_t k = 0; k < 2 * corpus.size(); ++k) got[t].push_back({});
      for (size_t k = 0; k < 2 * corpus.size(); ++k) {
        // Rotates the order by seven places per thread: thread 2 starts at index 14, wrapped to
        // the total. Each index is still visited exactly once, so no placeholder is left in the
        // results.
        const size_t i = (k + static_cast<size_t>(t) * 7) % (2 * corpus.size());
        const auto& bytes = corpus[i % corpus.size()].bytes;
        got[t][i] = i < corpus.size() ? Full(bytes) : Compat(bytes);
      }
    });
  }
  // The results may be read only after every thread has been joined.
  for (auto& th : threads) th.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(got[t], expected) << t;
}

}  // namespace
}  // namespace orv::viewer

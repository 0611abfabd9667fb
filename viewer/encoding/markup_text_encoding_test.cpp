/*
 * Checks decoding by Windows code page from end to end: a page number is turned into a
 * TextEncoding, and literal bytes are decoded and compared with literal UTF-16. The first test
 * walks the whole code-page table, and later ones pin behaviour a table walk cannot show, such as
 * replacement of bad bytes, charset-name lookup and the scannable and Hebrew predicates. The last
 * test runs lookup and decoding on several threads, since converters are cached behind the API.
 */
#include "viewer/encoding/markup_text_encoding.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/errors.h"
#include "viewer/encoding/table_code_page.h"

namespace orv::viewer {
namespace {

// A sample per multi-byte page: bytes and the text they decode to.
struct Sample {
  int32_t code_page;
  std::string bytes;
  std::u16string text;
};
// The UTF-32 rows pass an explicit length because their bytes hold NULs, at which a plain C-string
// constructor would stop. The ISO-2022 and HZ rows carry their shift sequences, so they also show
// that those sequences add nothing to the text.
const Sample kSamples[] = {
    {932, "\x82\xa0", u"\u3042"},
    {936, "\xc4\xe3", u"\u4f60"},
    {949, "\xb0\xa1", u"\uac00"},
    {950, "\xa4\xa4", u"\u4e2d"},
    {12000, std::string("\x41\0\0\0", 4), u"A"},
    {12001, std::string("\0\0\0\x41", 4), u"A"},
    {50220, "\x1b$B$\"\x1b(B", u"\u3042"},
    {50221, "\x1b$B$\"\x1b(B", u"\u3042"},
    {50222, "\x1b$B$\"\x1b(B", u"\u3042"},
    {50225, "\x1b$)C\x0e\x30\x21\x0f", u"\uac00"},
    {50227, "\x1b$)A\x0e\x44\x63\x0f", u"\u4f60"},
    {51932, "\xa4\xa2", u"\u3042"},
    {51949, "\xb0\xa1", u"\uac00"},
    {52936, "~{Dc~}", u"\u4f60"},
    {54936, "\x81\x30\x81\x30", u"\u0080"},
};

TEST(CodePagesTest, EveryPageOfTheTableDecodes) {
  for (const CodePageEntry& entry : CodePageTable()) {
    SCOPED_TRACE(entry.code_page);
    // The pages ICU lacks have a table of cases of their own (table_code_page_test.cpp).
    if (TableCodePage::Find(entry.code_page) != nullptr) continue;
    // An unsupported page throws here, so the loop also proves that the linked ICU can open each
    // remaining row.
    const TextEncoding encoding = MarkupTextEncoding::FromCodePage(entry.code_page);
    EXPECT_EQ(encoding.CodePage(), entry.code_page);
    // A null sample means the page is expected to be single-byte. A multi-byte page added to the
    // table without a sample therefore fails the IsSingleByte check below.
    const Sample* sample = nullptr;
    for (const Sample& s : kSamples) {
      if (s.code_page == entry.code_page) sample = &s;
    }
    if (sample != nullptr) {
      EXPECT_FALSE(encoding.IsSingleByte());
      EXPECT_EQ(encoding.Decode(sample->bytes), sample->text);
    } else {
      // Every single-byte page of the table keeps ASCII letters and digits.
      EXPECT_TRUE(encoding.IsSingleByte());
      EXPECT_EQ(encoding.Decode(std::string_view("Az09")), u"Az09");
    }
  }
}

TEST(CodePagesTest, UnknownPageIsNotSupported) {
  try {
    MarkupTextEncoding::FromCodePage(99999);
    // Without this line a call that did not throw would pass unnoticed. The catch is written out,
    // instead of EXPECT_THROW, so that the message can be checked for the page number.
    ADD_FAILURE() << "expected unavailable";
  } catch (const base::NotSupportedError& e) {
    EXPECT_NE(std::string(e.what()).find("99999"), std::string::npos);
  }
  EXPECT_THROW(MarkupTextEncoding::FromCodePage(-1), base::NotSupportedError);
  EXPECT_THROW(MarkupTextEncoding::IsScannable(99999), base::NotSupportedError);
}

TEST(CodePagesTest, Windows1255KeepsPointsApartAndReplacesUndefinedBytes) {
  const TextEncoding hebrew = MarkupTextEncoding::FromCodePage(1255);
  // Shin and shin dot must stay two units, U+05E9 U+05C1, and not be composed into the single
  // U+FB2A.
  EXPECT_EQ(hebrew.Decode(std::string_view("\xf9\xd1")), u"\u05e9\u05c1");
  EXPECT_EQ(hebrew.Decode(std::string_view("\xe0\xe9\xa4")), u"\u05d0\u05d9\u20aa");
  for (int b : {0xCA, 0xD9, 0xDA, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF, 0xFB, 0xFC, 0xFF}) {
    SCOPED_TRACE(b);
    // The letters on both sides show that one bad byte costs one U+FFFD and that decoding goes on
    // right after it.
    const std::string bytes{'a', static_cast<char>(b), 'b'};
    EXPECT_EQ(hebrew.Decode(bytes), u"a\uFFFDb");
  }
  EXPECT_EQ(hebrew.DecodeToUtf8(std::string_view("\xf9\xd1")), "\xd7\xa9\xd7\x81");
}

TEST(CodePagesTest, BuiltInUnicodePagesReplaceMalformedInput) {
  const TextEncoding le = MarkupTextEncoding::FromCodePage(1200);
  const TextEncoding be = MarkupTextEncoding::FromCodePage(1201);
  const TextEncoding utf8 = MarkupTextEncoding::FromCodePage(65001);
  EXPECT_FALSE(le.IsSingleByte());
  // The units are 0041, D83D and DE00; the last two are a valid surrogate pair and must come
  // through unchanged as U+1F600.
  EXPECT_EQ(le.Decode(std::string_view("A\0\x3d\xd8\x00\xde", 6)), u"A\U0001F600");
  // The literal is split because a hex escape takes in every hex digit that follows, so the A
  // would otherwise become part of it.
  EXPECT_EQ(le.Decode(std::string_view("\x3d\xd8" "A\0", 4)), u"\uFFFDA");   // lone high surrogate
  EXPECT_EQ(le.Decode(std::string_view("A\0B", 3)), u"A\uFFFD");            // odd last byte
  EXPECT_EQ(be.Decode(std::string_view("\0A\xdc\x00", 4)), u"A\uFFFD");     // lone low surrogate
  // C3 needs a continuation byte, so it is replaced while the bracket after it is kept. The
  // cut-off E2 82 at the end gives one U+FFFD, not two.
  EXPECT_EQ(utf8.Decode(std::string_view("a\xc3(\xe2\x82")), u"a\uFFFD(\uFFFD");
  EXPECT_EQ(utf8.DecodeToUtf8(std::string_view("\xd7\x90")), "\xd7\x90");
}

TEST(CodePagesTest, TruncatedDoubleByteTailBecomesReplacement) {
  const TextEncoding sjis = MarkupTextEncoding::FromCodePage(932);
  EXPECT_EQ(sjis.Decode(std::string_view("a\x82")), u"a\uFFFD");
  // A converter left in mid-character by one call must not leak into the next.
  EXPECT_EQ(sjis.Decode(std::string_view("\xa0")), sjis.Decode(std::string_view("\xa0")));
  EXPECT_EQ(sjis.Decode(std::string_view("b")), u"b");
}

TEST(CodePagesTest, CharsetNames) {
  // Blanks and quotes around a name are ignored, and a name with nothing left has no page.
  // ISO-2022-JP must give 50220, the lowest of the three pages that share that converter.
  const std::pair<const char*, std::optional<int32_t>> cases[] = {
      {"  \"ISO-8859-8-I\"  ", 28598},
      {"'iso-8859-8'", 28598},
      {"UTF8", 65001},
      {"utf-8", 65001},
      {"UTF-16", 1200},
      {"utf-16le", 1200},
      {"Utf-16BE", 1201},
      {"windows-1255", 1255},
      {"cp1255", 1255},
      {"hebrew", 28598},
      {"Shift_JIS", 932},
      {"csShiftJIS", 932},
      {"koi8-r", 20866},
      {"gb18030", 54936},
      {"gb2312", 936},
      {"big5", 950},
      {"euc-jp", 51932},
      {"ISO-2022-JP", 50220},
      {"iso-8859-15", 28605},
      {"x-mac-cyrillic", 10007},
      {"ibm862", 862},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"\"'\"", std::nullopt},
      {"no-such-charset", std::nullopt},
  };
  for (const auto& [name, expected] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(MarkupTextEncoding::CodePageOfCharsetName(name), expected);
  }
  // The length of 7 takes in the NUL and the x. A lookup that passed the bytes on as a C string
  // would see just utf-8 and wrongly answer 65001.
  EXPECT_EQ(MarkupTextEncoding::CodePageOfCharsetName(std::string_view("utf-8\0x", 7)), std::nullopt);
}

TEST(CodePagesTest, Scannable) {
  // Scannable is wider than single-byte: 932, 936, 949, 950, 51949, 1200, 1201 and 65001 are in
  // this list too.
  for (int32_t cp : {1255, 1252, 932, 936, 949, 950, 1200, 1201, 51949, 65001, 28598, 866, 10007, 437}) {
    EXPECT_TRUE(MarkupTextEncoding::IsScannable(cp)) << cp;
  }
  for (int32_t cp : {51932, 54936, 12000, 12001, 50220, 50221, 50222, 50225, 50227, 52936}) {
    EXPECT_FALSE(MarkupTextEncoding::IsScannable(cp)) << cp;
  }
}

TEST(CodePagesTest, ContainsHebrew) {
  EXPECT_FALSE(MarkupTextEncoding::ContainsHebrew(u""));
  EXPECT_FALSE(MarkupTextEncoding::ContainsHebrew(u"abc"));
  EXPECT_TRUE(MarkupTextEncoding::ContainsHebrew(u"a\u05b0"));
  EXPECT_TRUE(MarkupTextEncoding::ContainsHebrew(u"\u05d0"));
  // Presentation forms such as U+FB2A do not count as Hebrew here, while a lone point such as
  // U+05B0 does.
  EXPECT_FALSE(MarkupTextEncoding::ContainsHebrew(u"\ufb1d\ufb2a\ufb4f"));
}

TEST(CodePagesTest, DecodesOnManyThreadsAtOnce) {
  const std::string hebrew = "\xf9\xec\xe5\xed \xf2\xec\xe9\xeb\xed";
  const std::u16string expected = MarkupTextEncoding::FromCodePage(1255).Decode(hebrew);
  std::vector<std::thread> threads;
  // Each thread writes its own element and the vector is not resized, so the counters need no
  // lock. They are read after the joins.
  std::vector<int> bad(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        // Two pages in turn make each thread keep more than one converter open and switch between
        // them.
        if (MarkupTextEncoding::FromCodePage(1255).Decode(hebrew) != expected) ++bad[t];
        if (MarkupTextEncoding::FromCodePage(932).Decode(std::string_view("\x82\xa0")) != u"\u3042") ++bad[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int b : bad) EXPECT_EQ(b, 0);
}

}  // namespace
}  // namespace orv::viewer

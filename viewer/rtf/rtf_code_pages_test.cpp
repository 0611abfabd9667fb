/*
 * Checks the charset and suffix lookups, decoding in known and unknown pages, the refusal of a
 * short buffer, the cache under eight threads, and the bound on units per byte. The decoding tests
 * go through DecodeBytes, which sizes its buffer by kMaxUnitsPerByte, so a page that broke the
 * bound would show up as a thrown OverflowError.
 */
#include "viewer/rtf/rtf_code_pages.h"

#include <gtest/gtest.h>

#include <thread>

#include <vector>

#include "base/errors.h"
#include "viewer/encoding/table_code_page.h"

namespace orv::viewer {
namespace {

std::u16string DecodeBytes(std::vector<std::uint8_t> bytes, std::uint16_t page) {
  std::u16string out(RtfCodePages::kMaxUnitsPerByte * bytes.size(), u'\0');
  // Decode fills the oversized buffer first, then the string is cut to the count it returned: two
  // bytes in page 1255 get four units and keep two.
  out.resize(RtfCodePages::Decode(bytes, page, out));
  return out;
}

TEST(RtfCodePagesTest, CharsetsAndSuffixes) {
  EXPECT_EQ(RtfCodePages::CodePageOfCharset(177), 1255);
  EXPECT_EQ(RtfCodePages::CodePageOfCharset(3), -1);
  EXPECT_EQ(RtfCodePages::CodePageOfCharset(1), 0);
  EXPECT_EQ(RtfCodePages::CodePageOfCharset(255), 850);
  using Split = std::pair<std::string, std::int32_t>;
  EXPECT_EQ(RtfCodePages::SplitFontNameSuffix("Times New Roman (Hebrew)"), Split("Times New Roman", 1255));
  EXPECT_EQ(RtfCodePages::SplitFontNameSuffix("Arial Cyr"), Split("Arial", 1251));
  EXPECT_EQ(RtfCodePages::SplitFontNameSuffix("Arial cyr"), Split("Arial cyr", -1));
  // Without a space there is no suffix to split off, so the whole string is the font's name.
  EXPECT_EQ(RtfCodePages::SplitFontNameSuffix("Greek"), Split("Greek", -1));
}

TEST(RtfCodePagesTest, DecodesInThePageAndNeverAsAnother) {
  EXPECT_EQ(DecodeBytes({0xE0, 0xE9}, 1255), u"\u05D0\u05D9");
  EXPECT_EQ(DecodeBytes({0xE0, 0xE9}, 42), u"\uF0E0\uF0E9");
  EXPECT_EQ(DecodeBytes({0xE0, 0xE9}, 0), u"\u00E0\u00E9");  // no page named: the default
  // 65535 is what GroupPage keeps for an unknown page. The ASCII letter has to survive, and each
  // high byte becomes one U+FFFD.
  for (std::uint16_t page : {65000, 42000 + 1, 65535}) EXPECT_EQ(DecodeBytes({'a', 0xE0, 0xE9}, page), u"a\uFFFD\uFFFD");
  EXPECT_EQ(DecodeBytes({0xE0, 0xE9}, 10005), u"\u05D0\u05D9");
  EXPECT_EQ(DecodeBytes({0x81}, 10005), u"\u05F2\u05B7");  // two units from one byte
  EXPECT_EQ(RtfCodePages::GroupPage(10005), 10005);
  // The sum is 75541, which a plain 16-bit cast would wrap to 10005.
  EXPECT_EQ(RtfCodePages::GroupPage(65536 + 10005), 65535);  // not Mac Hebrew
  EXPECT_EQ(DecodeBytes({'a', 'b'}, 1252), u"ab");
  // A double-byte character in one run is one character.
  EXPECT_EQ(DecodeBytes({0x82, 0xA0}, 932), u"\u3042");
  EXPECT_EQ(DecodeBytes({0xC4, 0xE3}, 936), u"\u4F60");
  EXPECT_FALSE(RtfCodePages::EncodingOf(0).has_value());
  EXPECT_FALSE(RtfCodePages::EncodingOf(42).has_value());
}

TEST(RtfCodePagesTest, RefusesAShortDestination) {
  std::vector<std::uint8_t> bytes{1, 2, 3};
  // Two units for three bytes fail the first size check, before the page is looked at.
  std::u16string out(2, u'\0');
  EXPECT_THROW(RtfCodePages::Decode(bytes, 1252, out), base::OverflowError);
}

TEST(RtfCodePagesTest, CacheIsSharedAcrossThreads) {
  std::vector<std::thread> threads;
  std::vector<int> pages(8, 0);
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&pages, i] {
      // Eight threads share three pages, so threads 0, 3 and 6 compete for the entry of 1251. Each
      // writes only its own element of the results, which therefore need no lock.
      auto e = RtfCodePages::EncodingOf(1251 + (i % 3));
      pages[i] = e ? e->CodePage() : -1;
    });
  for (auto& t : threads) t.join();
  for (int i = 0; i < 8; ++i) EXPECT_EQ(pages[i], 1251 + (i % 3));
}

TEST(RtfCodePagesTest, EveryPageOfTheCharsetTableDecodesWithinTheBound) {
  for (std::int32_t charset = 0; charset < 256; ++charset) {
    const std::int32_t page = RtfCodePages::CodePageOfCharset(charset);
    // Charsets outside the table (-1), the document's own page (0) and the symbol page (42) have
    // no encoding to find.
    if (page <= 0 || page == 42) continue;
    EXPECT_TRUE(RtfCodePages::EncodingOf(page).has_value()) << page;
  }
  // No code of our own tables decodes to more units than the parser's buffer holds for its bytes.
  for (std::int32_t page : TableCodePage::Pages()) {
    const TableCodePage* table = TableCodePage::Find(page);
    for (int lead = 0; lead < 256; ++lead) {
      // A lead byte is tried with all 256 second bytes, valid or not, because damaged text can
      // hold any pair; other bytes are decoded alone.
      const int trails = table->IsLeadByte(static_cast<std::uint8_t>(lead)) ? 256 : 1;
      for (int trail = 0; trail < trails; ++trail) {
        std::vector<std::uint8_t> code{static_cast<std::uint8_t>(lead)};
        if (trails > 1) code.push_back(static_cast<std::uint8_t>(trail));
        EXPECT_NO_THROW(DecodeBytes(code, static_cast<std::uint16_t>(page))) << page << " " << lead << " " << trail;
      }
    }
  }
}

}  // namespace
}  // namespace orv::viewer

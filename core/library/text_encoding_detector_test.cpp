#include "core/library/text_encoding_detector.h"

#include <gtest/gtest.h>

#include <vector>

namespace orv::library {
namespace {

using B = std::vector<std::uint8_t>;

TEST(TextEncodingDetector, DecodesByMarkThenUtf8ThenHebrewCodePage) {
  struct Case {
    B bytes;
    std::string text;
  };
  const Case cases[] = {
      {{}, ""},
      {{0xFF, 0xFE, 0x00, 0x00, 0x41, 0x00, 0x00, 0x00}, "A"},  // UTF-32, not UTF-16 "\0A"
      {{0x00, 0x00, 0xFE, 0xFF, 0x00, 0x00, 0x05, 0xD0}, "\xD7\x90"},
      {{0xFF, 0xFE, 0xD0, 0x05}, "\xD7\x90"},
      {{0xFE, 0xFF, 0x05, 0xD0}, "\xD7\x90"},
      {{0xEF, 0xBB, 0xBF, 'h', 'i'}, "hi"},
      {{0xEF, 0xBB, 0xBF, 0xFF}, "\xEF\xBF\xBD"},  // a bad byte under a UTF-8 mark is U+FFFD
      {{0xC3, 0xA9}, "\xC3\xA9"},
      {{0xE9}, "\xD7\x99"},                         // yod in code page 1255
      {{0xC0, 0x80}, "\xD6\xB0\xE2\x82\xAC"},       // overlong: decoded as 1255 (sheva, euro)
      {{0xED, 0xA0, 0x80}, "\xD7\x9D\xC2\xA0\xE2\x82\xAC"},  // encoded surrogate: 1255
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TextEncodingDetector::Decode(c.bytes), c.text) << c.bytes.size();
  }
}

TEST(TextEncodingDetector, NamesTheCharsetAndToleratesACutTail) {
  EXPECT_EQ(TextEncodingDetector::DetectCharset({}, false), "utf-8");
  EXPECT_EQ(TextEncodingDetector::DetectCharset(B{0xFF, 0xFE, 0, 0}, false), "utf-32le");
  EXPECT_EQ(TextEncodingDetector::DetectCharset(B{0xFF, 0xFE, 0x41, 0}, false), "utf-16le");
  EXPECT_EQ(TextEncodingDetector::DetectCharset(B{0x00, 0x00, 0xFE, 0xFF}, false), "utf-32be");
  EXPECT_EQ(TextEncodingDetector::DetectCharset(B{0xFE, 0xFF}, false), "utf-16be");
  EXPECT_EQ(TextEncodingDetector::DetectCharset(B{0xEF, 0xBB, 0xBF}, false), "utf-8");
  EXPECT_EQ(TextEncodingDetector::DetectCharset(B{0xE9, 0xEC}, true), "windows-1255");

  // A 4 KiB head of Hebrew UTF-8 text cut inside a letter.
  B head;
  while (head.size() < 4095) head.insert(head.end(), {0xD7, 0x90});
  head.resize(4095);
  ASSERT_EQ(head.back(), 0xD7);
  EXPECT_EQ(TextEncodingDetector::DetectCharset(head, true), "utf-8");
  EXPECT_EQ(TextEncodingDetector::DetectCharset(head, false), "windows-1255");
  // Cut inside a four-byte sequence after two continuation bytes.
  const B emoji_cut = {'a', 0xF0, 0x9F, 0x98};
  EXPECT_EQ(TextEncodingDetector::DetectCharset(emoji_cut, true), "utf-8");
  // The cut tolerance does not hide a bad byte before the tail.
  const B bad_then_cut = {0xE9, 'a', 0xD7};
  EXPECT_EQ(TextEncodingDetector::DetectCharset(bad_then_cut, true), "windows-1255");
}

TEST(TextEncodingDetector, StrictUtf8Table) {
  struct Case {
    B bytes;
    bool valid;
  };
  const Case cases[] = {
      {{'a'}, true},
      {{0xF4, 0x8F, 0xBF, 0xBF}, true},   // U+10FFFF
      {{0xF4, 0x90, 0x80, 0x80}, false},  // above U+10FFFF
      {{0xE0, 0x80, 0x80}, false},        // overlong
      {{0xED, 0x9F, 0xBF}, true},         // U+D7FF
      {{0xED, 0xA0, 0x80}, false},        // surrogate
      {{0xC2}, false},                    // truncated
      {{0x80}, false},                    // stray continuation
      {{0xF8, 0x80, 0x80, 0x80, 0x80}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TextEncodingDetector::IsValidUtf8(c.bytes.data(), c.bytes.size()), c.valid) << int(c.bytes[0]);
  }
}

}  // namespace
}  // namespace orv::library

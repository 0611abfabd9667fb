#pragma once
// Numbers written out in words or in counting characters: English cardinal and ordinal words, the CJK and Korean
// counting systems, Thai, Vietnamese and Hindi. Pure functions over constant tables; never fail.
#include <cstdint>
#include <string>

namespace orv::viewer::numbering {

class SpelledNumbers {
 public:
  // "twenty-one", "one hundred one", "two billion ..." in lower case; "zero" for 0; the digits for a negative value.
  static std::string EnglishCardinal(std::int64_t value);
  // "twenty-first", "one hundredth", "zeroth"; the digits for a negative value.
  static std::string EnglishOrdinal(std::int64_t value);
  // "st", "nd", "rd" or "th" after the digits (11, 12 and 13 take "th").
  static std::string EnglishOrdinalSuffix(std::int64_t value);
  // The text with its first character, when an ASCII letter, in upper case.
  static std::string FirstCapital(std::string text);

  // The counting systems; each writes the digits for a negative value.
  enum class Counting {
    Chinese,             // 一 二 … 十 十一 … 一百零一, 万 亿
    ChineseLegal,        // 壹 贰 … 壹拾 … 壹佰零壹
    Taiwanese,           // 一 二 … 十 … 一百零一, 萬 億
    TraditionalLegal,    // 壹 貳 … 壹拾 … 壹佰零壹, 萬 億
    Japanese,            // 一 二 … 十 … 百一, 千, 一万
    JapaneseLegal,       // 壱 弐 … 壱拾 … 壱百壱, 壱阡, 壱萬
    Korean,              // 일 이 … 십 … 백일, 천, 만
  };
  static std::string Count(std::int64_t value, Counting system);

  // The native Korean numerals up to 99 (하나, 둘, … 아흔아홉); Korean counting from 100.
  static std::string KoreanNative(std::int64_t value);
  // Thai number words: หนึ่ง, สิบเอ็ด, ยี่สิบ, หนึ่งร้อย, … with ล้าน for millions; ศูนย์ for 0.
  static std::string Thai(std::int64_t value);
  // Vietnamese number words: một, mười lăm, hai mươi mốt, một trăm lẻ một, … ; không for 0.
  static std::string Vietnamese(std::int64_t value);
  // Hindi number words by the Indian grouping (सौ, हज़ार, लाख, करोड़); शून्य for 0.
  static std::string Hindi(std::int64_t value);
};

}  // namespace orv::viewer::numbering

/*
 * Spells integers by cutting them into groups, writing each group with a helper that covers a
 * small range, and adding the name of the group's scale. English, Vietnamese and Hindi join their
 * words with spaces through AddWord, while Thai and the counting characters are appended without
 * separators. The Chinese, Japanese and Korean systems share one loop in Count, steered by the
 * CountingScript that ScriptOf picks, so their differences sit in data rather than in branches.
 * The helpers index tables straight from digits, so the public spelling methods turn negative
 * values away before calling them. No state is kept between calls.
 */
#include "viewer/numbering/spelled_numbers.h"

#include <array>
#include <string_view>

namespace orv::viewer::numbering {
namespace {

// Indexed by value up to 19, because the English teens have words of their own and cannot be built
// from a ten and a unit.
constexpr std::array<std::string_view, 20> kEnglishOnes = {
    "zero",    "one",     "two",     "three",     "four",     "five",    "six",
    "seven",   "eight",   "nine",    "ten",       "eleven",   "twelve",  "thirteen",
    "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
// Indexed by the tens digit. Slots 0 and 1 only keep the index aligned: remainders below 20 are
// taken from kEnglishOnes instead.
constexpr std::array<std::string_view, 10> kEnglishTens = {"",      "",      "twenty",  "thirty", "forty",
                                                           "fifty", "sixty", "seventy", "eighty", "ninety"};

// Puts the space before a word rather than after it, so the text never ends in a space. Skipping
// an empty word lets callers pass the result of a group that is zero without leaving a double or
// trailing space.
void AddWord(std::string& out, std::string_view word) {
  if (word.empty()) return;
  if (!out.empty()) out += ' ';
  out += word;
}

// 1..999 in words; nothing for 0.
std::string EnglishUnderThousand(std::int64_t n) {
  // n must stay below 1000, as n / 100 indexes kEnglishOnes directly. 342 gives "three hundred",
  // then r = 42 gives "forty-two".
  std::string out;
  if (n >= 100) {
    AddWord(out, kEnglishOnes[static_cast<std::size_t>(n / 100)]);
    AddWord(out, "hundred");
  }
  const std::int64_t r = n % 100;
  if (r >= 20) {
    std::string tens(kEnglishTens[static_cast<std::size_t>(r / 10)]);
    // The hyphenated pair is built apart from out, because AddWord would put a space between its
    // halves. A round ten such as 40 gets no hyphen.
    if (r % 10 > 0) tens += "-" + std::string(kEnglishOnes[static_cast<std::size_t>(r % 10)]);
    AddWord(out, tens);
  } else if (r > 0) {
    AddWord(out, kEnglishOnes[static_cast<std::size_t>(r)]);
  }
  return out;
}

// ---- Counting systems ----

struct CountingScript {
  // The entries are strings, not characters, since each sign takes several bytes in UTF-8. The
  // tables in ScriptOf fill these fields by position, so reordering them means reordering each
  // table too.
  std::array<std::string_view, 10> digits;  // digits[0] writes zero: the value 0, and gaps where they are written
  std::array<std::string_view, 4> small;    // units of one group: "", ten, hundred, thousand
  std::array<std::string_view, 5> big;      // group units: "", 10^4, 10^8, 10^12, 10^16
  bool zero_gaps;                            // a run of missing digits written as one zero
  // Shown by 10, 110 and 1000: Always writes 壹拾, 壹佰壹拾, 壹仟; LeadingTenOnly drops the "one" just for
  // a ten that opens the number, giving 十, 一百一十, 一千; Never gives 十, 百十, 千.
  enum class One { Always, LeadingTenOnly, Never } one;  // where "one" goes before ten, hundred and thousand
  bool bare_myriad;                          // 10^4 alone is written as its unit, without "one"
};

// The returned reference stays valid for the rest of the program, because the tables are
// function-local statics.
const CountingScript& ScriptOf(SpelledNumbers::Counting system) {
  using C = SpelledNumbers::Counting;
  using One = CountingScript::One;
  static const CountingScript kChinese{{"零", "一", "二", "三", "四", "五", "六", "七", "八", "九"},
                                       {"", "十", "百", "千"},
                                       {"", "万", "亿", "兆", "京"},
                                       true,
                                       One::LeadingTenOnly,
                                       false};
  // The formal digits go with One::Always, so 10 is written 壹拾 where the everyday table gives 十.
  static const CountingScript kChineseLegal{{"零", "壹", "贰", "叁", "肆", "伍", "陆", "柒", "捌", "玖"},
                                            {"", "拾", "佰", "仟"},
                                            {"", "万", "亿", "兆", "京"},
                                            true,
                                            One::Always,
                                            false};
  static const CountingScript kTaiwanese{{"零", "一", "二", "三", "四", "五", "六", "七", "八", "九"},
                                         {"", "十", "百", "千"},
                                         {"", "萬", "億", "兆", "京"},
                                         true,
                                         One::LeadingTenOnly,
                                         false};
  static const CountingScript kTraditionalLegal{{"零", "壹", "貳", "參", "肆", "伍", "陸", "柒", "捌", "玖"},
                                                {"", "拾", "佰", "仟"},
                                                {"", "萬", "億", "兆", "京"},
                                                true,
                                                One::Always,
                                                false};
  // Without zero_gaps the sign 〇 appears only for the value 0: 101 becomes 百一, where Chinese has
  // 一百零一.
  static const CountingScript kJapanese{{"〇", "一", "二", "三", "四", "五", "六", "七", "八", "九"},
                                        {"", "十", "百", "千"},
                                        {"", "万", "億", "兆", "京"},
                                        false,
                                        One::Never,
                                        false};
  static const CountingScript kJapaneseLegal{{"零", "壱", "弐", "参", "四", "伍", "六", "七", "八", "九"},
                                             {"", "拾", "百", "阡"},
                                             {"", "萬", "億", "兆", "京"},
                                             false,
                                             One::Always,
                                             false};
  // The one table with bare_myriad set: 10000 is 만, while Japanese, which also drops "one" before
  // the small units, keeps it in 一万.
  static const CountingScript kKorean{{"영", "일", "이", "삼", "사", "오", "육", "칠", "팔", "구"},
                                      {"", "십", "백", "천"},
                                      {"", "만", "억", "조", "경"},
                                      false,
                                      One::Never,
                                      true};
  switch (system) {
    case C::ChineseLegal: return kChineseLegal;
    case C::Taiwanese: return kTaiwanese;
    case C::TraditionalLegal: return kTraditionalLegal;
    case C::Japanese: return kJapanese;
    case C::JapaneseLegal: return kJapaneseLegal;
    case C::Korean: return kKorean;
    // Covers Counting::Chinese as well as a value outside the enumeration, so there is always a
    // table to return.
    default: return kChinese;
  }
}

// ---- Thai, Vietnamese, Hindi ----

constexpr std::array<std::string_view, 10> kThaiDigits = {"", "หนึ่ง", "สอง", "สาม", "สี่", "ห้า", "หก", "เจ็ด", "แปด", "เก้า"};
// Indexed by the power of ten, up to 10^5. The next power, a million, is handled by recursion in
// Thai.
constexpr std::array<std::string_view, 6> kThaiUnits = {"", "สิบ", "ร้อย", "พัน", "หมื่น", "แสน"};

// 1..999999 in Thai.
std::string ThaiUnderMillion(std::int64_t n) {
  // Walks the six decimal places from the highest down. Zero digits are passed over without a
  // word, so 500000 is just ห้าแสน.
  std::string out;
  for (int position = 5; position >= 0; --position) {
    std::int64_t power = 1;
    for (int i = 0; i < position; ++i) power *= 10;
    const auto digit = static_cast<std::size_t>(n / power % 10);
    if (digit == 0) continue;
    // The tens place is irregular: 10 has no "one" before สิบ, and 20 uses ยี่ in place of the
    // usual word for two.
    if (position == 1 && digit == 1) {
      out += "สิบ";
    } else if (position == 1 && digit == 2) {
      // Together with the next branch, 21 becomes ยี่สิบเอ็ด.
      out += "ยี่สิบ";
    } else if (position == 0 && digit == 1 && n > 9) {
      // A final one changes its form after any higher digit in the same group: 11 is สิบเอ็ด and
      // 101 is หนึ่งร้อยเอ็ด, but 1 alone stays หนึ่ง. The n > 9 test makes that distinction.
      out += "เอ็ด";
    } else {
      out += kThaiDigits[digit];
      out += kThaiUnits[static_cast<std::size_t>(position)];
    }
  }
  return out;
}

constexpr std::array<std::string_view, 10> kVietnameseDigits = {"không", "một", "hai", "ba",  "bốn",
                                                                "năm",   "sáu", "bảy", "tám", "chín"};

// 0..999 in Vietnamese; `full` writes the hundreds of an inner group even when they are zero.
std::string VietnameseUnderThousand(std::int64_t n, bool full) {
  const auto h = static_cast<std::size_t>(n / 100), t = static_cast<std::size_t>(n / 10 % 10),
             u = static_cast<std::size_t>(n % 10);
  std::string out;
  // With full set, 5 becomes "không trăm lẻ năm", so 1005 reads "một nghìn không trăm lẻ năm".
  // Without it, 5 is only "năm".
  const bool hundreds = h > 0 || full;
  if (hundreds) {
    AddWord(out, kVietnameseDigits[h]);
    AddWord(out, "trăm");
  }
  if (t == 0) {
    if (u > 0) {
      // "lẻ" marks the empty tens place between hundreds and unit, as in 101, "một trăm lẻ một".
      // It needs hundreds before it, so a lone unit goes without.
      if (hundreds) AddWord(out, "lẻ");
      AddWord(out, kVietnameseDigits[u]);
    }
  } else if (t == 1) {
    AddWord(out, "mười");
    // After a ten, 5 changes to "lăm", while 1 and 4 keep their plain forms here: 11 is "mười một"
    // and 14 "mười bốn".
    if (u == 5) {
      AddWord(out, "lăm");
    } else if (u > 0) {
      AddWord(out, kVietnameseDigits[u]);
    }
  } else {
    AddWord(out, kVietnameseDigits[t]);
    AddWord(out, "mươi");
    // From twenty up, 1, 4 and 5 all take special forms: 21 "hai mươi mốt", 24 "hai mươi tư", 25
    // "hai mươi lăm". A zero unit adds nothing.
    if (u == 1) {
      AddWord(out, "mốt");
    } else if (u == 4) {
      AddWord(out, "tư");
    } else if (u == 5) {
      AddWord(out, "lăm");
    } else if (u > 0) {
      AddWord(out, kVietnameseDigits[u]);
    }
  }
  return out;
}

// One entry for each value from 0 to 99 in order, because Hindi numbers below a hundred are fused
// words that cannot be joined from tens and units. A missing or swapped entry would shift the
// numbers built from it.
constexpr std::array<std::string_view, 100> kHindiUnderHundred = {
    "शून्य",   "एक",     "दो",      "तीन",     "चार",     "पाँच",    "छह",      "सात",     "आठ",      "नौ",
    "दस",     "ग्यारह",   "बारह",    "तेरह",     "चौदह",    "पंद्रह",    "सोलह",    "सत्रह",     "अठारह",   "उन्नीस",
    "बीस",    "इक्कीस",   "बाईस",    "तेईस",    "चौबीस",   "पच्चीस",   "छब्बीस",   "सत्ताईस",   "अट्ठाईस",   "उनतीस",
    "तीस",    "इकतीस",   "बत्तीस",    "तैंतीस",    "चौंतीस",    "पैंतीस",    "छत्तीस",    "सैंतीस",    "अड़तीस",   "उनतालीस",
    "चालीस",  "इकतालीस", "बयालीस",  "तैंतालीस",  "चवालीस",  "पैंतालीस",  "छियालीस", "सैंतालीस",  "अड़तालीस", "उनचास",
    "पचास",   "इक्यावन",  "बावन",    "तिरेपन",   "चौवन",    "पचपन",    "छप्पन",    "सत्तावन",   "अट्ठावन",   "उनसठ",
    "साठ",    "इकसठ",   "बासठ",    "तिरेसठ",   "चौंसठ",    "पैंसठ",    "छियासठ",  "सड़सठ",    "अड़सठ",    "उनहत्तर",
    "सत्तर",    "इकहत्तर",  "बहत्तर",    "तिहत्तर",   "चौहत्तर",   "पचहत्तर",   "छिहत्तर",   "सतहत्तर",   "अठहत्तर",   "उनासी",
    "अस्सी",    "इक्यासी",  "बयासी",   "तिरासी",   "चौरासी",   "पचासी",   "छियासी",  "सत्तासी",   "अट्ठासी",   "नवासी",
    "नब्बे",    "इक्यानबे",  "बानबे",   "तिरानबे",  "चौरानबे",  "पचानबे",  "छियानबे", "सत्तानबे",  "अट्ठानबे",  "निन्यानबे"};

}  // namespace

std::string SpelledNumbers::EnglishCardinal(std::int64_t value) {
  if (value < 0) return std::to_string(value);
  if (value == 0) return "zero";
  // The scales must run from high to low. Each step leaves rest below its scale, which keeps the
  // next quotient under 1000 as EnglishUnderThousand requires. The largest 64-bit value starts
  // with 9 quintillion.
  static constexpr std::pair<std::int64_t, std::string_view> kScales[] = {
      {1000000000000000000, "quintillion"}, {1000000000000000, "quadrillion"}, {1000000000000, "trillion"},
      {1000000000, "billion"},              {1000000, "million"},              {1000, "thousand"}};
  std::string out;
  std::int64_t rest = value;
  for (const auto& [scale, name] : kScales) {
    if (rest < scale) continue;
    AddWord(out, EnglishUnderThousand(rest / scale));
    AddWord(out, name);
    rest %= scale;
  }
  // For a round number rest is 0 here and the empty text is dropped by AddWord: 2000 ends as "two
  // thousand".
  AddWord(out, EnglishUnderThousand(rest));
  return out;
}

std::string SpelledNumbers::EnglishOrdinal(std::int64_t value) {
  if (value < 0) return std::to_string(value);
  std::string text = EnglishCardinal(value);
  // Only the last word takes the ordinal form, and it can follow a space or a hyphen: 121 splits
  // into "one hundred twenty-" and "one", giving "one hundred twenty-first".
  const std::size_t cut = text.find_last_of(" -");
  const std::size_t start = cut == std::string::npos ? 0 : cut + 1;
  // A view into text, so text must not change while last is in use. The returns below build new
  // strings instead.
  const std::string_view last = std::string_view(text).substr(start);
  static constexpr std::pair<std::string_view, std::string_view> kIrregular[] = {
      {"one", "first"},    {"two", "second"}, {"three", "third"},     {"five", "fifth"},
      {"eight", "eighth"}, {"nine", "ninth"}, {"twelve", "twelfth"}, {"zero", "zeroth"}};
  for (const auto& [cardinal, ordinal] : kIrregular) {
    if (last == cardinal) return text.substr(0, start) + std::string(ordinal);
  }
  // Round tens swap the final y: "twenty" becomes "twentieth". This also holds after other words,
  // as in "one hundred twentieth".
  if (!last.empty() && last.back() == 'y') return text.substr(0, text.size() - 1) + "ieth";
  return text + "th";
}

std::string SpelledNumbers::EnglishOrdinalSuffix(std::int64_t value) {
  // The remainder is taken before the sign is flipped, since negating the smallest 64-bit value
  // would overflow. Two digits are kept because 111 must be caught by the 11 to 13 test, while 121
  // gives "st".
  const std::int64_t n = value < 0 ? -(value % 100) : value % 100;
  if (n == 11 || n == 12 || n == 13) return "th";
  switch (n % 10) {
    case 1: return "st";
    case 2: return "nd";
    case 3: return "rd";
    default: return "th";
  }
}

std::string SpelledNumbers::FirstCapital(std::string text) {
  // The explicit range keeps the result independent of the locale and leaves the lead byte of a
  // multi-byte UTF-8 character alone.
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
  return text;
}

std::string SpelledNumbers::Count(std::int64_t value, Counting system) {
  if (value < 0) return std::to_string(value);
  const CountingScript& s = ScriptOf(system);
  if (value == 0) return std::string(s.digits[0]);
  // Groups of four digits, highest first.
  std::array<int, 5> groups{};
  int count = 0;
  // Five groups hold 20 decimal digits, enough for the 19 of the largest 64-bit value, so the
  // count limit never cuts off a digit. 123456 is stored as 3456, then 12.
  for (std::int64_t rest = value; rest > 0 && count < 5; rest /= 10000) {
    groups[static_cast<std::size_t>(count++)] = static_cast<int>(rest % 10000);
  }
  std::string out;
  bool wrote = false;
  for (int g = count - 1; g >= 0; --g) {
    const int group = groups[static_cast<std::size_t>(g)];
    // Skipping a zero group also skips its unit: 100000000 is 一亿, with no 万 after it.
    if (group == 0) continue;
    bool gap = false;
    for (int position = 3; position >= 0; --position) {
      int power = 1;
      for (int i = 0; i < position; ++i) power *= 10;
      const int digit = group / power % 10;
      if (digit == 0) {
        // Zeros count as a gap only once something has been written, so the leading zeros of the
        // first group are silent. The gap is written when a later digit in the group arrives: 1001
        // gives 一千零一 with one zero for two places, and 1200 gives 一千二百 with none.
        gap = gap || wrote;
        continue;
      }
      if (gap && s.zero_gaps) out += s.digits[0];
      gap = false;
      bool one_shown = true;
      if (digit == 1 && position > 0) {
        one_shown = s.one == CountingScript::One::Always ||
                    (s.one == CountingScript::One::LeadingTenOnly && (position != 1 || wrote));
      }
      // Only a group of exactly 1 in the 10^4 place loses its digit. Korean 110000 is 십일만, with
      // its final 일 kept, and 10^8 is 일억.
      if (digit == 1 && position == 0 && group == 1 && g == 1 && s.bare_myriad) one_shown = false;
      if (one_shown) out += s.digits[static_cast<std::size_t>(digit)];
      out += s.small[static_cast<std::size_t>(position)];
      wrote = true;
    }
    out += s.big[static_cast<std::size_t>(g)];
  }
  return out;
}

std::string SpelledNumbers::KoreanNative(std::int64_t value) {
  if (value < 0) return std::to_string(value);
  if (value == 0) return "영";
  if (value >= 100) return Count(value, Counting::Korean);
  static constexpr std::array<std::string_view, 10> kUnits = {"",     "하나", "둘",   "셋",   "넷",
                                                              "다섯", "여섯", "일곱", "여덟", "아홉"};
  static constexpr std::array<std::string_view, 10> kTens = {"", "열", "스물", "서른", "마흔",
                                                             "쉰", "예순", "일흔", "여든", "아흔"};
  // Native tens and units are simply joined: 21 is 스물 plus 하나, and a zero digit adds no text. The
  // guard above keeps both indexes within 0 to 9.
  return std::string(kTens[static_cast<std::size_t>(value / 10)]) + std::string(kUnits[static_cast<std::size_t>(value % 10)]);
}

std::string SpelledNumbers::Thai(std::int64_t value) {
  if (value < 0) return std::to_string(value);
  if (value == 0) return "ศูนย์";
  if (value < 1000000) return ThaiUnderMillion(value);
  // The count of millions is spelled by the same method, so ล้าน stacks: 10^12 becomes
  // หนึ่งล้านล้าน. The value shrinks a million times per call, which limits a 64-bit value to
  // three nested calls.
  std::string out = Thai(value / 1000000) + "ล้าน";
  if (value % 1000000 > 0) out += ThaiUnderMillion(value % 1000000);
  return out;
}

std::string SpelledNumbers::Vietnamese(std::int64_t value) {
  if (value < 0) return std::to_string(value);
  if (value == 0) return "không";
  // The closing scale of 1 sends the last three digits through the same loop, so no separate step
  // is needed for them.
  static constexpr std::pair<std::int64_t, std::string_view> kScales[] = {
      {1000000000000000000, "tỷ tỷ"}, {1000000000000000, "triệu tỷ"}, {1000000000000, "nghìn tỷ"},
      {1000000000, "tỷ"},             {1000000, "triệu"},             {1000, "nghìn"},
      {1, ""}};
  std::string out;
  std::int64_t rest = value;
  for (const auto& [scale, name] : kScales) {
    const std::int64_t group = rest / scale;
    rest %= scale;
    if (group == 0) continue;
    // Once out has text, the group is an inner one and must spell its hundreds even when they are
    // zero. The first group written does not: 21000 starts with "hai mươi mốt".
    AddWord(out, VietnameseUnderThousand(group, !out.empty()));
    AddWord(out, name);
  }
  return out;
}

std::string SpelledNumbers::Hindi(std::int64_t value) {
  if (value < 0) return std::to_string(value);
  if (value < 100) return std::string(kHindiUnderHundred[static_cast<std::size_t>(value)]);
  std::string out;
  std::int64_t rest = value;
  if (rest >= 10000000) {
    // The part above ten million is spelled by the same method, so large values nest करोड़. What
    // remains is below 10^7, which keeps rest / 100000 under 100.
    AddWord(out, Hindi(rest / 10000000));
    AddWord(out, "करोड़");
    rest %= 10000000;
  }
  // Groups are two digits wide above the hundreds, so each quotient fits the table of 100 words:
  // 2345678 splits into 23 लाख, 45 हज़ार, 6 सौ and 78.
  static constexpr std::pair<std::int64_t, std::string_view> kScales[] = {
      {100000, "लाख"}, {1000, "हज़ार"}, {100, "सौ"}};
  for (const auto& [scale, name] : kScales) {
    if (rest < scale) continue;
    AddWord(out, kHindiUnderHundred[static_cast<std::size_t>(rest / scale)]);
    AddWord(out, name);
    rest %= scale;
  }
  if (rest > 0) AddWord(out, kHindiUnderHundred[static_cast<std::size_t>(rest)]);
  return out;
}

}  // namespace orv::viewer::numbering

/*
 * Writes a number as a list label by choosing, from its set, one of a few schemes: a repeated
 * letter, a cycling character, a series that ends, an enclosed sign or digit-by-digit
 * substitution. Format checks the range and picks the scheme, and the helpers rely on that check.
 * Item tables are plain literals that ItemsOf splits once and shares among later calls, while
 * enclosed signs and some digits are computed from code points.
 */
#include "viewer/numbering/symbol_numbers.h"

#include <string_view>
#include <vector>

#include "base/utf_append.h"

namespace orv::viewer::numbering {
namespace {

using Set = SymbolNumbers::Set;

// Every table is its items separated by single spaces.
std::string_view TableOf(Set set) {
  // The order of items is the numbering itself, and digit tables must start with their zero. Sets
  // that reach the default are written by Format without reading items of their own.
  switch (set) {
    case Set::RussianLower: return "а б в г д е ж з и к л м н о п р с т у ф х ц ч ш щ ы э ю я";
    case Set::RussianUpper: return "А Б В Г Д Е Ж З И К Л М Н О П Р С Т У Ф Х Ц Ч Ш Щ Ы Э Ю Я";
    case Set::ArabicAlpha: return "أ ب ت ث ج ح خ د ذ ر ز س ش ص ض ط ظ ع غ ف ق ك ل م ن ه و ي";
    case Set::ArabicAbjad: return "أ ب ج د ه و ز ح ط ي ك ل م ن س ع ف ص ق ر ش ت ث خ ذ ض ظ غ";
    case Set::HindiVowels: return "अ आ इ ई उ ऊ ऋ ए ऐ ओ औ अं अः";
    case Set::HindiConsonants:
      return "क ख ग घ ङ च छ ज झ ञ ट ठ ड ढ ण त थ द ध न प फ ब भ म य र ल व श ष स ह";
    case Set::ThaiLetters:
      return "ก ข ค ง จ ฉ ช ซ ฌ ญ ฎ ฏ ฐ ฑ ฒ ณ ด ต ถ ท ธ น บ ป ผ ฝ พ ฟ ภ ม ย ร ฤ ล ฦ ว ศ ษ ส ห ฬ อ ฮ";
    case Set::AiueoHalfWidth:
      return "ｱ ｲ ｳ ｴ ｵ ｶ ｷ ｸ ｹ ｺ ｻ ｼ ｽ ｾ ｿ ﾀ ﾁ ﾂ ﾃ ﾄ ﾅ ﾆ ﾇ ﾈ ﾉ ﾊ ﾋ ﾌ ﾍ ﾎ ﾏ ﾐ ﾑ ﾒ ﾓ ﾔ ﾕ ﾖ ﾗ ﾘ ﾙ ﾚ ﾛ ﾜ ｦ ﾝ";
    case Set::AiueoFullWidth:
      return "ア イ ウ エ オ カ キ ク ケ コ サ シ ス セ ソ タ チ ツ テ ト ナ ニ ヌ ネ ノ ハ ヒ フ ヘ ホ マ ミ ム メ モ ヤ ユ ヨ ラ リ ル レ ロ ワ "
             "ヲ ン";
    // ヰ and ヱ have no half-width forms.
    case Set::IrohaHalfWidth:
      return "ｲ ﾛ ﾊ ﾆ ﾎ ﾍ ﾄ ﾁ ﾘ ﾇ ﾙ ｦ ﾜ ｶ ﾖ ﾀ ﾚ ｿ ﾂ ﾈ ﾅ ﾗ ﾑ ｳ ヰ ﾉ ｵ ｸ ﾔ ﾏ ｹ ﾌ ｺ ｴ ﾃ ｱ ｻ ｷ ﾕ ﾒ ﾐ ｼ ヱ ﾋ ﾓ ｾ ｽ ﾝ";
    case Set::IrohaFullWidth:
      return "イ ロ ハ ニ ホ ヘ ト チ リ ヌ ル ヲ ワ カ ヨ タ レ ソ ツ ネ ナ ラ ム ウ ヰ ノ オ ク ヤ マ ケ フ コ エ テ ア サ キ ユ メ ミ "
             "シ ヱ ヒ モ セ ス ン";
    case Set::Ganada: return "가 나 다 라 마 바 사 아 자 차 카 타 파 하";
    case Set::Chosung: return "ㄱ ㄴ ㄷ ㄹ ㅁ ㅂ ㅅ ㅇ ㅈ ㅊ ㅋ ㅌ ㅍ ㅎ";
    case Set::HeavenlyStems: return "甲 乙 丙 丁 戊 己 庚 辛 壬 癸";
    case Set::EarthlyBranches: return "子 丑 寅 卯 辰 巳 午 未 申 酉 戌 亥";
    case Set::Chicago: return "* † ‡ §";
    case Set::IdeographDigits:
    case Set::IdeographDigitsTenThousand: return "〇 一 二 三 四 五 六 七 八 九";
    case Set::KoreanDigits: return "영 일 이 삼 사 오 육 칠 팔 구";
    case Set::HanjaDigits: return "零 一 二 三 四 五 六 七 八 九";
    default: return "";
  }
}

// The table's items, split once per set.
const std::vector<std::string_view>& ItemsOf(Set set) {
  // Initialised on the first call, which the language makes safe across threads. The vectors are
  // never freed, so returned references stay valid until the program ends, and the views inside
  // point into string literals.
  static const auto* const kAll = [] {
    // Sized from the last enumerator, so a set added after IdeographDigitsTenThousand would be out
    // of range here.
    auto* all = new std::vector<std::vector<std::string_view>>(static_cast<std::size_t>(Set::IdeographDigitsTenThousand) + 1);
    for (std::size_t i = 0; i < all->size(); ++i) {
      std::string_view table = TableOf(static_cast<Set>(i));
      while (!table.empty()) {
        const std::size_t space = table.find(' ');
        (*all)[i].push_back(table.substr(0, space));
        // For the last item find returns npos: substr has then taken all that was left, and the
        // empty view ends the loop.
        table = space == std::string_view::npos ? std::string_view() : table.substr(space + 1);
      }
    }
    return all;
  }();
  return (*kAll)[static_cast<std::size_t>(set)];
}

std::string Repeated(std::int32_t value, const std::vector<std::string_view>& items) {
  const auto size = static_cast<std::int32_t>(items.size());
  // Needs value of at least 1 and a table with items. With the four Chicago signs, 5 gives repeat
  // 2 and index 0, so "**". 400 is § a hundred times, and 401 falls back to "401".
  const std::int32_t repeat = (value - 1) / size + 1;
  if (repeat > SymbolNumbers::kMaxRepeats) return std::to_string(value);
  const std::string_view item = items[static_cast<std::size_t>((value - 1) % size)];
  std::string out;
  out.reserve(item.size() * static_cast<std::size_t>(repeat));
  for (std::int32_t i = 0; i < repeat; ++i) out += item;
  return out;
}

std::string Digits(std::int32_t value, Set set) {
  // value must not be negative: a minus sign would give an index or code point below the digit
  // zero. Format sees to this.
  const std::string digits = std::to_string(value);
  std::string out;
  if (set == Set::FullWidthDigits || set == Set::DevanagariDigits || set == Set::ThaiDigits) {
    const char32_t zero = set == Set::FullWidthDigits ? 0xFF10 : set == Set::DevanagariDigits ? 0x0966 : 0x0E50;
    // These scripts have their ten digits at consecutive code points, so adding the digit to the
    // script's zero is enough: 42 in full width is U+FF14, U+FF12.
    for (const char c : digits) base::AppendCodePoint(out, zero + static_cast<char32_t>(c - '0'));
    return out;
  }
  const std::vector<std::string_view>& items = ItemsOf(set);
  for (std::size_t i = 0; i < digits.size(); ++i) {
    out += items[static_cast<std::size_t>(digits[i] - '0')];
    const std::size_t left = digits.size() - i - 1;  // digits still to come
    // The mark follows a digit with 4 or 8 digits still to come: 123456789 becomes 一億二三四五万六七八九.
    // Zeros are kept, so 10000 is 一万〇〇〇〇. A 32-bit value has at most ten digits, so no higher mark
    // is needed.
    if (set == Set::IdeographDigitsTenThousand && left > 0 && left % 4 == 0) out += left % 8 == 0 ? "億" : "万";
  }
  return out;
}

// The code point of value in a run of enclosed numbers, or 0 outside it.
char32_t Enclosed(std::int32_t value, Set set) {
  switch (set) {
    case Set::EnclosedCircle:
      // Circled numbers lie in three separate runs of Unicode, so each range has its own base: 20
      // is U+2473, 21 is U+3251 and 36 is U+32B1.
      if (value >= 1 && value <= 20) return 0x2460 + static_cast<char32_t>(value - 1);
      if (value >= 21 && value <= 35) return 0x3251 + static_cast<char32_t>(value - 21);
      if (value >= 36 && value <= 50) return 0x32B1 + static_cast<char32_t>(value - 36);
      return 0;
    case Set::EnclosedFullStop: return value >= 1 && value <= 20 ? 0x2488 + static_cast<char32_t>(value - 1) : 0;
    case Set::EnclosedParenthesis: return value >= 1 && value <= 20 ? 0x2474 + static_cast<char32_t>(value - 1) : 0;
    case Set::IdeographEnclosedCircle: return value >= 1 && value <= 10 ? 0x3280 + static_cast<char32_t>(value - 1) : 0;
    default: return 0;
  }
}

}  // namespace

std::string SymbolNumbers::Format(std::int32_t value, Set set) {
  switch (set) {
    case Set::RussianLower:
    case Set::RussianUpper:
    case Set::ArabicAlpha:
    case Set::ArabicAbjad:
    case Set::HindiVowels:
    case Set::HindiConsonants:
    case Set::ThaiLetters:
      // Values below 1 are caught first because Repeated would work out a negative index for them.
      return value < 1 ? std::string() : Repeated(value, ItemsOf(set));
    case Set::AiueoHalfWidth:
    case Set::AiueoFullWidth:
    case Set::IrohaHalfWidth:
    case Set::IrohaFullWidth:
    case Set::Ganada:
    case Set::Chosung: {
      if (value < 1) return std::to_string(value);
      const std::vector<std::string_view>& items = ItemsOf(set);
      // Unlike the alphabets, a second round looks just like the first: with the 14 items of
      // Ganada, 15 is 가 again.
      return std::string(items[static_cast<std::size_t>(value - 1) % items.size()]);
    }
    case Set::HeavenlyStems:
    case Set::EarthlyBranches: {
      const std::vector<std::string_view>& items = ItemsOf(set);
      // Zero has to be refused along with negatives, since value - 1 is used as an unsigned index.
      if (value < 1 || static_cast<std::size_t>(value) > items.size()) return std::to_string(value);
      return std::string(items[static_cast<std::size_t>(value - 1)]);
    }
    case Set::Sexagenary: {
      if (value < 1 || value > 60) return std::to_string(value);
      const auto n = static_cast<std::size_t>(value - 1);
      // Both cycles advance together and meet again after 60, the least common multiple of 10 and
      // 12. 11 gives n = 10, so stem 0 and branch 10: 甲戌. 60 gives 癸亥.
      return std::string(ItemsOf(Set::HeavenlyStems)[n % 10]) + std::string(ItemsOf(Set::EarthlyBranches)[n % 12]);
    }
    case Set::EnclosedCircle:
    case Set::EnclosedFullStop:
    case Set::EnclosedParenthesis:
    case Set::IdeographEnclosedCircle: {
      const char32_t c = Enclosed(value, set);
      // 0 serves as the "no sign" answer, so 51 in a circle set comes out as "51".
      if (c == 0) return std::to_string(value);
      std::string out;
      base::AppendCodePoint(out, c);
      return out;
    }
    case Set::Chicago:
      return value < 1 ? std::to_string(value) : Repeated(value, ItemsOf(set));
    default:
      // The digit sets land here. Unlike the letter sets they can show 0, so only negatives go to
      // decimal.
      return value < 0 ? std::to_string(value) : Digits(value, set);
  }
}

}  // namespace orv::viewer::numbering

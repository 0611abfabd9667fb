/*
 * Turns a field's value into the text the document shows. Apply chooses the path by the kind of
 * value: dates go through a date picture, numbers through a numeric picture or the default form,
 * and text is parsed as a number or date when the instruction asks for such a format. A named
 * number format can replace that result, and the case formats run last over whatever came out. The
 * functions keep no state between calls; a name that one group of formats does not know is passed
 * over, so the same list serves both groups.
 */
#include "viewer/fields/word_field_format.h"

#include <algorithm>
#include <array>

#include "viewer/fields/word_field_text.h"
#include "viewer/numbering/docx_numbering_definitions.h"
#include "viewer/numbering/spelled_numbers.h"

namespace orv::viewer {
namespace {

constexpr std::string_view kHebrewAlphabet = "אבגדהוזחטיכלמנסעפצקרשת";  // 22 letters, 2 bytes each

// Has to match the names NumberFormat handles, because Apply consults this list before it tries to
// read a text as a number.
constexpr std::string_view kNumberFormats[] = {"ARABIC", "ARABICDASH", "ALPHABETIC", "ROMAN",   "HEX",    "ORDINAL",
                                               "CARDTEXT", "ORDTEXT",  "DOLLARTEXT", "HEBREW1", "HEBREW2"};

// The three differ when no digit fills them: "0" prints a zero, the others a space. An "x" before
// the point also cuts off higher digits.
bool IsPlace(char c) { return c == '#' || c == '0' || c == 'x'; }

// The count of digit places after the first "." of a section, quoted text excluded.
int FractionPlaces(std::string_view section) {
  bool quoted = false, fraction = false;
  int places = 0;
  for (char c : section) {
    if (c == '\'') {
      quoted = !quoted;
    } else if (!quoted) {
      if (c == '.') {
        fraction = true;
      } else if (fraction && IsPlace(c)) {
        ++places;
      }
    }
  }
  return places;
}

// Four bytes are enough for any first code point in UTF-8. The case of that letter in the format's
// name selects the case of the output.
bool FirstIsUpper(std::string_view name) {
  const std::u32string cps = field_text::ToCodePoints(name.substr(0, 4));
  return !cps.empty() && field_text::IsUpper(cps[0]);
}

// Offers the whole trimmed text to the parser and cuts out no leading part, unlike
// WordFieldExpression::LeadingNumber.
std::optional<Decimal> ReadNumber(std::string_view text) {
  return Decimal::Parse(field_text::Trim(text), DecimalStyle{.LeadingSign = true,
                                                             .TrailingSign = true,
                                                             .Thousands = true,
                                                             .WhiteSpace = true});
}

// The width counts digits alone, since the sign is added after the padding: -5 in width 2 is
// "-05".
std::string Digits(std::int64_t value, int width) {
  std::string s = std::to_string(value < 0 ? -value : value);
  if (static_cast<int>(s.size()) < width) s.insert(0, static_cast<std::size_t>(width - s.size()), '0');
  return value < 0 ? "-" + s : s;
}

}  // namespace

// Returns views into the picture, which must outlive them. There is at least one section, even for
// an empty picture, so callers may read the first without a check. A ";" inside quotes does not
// split.
std::vector<std::string_view> WordFieldFormat::SplitSections(std::string_view picture) {
  std::vector<std::string_view> sections;
  bool quoted = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i < picture.size(); ++i) {
    if (picture[i] == '\'') {
      quoted = !quoted;
    } else if (picture[i] == ';' && !quoted) {
      sections.push_back(picture.substr(start, i - start));
      start = i + 1;
    }
  }
  sections.push_back(picture.substr(start));
  return sections;
}

// Expects bare digits. A comma goes in wherever the digits still to come are a multiple of three:
// in "1234567" that is with 6 and with 3 left, giving "1,234,567".
std::string WordFieldFormat::Group(std::string_view digits) {
  std::string out;
  out.reserve(digits.size() + digits.size() / 3);
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// Sections stand for positive, negative and zero values. One pass over the chosen section collects
// its digit places, the integer part is laid out in them, and a second pass writes the result with
// the literal characters around it.
std::string WordFieldFormat::FormatNumber(const Decimal& number, std::string_view picture) {
  const std::vector<std::string_view> sections = SplitSections(picture);
  const bool negative = number.IsNegative();
  std::string_view section = sections[0];
  bool negative_section = false, zero_section = false;
  if (negative && sections.size() >= 2) {
    section = sections[1];
    negative_section = true;
  }
  int decimals = FractionPlaces(section);
  // Rounding comes before the test for zero, so -0.4 with "0;(0);'none'" becomes 0 and uses the
  // third section.
  Decimal rounded = number.Abs().RoundAwayFromZero(std::min(decimals, Decimal::kMaxScale));
  if (rounded.IsZero() && sections.size() >= 3) {
    section = sections[2];
    negative_section = false;
    zero_section = true;
    decimals = FractionPlaces(section);
    // The zero section may have more places than the first choice, so the original number is
    // rounded again: 0.4 with "0;0;0.0" shows 0.4.
    rounded = number.Abs().RoundAwayFromZero(std::min(decimals, Decimal::kMaxScale));
  }

  // The integer places before the ".", grouping, and whether the picture places a sign itself.
  std::string places;
  bool grouping = false, has_x = false, explicit_sign = false;
  {
    bool quoted = false, fraction = false;
    for (char c : section) {
      if (c == '\'') {
        quoted = !quoted;
        continue;
      }
      if (quoted) continue;
      // Stands before the fraction test, so a sign behind the point also counts and suppresses the
      // automatic minus.
      if (c == '+' || c == '-') explicit_sign = true;
      if (fraction) continue;
      if (c == '.') {
        fraction = true;
      } else if (IsPlace(c)) {
        places += c;
        has_x = has_x || c == 'x';
      } else if (c == ',') {
        grouping = true;
      }
    }
  }

  std::string integer, fraction;
  rounded.AbsoluteDigits(decimals, integer, fraction);
  // An integer part of zero counts as no digits, which leaves it to the places: "0" prints it and
  // "#" prints a space.
  if (integer == "0") integer.clear();
  std::string built(places.size(), ' ');
  std::size_t left = integer.size();
  // Digits are placed from the right. The number 5 becomes "005" in "000" and two spaces and a 5
  // in "###".
  for (std::size_t k = places.size(); k-- > 0;) {
    if (left > 0) {
      built[k] = integer[--left];
    } else {
      built[k] = places[k] == '0' ? '0' : ' ';
    }
  }
  // Digits that found no place go in front, so a narrow picture loses nothing. With an "x" they
  // are dropped: 1234 in "x##" is "234".
  if (!has_x) built.insert(0, integer, 0, left);
  if (grouping) {
    // Just the digits at the end are grouped, so padding spaces neither count as digits nor get
    // commas between them.
    std::size_t digits_from = built.size();
    while (digits_from > 0 && built[digits_from - 1] >= '0' && built[digits_from - 1] <= '9') --digits_from;
    built = built.substr(0, digits_from) + Group(std::string_view(built).substr(digits_from));
  }

  const bool sign_negative = negative && !zero_section;
  std::string out;
  out.reserve(section.size() + built.size() + 4);
  // The automatic minus is left out when the negative section or a sign in the picture takes over,
  // and when the value rounds to zero, so -0.4 in "0" is "0".
  if (negative && !negative_section && !zero_section && !rounded.IsZero() && !explicit_sign) out += '-';
  bool in_fraction = false, integer_written = false;
  std::size_t next_digit = 0;
  for (std::size_t i = 0; i < section.size(); ++i) {
    const char c = section[i];
    if (c == '\'') {
      const std::size_t close = section.find('\'', i + 1);
      // An unclosed quote runs to the end of the section.
      const std::size_t end = close == std::string_view::npos ? section.size() : close;
      out.append(section, i + 1, end - i - 1);
      i = end;
      continue;
    }
    if (c == '.') {
      out += '.';
      in_fraction = true;
    } else if (!in_fraction && (IsPlace(c) || c == ',')) {
      // The integer part is written whole at its first place or comma, and later ones print
      // nothing. Literal characters between places therefore follow the complete number.
      if (!integer_written) out += built;
      integer_written = true;
    } else if (in_fraction && IsPlace(c)) {
      // Zeros that end the fraction become spaces unless the place is "0": 1.5 in "0.##" is "1.5"
      // and a space, in "0.00" it is "1.50".
      const bool rest_zero = fraction.find_first_not_of('0', next_digit) == std::string::npos;
      if (c != '0' && rest_zero) {
        out += ' ';
      } else {
        out += next_digit < fraction.size() ? fraction[next_digit] : '0';
      }
      ++next_digit;
    } else if (c == '-' && !negative_section) {
      // A space takes the place of the minus so that columns of numbers keep their width. In a
      // negative section the sign is a literal and falls through to the last branch.
      out += sign_negative ? '-' : ' ';
    } else if (c == '+' && !negative_section) {
      out += sign_negative ? '-' : (rounded.IsZero() ? ' ' : '+');
    } else {
      out += c;
    }
  }
  return out;
}

std::string WordFieldFormat::DefaultNumber(const Decimal& number, std::int32_t decimalPlaces, bool usesGrouping) {
  // At least two decimals are kept even when the formula had none, so 1/3 shows as "0.33".
  const int decimals = std::clamp(decimalPlaces, 2, Decimal::kMaxScale);
  const Decimal rounded = number.RoundAwayFromZero(decimals);
  // Returning early keeps the minus off small negative values: -0.001 is "0", not "-0".
  if (rounded.IsZero()) return "0";
  std::string integer, fraction;
  rounded.AbsoluteDigits(rounded.Scale(), integer, fraction);
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  std::string out = rounded.IsNegative() ? "-" : "";
  out += usesGrouping ? Group(integer) : integer;
  // The point is written when digits remain after the trailing zeros are gone: 1235.50 with
  // grouping is "1,235.5".
  if (!fraction.empty()) out += "." + fraction;
  return out;
}

std::string WordFieldFormat::OrdinalSuffix(std::int64_t n) { return numbering::SpelledNumbers::EnglishOrdinalSuffix(n); }

// Zero gives an empty text here just like values out of range, whereas CardinalText passes any
// value on.
std::string WordFieldFormat::UnderThousand(std::int64_t n) {
  if (n < 1 || n > 999) return {};
  return numbering::SpelledNumbers::EnglishCardinal(n);
}

std::string WordFieldFormat::CardinalText(std::int64_t n) { return numbering::SpelledNumbers::EnglishCardinal(n); }

std::string WordFieldFormat::OrdinalText(std::int64_t n) { return numbering::SpelledNumbers::EnglishOrdinal(n); }

// Each thousand is an "M" and the library numeral covers the rest, so 4005 is "MMMM" and the
// numeral for 5. n must not be negative, since the count becomes an unsigned length.
std::string WordFieldFormat::Roman(std::int64_t n) {
  // Bounds the length of the text a large number can produce.
  if (n / 1000 > 10000) return std::string(kCannotShow);
  std::string out(static_cast<std::size_t>(n / 1000), 'M');
  if (n % 1000 > 0) out += numbering::DocxNumberingDefinitions::Roman(static_cast<std::int32_t>(n % 1000));
  return out;
}

// Expects n of at least 1. Past the 26th the letter is repeated, not combined: 27 is "AA" and 28
// is "BB".
std::string WordFieldFormat::RepeatedLetters(std::int64_t n, char first) {
  const std::int64_t k = (n - 1) / 26;
  if (k > 9999) return std::string(kCannotShow);
  return std::string(static_cast<std::size_t>(k + 1), static_cast<char>(first + (n - 1) % 26));
}

// Expects n of at least 1. Each full round of 22 puts the last letter in front and the remainder
// picks the final one: 24 is one round and the second letter, "תב".
std::string WordFieldFormat::HebrewAlphabetField(std::int64_t n) {
  const std::int64_t k = (n - 1) / 22;
  if (k > 10000) return std::string(kCannotShow);
  std::string out;
  out.reserve(static_cast<std::size_t>(k + 1) * 2);
  for (std::int64_t i = 0; i < k; ++i) out += "ת";
  out += kHebrewAlphabet.substr(static_cast<std::size_t>((n - 1) % 22) * 2, 2);
  return out;
}

bool WordFieldFormat::IsNumberFormat(std::string_view name) {
  const std::string upper = field_text::ToUpperInvariant(name);
  return std::find(std::begin(kNumberFormats), std::end(kNumberFormats), upper) != std::end(kNumberFormats);
}

// Tells two failures apart: no value means that the name is no number format and the caller may
// try the next, while kCannotShow is a real result for a known format whose range the number
// misses.
std::optional<std::string> WordFieldFormat::NumberFormat(const Decimal& number, std::string_view name) {
  const std::string upper = field_text::ToUpperInvariant(name);
  const std::int64_t n = number.RoundAwayFromZero(0).ClampToInt64();
  const std::string error(kCannotShow);
  if (upper == "ARABIC") return std::to_string(n);
  if (upper == "ARABICDASH") return "- " + std::to_string(n) + " -";
  if (upper == "ALPHABETIC") {
    if (n <= 0) return error;
    return RepeatedLetters(n, FirstIsUpper(name) ? 'A' : 'a');
  }
  if (upper == "ROMAN") {
    // Zero and negative numbers give an empty text here, not the error text of the other formats.
    if (n <= 0) return std::string();
    std::string text = Roman(n);
    // The error text is excluded so that it stays as it is in the lower-case form.
    if (!FirstIsUpper(name) && text != error) text = field_text::ToLowerInvariant(text);
    return text;
  }
  if (upper == "HEX") {
    if (n < 0) return error;
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    std::uint64_t v = static_cast<std::uint64_t>(n);
    // The body runs once even for zero, which gives "0". Digits come lowest first and are inserted
    // in front: 26 yields "A", then "1A".
    do {
      text.insert(text.begin(), kHex[v % 16]);
      v /= 16;
    } while (v != 0);
    return text;
  }
  if (upper == "ORDINAL") {
    if (n < 0) return error;
    return std::to_string(n) + OrdinalSuffix(n);
  }
  if (upper == "CARDTEXT" || upper == "ORDTEXT") {
    if (n < 0 || n > 999999) return error;
    return upper == "CARDTEXT" ? CardinalText(n) : OrdinalText(n);
  }
  if (upper == "DOLLARTEXT") {
    // Tests the number before rounding, so a small negative amount is refused although it would
    // round to zero.
    if (number.IsNegative() || Decimal::Compare(number, Decimal::FromInt64(999999)) > 0) return error;
    const Decimal r = number.RoundAwayFromZero(2);
    const std::int64_t whole = r.Truncate().ClampToInt64();
    // 999999.995 rounds up to a million, which has no words in this format.
    if (whole > 999999) return error;
    std::string integer, cents;
    // Cents come from the amount already rounded to two places: 12.345 gives "35", so the text
    // ends in " and 35/100".
    r.AbsoluteDigits(2, integer, cents);
    return CardinalText(whole) + " and " + cents + "/100";
  }
  if (upper == "HEBREW1") {
    if (n < 1 || n > 392) return error;
    return numbering::DocxNumberingDefinitions::HebrewNumeral(static_cast<std::int32_t>(n));
  }
  if (upper == "HEBREW2") {
    if (n <= 0) return error;
    return HebrewAlphabetField(n);
  }
  return std::nullopt;
}

// A name that is no case format returns the text unchanged, which lets Apply pass every general
// format through here.
std::string WordFieldFormat::CaseFormat(std::string_view text, std::string_view name) {
  const std::string upper = field_text::ToUpperInvariant(name);
  if (upper == "UPPER") return field_text::ToUpperInvariant(text);
  if (upper == "LOWER") return field_text::ToLowerInvariant(text);
  if (upper != "FIRSTCAP" && upper != "CAPS") return std::string(text);
  std::u32string cps = field_text::ToCodePoints(text);
  if (upper == "FIRSTCAP") {
    // The first letter is raised even behind digits or punctuation, and the rest keeps its case:
    // "(abc Def" becomes "(Abc Def".
    for (char32_t& c : cps) {
      if (field_text::IsLetter(c)) {
        c = field_text::ToUpper(c);
        break;
      }
    }
  } else {
    bool boundary = true;
    for (char32_t& c : cps) {
      if (field_text::IsLetter(c) && boundary) c = field_text::ToUpper(c);
      // A digit does not open a new word, so "3rd" stays as it is, but an apostrophe does:
      // "o'clock" becomes "O'Clock".
      boundary = !field_text::IsLetterOrDigit(c);
    }
  }
  return field_text::FromCodePoints(cps);
}

// Each turn of the loop consumes a quoted text, an AM/PM mark or a run of one repeated character,
// and the length of a run selects the form of its field.
std::string WordFieldFormat::FormatDate(const WordDateTime& date, std::string_view picture,
                                        const WordFieldCulture& culture) {
  const std::u32string p = field_text::ToCodePoints(picture);
  std::string out;
  std::size_t i = 0;
  while (i < p.size()) {
    const char32_t c = p[i];
    if (c == U'\'') {
      std::size_t j = i + 1;
      while (j < p.size() && p[j] != U'\'') field_text::AppendCodePoint(out, p[j++]);
      // Steps over the closing quote. Without one this goes past the end, and the loop condition
      // stops there.
      i = j + 1;
      continue;
    }
    // Must come before the runs, because the "m" in it would otherwise be printed as minutes.
    // Upper or lower case follows the first letter of the mark.
    if (i + 5 <= p.size()) {
      std::u32string five = p.substr(i, 5);
      for (char32_t& x : five) x = field_text::ToLower(x);
      if (five == U"am/pm") {
        std::string_view designator = date.Hour >= 12 ? culture.PMDesignator : culture.AMDesignator;
        // Cultures without designators fall back to the English ones, so the mark does not vanish
        // from the text.
        if (designator.empty()) designator = date.Hour >= 12 ? "PM" : "AM";
        out += field_text::IsUpper(c) ? field_text::ToUpperInvariant(designator)
                                      : field_text::ToLowerInvariant(designator);
        i += 5;
        continue;
      }
    }
    std::size_t j = i;
    while (j < p.size() && p[j] == c) ++j;
    const int run = static_cast<int>(j - i);
    // Midnight and noon both show as 12 on the 12-hour clock, and 13 shows as 1.
    const int hour12 = date.Hour % 12 == 0 ? 12 : date.Hour % 12;
    switch (c) {
      case U'd':
      case U'D':
        if (run <= 2) {
          out += Digits(date.Day, run);
        } else {
          // Three letters select the short name, four or more the full one.
          const auto& names = run == 3 ? culture.AbbreviatedDayNames : culture.DayNames;
          out += names[static_cast<std::size_t>(date.DayOfWeek())];
        }
        break;
      // Case matters for this letter: "M" is the month and "m" the minute, while days, years and
      // seconds accept both cases.
      case U'M':
        if (run <= 2) {
          out += Digits(date.Month, run);
        } else {
          const auto& names = run == 3 ? culture.AbbreviatedMonthNames : culture.MonthNames;
          // The clamp keeps the index inside the list of names even for a month outside 1 to 12.
          out += names[static_cast<std::size_t>(std::clamp(date.Month, 1, 12) - 1)];
        }
        break;
      case U'y':
      case U'Y':
        // One or two letters print two digits. Longer runs set a minimum width, so "yyy" still
        // prints all four digits of 2024.
        out += run <= 2 ? Digits(date.Year % 100, 2) : Digits(date.Year, std::min(run, 4));
        break;
      case U'H': out += Digits(date.Hour, std::min(run, 2)); break;
      case U'h': out += Digits(hour12, std::min(run, 2)); break;
      case U'm': out += Digits(date.Minute, std::min(run, 2)); break;
      case U's':
      case U'S': out += Digits(date.Second, std::min(run, 2)); break;
      default:
        for (std::size_t k = i; k < j; ++k) field_text::AppendCodePoint(out, p[k]);
        break;
    }
    i = j;
  }
  return out;
}

// Needs context.Culture to be set, since it is dereferenced for all kinds of value.
std::string WordFieldFormat::Apply(const WordFieldInstruction& instruction, const WordFieldValue& value,
                                   WordFieldContext& context) {
  const std::vector<std::string> formats = instruction.GeneralFormats();
  const WordFieldCulture& culture = *context.Culture;
  std::string result;
  if (value.IsDate) {
    const std::optional<std::string> picture = instruction.DatePicture();
    // The instruction's own picture comes first, then the one the value brings along, then the
    // general default.
    result = FormatDate(value.Date, picture ? *picture : value.DefaultPicture.value_or(std::string(kDefaultDatePicture)),
                        culture);
  } else if (value.IsNumber) {
    const std::optional<std::string> picture = instruction.NumericPicture();
    result = picture ? FormatNumber(value.Number, *picture)
                     : DefaultNumber(value.Number, value.DecimalPlaces, value.UsesGrouping);
    // For a number the first known format replaces the result of the picture, so a picture next to
    // such a format has no effect.
    for (const std::string& f : formats) {
      if (std::optional<std::string> text = NumberFormat(value.Number, f)) {
        result = std::move(*text);
        break;
      }
    }
  } else {
    result = value.Text.value_or(std::string());
    // Text is read as a number just when a number format is present, so ordinary text passes
    // through unaltered.
    if (std::any_of(formats.begin(), formats.end(), [](const std::string& f) { return IsNumberFormat(f); })) {
      if (const std::optional<Decimal> number = ReadNumber(result)) {
        for (const std::string& f : formats) {
          if (std::optional<std::string> text = NumberFormat(*number, f)) {
            result = std::move(*text);
            break;
          }
        }
      }
    }
    if (const std::optional<std::string> picture = instruction.NumericPicture()) {
      // Unlike for numbers, the picture here works on the formatted text. It applies after a
      // format that leaves a readable number, and does nothing when the text is not one.
      if (const std::optional<Decimal> number = ReadNumber(result)) result = FormatNumber(*number, *picture);
    }
    if (const std::optional<std::string> picture = instruction.DatePicture()) {
      // A time set in the context replaces the clock, which makes the result repeatable.
      const WordDateTime today = context.Now.value_or(WordDateTime::LocalNow());
      if (const std::optional<WordDateTime> date = WordDateTime::Parse(result, today)) {
        result = FormatDate(*date, *picture, culture);
      }
    }
  }
  // Formats run in the order given, each on the result of the one before, so UPPER followed by
  // LOWER ends in lower case. Numbers in words and dates pass through here too.
  for (const std::string& f : formats) result = CaseFormat(result, f);
  return result;
}

}  // namespace orv::viewer

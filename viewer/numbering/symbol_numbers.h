#pragma once
// Numbers written with the letters of an alphabet, the characters of a syllabary, a fixed series of symbols or
// another script's digits. Pure functions over constant tables; never fail: a value the set cannot show is
// written in decimal digits (an alphabet leaves a value below 1 empty, as the Latin letters do).
#include <cstdint>
#include <string>

namespace orv::viewer::numbering {

class SymbolNumbers {
 public:
  enum class Set {
    // Alphabets: letter (value - 1) mod size, written (value - 1) div size + 1 times.
    RussianLower, RussianUpper, ArabicAlpha, ArabicAbjad, HindiVowels, HindiConsonants, ThaiLetters,
    // Syllabaries: character (value - 1) mod size, starting over after the last.
    AiueoHalfWidth, AiueoFullWidth, IrohaHalfWidth, IrohaFullWidth, Ganada, Chosung,
    // Series with an end: 1 to their size, decimal after.
    HeavenlyStems, EarthlyBranches, Sexagenary, EnclosedCircle, EnclosedFullStop, EnclosedParenthesis,
    IdeographEnclosedCircle,
    // The footnote symbols * † ‡ §, doubled, tripled, … as their turn comes round again.
    Chicago,
    // Each decimal digit in another script.
    FullWidthDigits, IdeographDigits, KoreanDigits, HanjaDigits, DevanagariDigits, ThaiDigits,
    // Ideograph digits with 万 (and 億) after each group of four.
    IdeographDigitsTenThousand,
  };

  static std::string Format(std::int32_t value, Set set);

  // Alphabet and symbol repeats beyond this are written in decimal, so a huge start value cannot make a huge label.
  static constexpr std::int32_t kMaxRepeats = 100;
};

}  // namespace orv::viewer::numbering

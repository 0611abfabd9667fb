#pragma once
// The number type of field formulas and pictures: a 96-bit unsigned mantissa, a scale of 0-28 and a sign, so that
// 0.1 + 0.2 is 0.3 and a written "1.50" keeps its two decimals. Results that need more digits than the mantissa
// holds are rounded to the nearest value, ties to even; a result beyond the range gives none, never a wrapped value.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orv::viewer {

// What a text may hold besides digits and one decimal point.
struct DecimalStyle {
  bool LeadingSign = true;
  bool TrailingSign = false;
  bool Thousands = false;   // "," anywhere in the integer digits
  bool WhiteSpace = false;  // leading and trailing white space
};

class Decimal {
 public:
  static constexpr int kMaxScale = 28;

  constexpr Decimal() = default;
  static Decimal FromInt64(std::int64_t value);
  // Rounded to 15 significant digits, trailing zeros dropped; none when not finite or out of range.
  static std::optional<Decimal> FromDouble(double value);
  // Invariant text: ASCII digits, at most one "." (digits on at least one side), as the style allows.
  static std::optional<Decimal> Parse(std::string_view text, DecimalStyle style = {});

  static std::optional<Decimal> Add(const Decimal& a, const Decimal& b);
  static std::optional<Decimal> Subtract(const Decimal& a, const Decimal& b);
  static std::optional<Decimal> Multiply(const Decimal& a, const Decimal& b);
  // None when b is zero or the quotient is out of range.
  static std::optional<Decimal> Divide(const Decimal& a, const Decimal& b);
  // a - b * truncate(a / b), the sign of a; none when b is zero.
  static std::optional<Decimal> Remainder(const Decimal& a, const Decimal& b);
  static int Compare(const Decimal& a, const Decimal& b);

  Decimal Negate() const;
  Decimal Abs() const;
  // decimals is held to 0..28; halves go away from zero. Never out of range.
  Decimal RoundAwayFromZero(int decimals) const;
  Decimal Truncate() const;
  bool IsZero() const { return mantissa_ == 0; }
  bool IsNegative() const { return negative_ && mantissa_ != 0; }
  int Sign() const { return IsZero() ? 0 : (negative_ ? -1 : 1); }
  int Scale() const { return scale_; }
  // The integer part, held to the 64-bit range.
  std::int64_t ClampToInt64() const;
  double ToDouble() const;

  // Invariant text with the decimals of the scale: "-12.50", "0.000".
  std::string ToString() const;
  // The digits of the absolute value with exactly `decimals` fraction digits (the caller rounds first): "12", "50".
  void AbsoluteDigits(int decimals, std::string& integer, std::string& fraction) const;

  // Numeric equality: 1.0 == 1.
  bool operator==(const Decimal& other) const { return Compare(*this, other) == 0; }

 private:
  Decimal(unsigned __int128 mantissa, int scale, bool negative)
      : mantissa_(mantissa), scale_(static_cast<std::uint8_t>(scale)), negative_(negative) {}
  friend struct DecimalAccess;

  unsigned __int128 mantissa_ = 0;  // below 2^96
  std::uint8_t scale_ = 0;
  bool negative_ = false;
};

}  // namespace orv::viewer

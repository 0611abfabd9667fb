/*
 * Computes with decimals as integers: a value is its mantissa divided by ten to the power of its
 * scale, and intermediate results live in a 256-bit Wide. Addition, comparison and remainder first
 * bring both operands to the larger scale with DecimalAccess::Aligned, multiplication adds the
 * scales, and division produces its digits one at a time in 128 bits. Arithmetic results, parsed
 * text and doubles then pass through DecimalAccess::Reduce, which fits them to 96 bits and 28
 * decimals or answers none. Rounding away from zero and truncation work on the mantissa directly,
 * since they can only shorten it.
 */
#include "viewer/fields/decimal.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

namespace orv::viewer {

using u128 = unsigned __int128;

namespace {

constexpr u128 kLimit = static_cast<u128>(1) << 96;  // every mantissa is below it

// 39 entries reach 10^38, the largest power of ten that 128 bits hold; one more would wrap.
constexpr std::array<u128, 39> MakePowers() {
  std::array<u128, 39> p{};
  p[0] = 1;
  for (std::size_t i = 1; i < p.size(); ++i) p[i] = p[i - 1] * 10;
  return p;
}
constexpr std::array<u128, 39> kPow10 = MakePowers();

// An unsigned 256-bit integer for the intermediate results that a mantissa cannot hold: a product of two
// mantissas, or a mantissa scaled by up to 10^28 to align it with another.
struct Wide {
  std::array<std::uint64_t, 4> limb{};  // little-endian

  static Wide Of(u128 v) {
    Wide w;
    w.limb[0] = static_cast<std::uint64_t>(v);
    w.limb[1] = static_cast<std::uint64_t>(v >> 64);
    return w;
  }
  bool Fits96() const { return limb[3] == 0 && limb[2] == 0 && (limb[1] >> 32) == 0; }
  u128 Low() const { return (static_cast<u128>(limb[1]) << 64) | limb[0]; }
  bool IsZero() const { return limb[0] == 0 && limb[1] == 0 && limb[2] == 0 && limb[3] == 0; }

  // A carry out of the top limb is dropped, so callers must keep the product below 2^256.
  void MulSmall(std::uint64_t m) {
    u128 carry = 0;
    for (auto& l : limb) {
      const u128 t = static_cast<u128>(l) * m + carry;
      l = static_cast<std::uint64_t>(t);
      carry = t >> 64;
    }
  }
  void MulPow10(int k) {
    while (k > 0) {
      // 10^19 is the largest power of ten that fits a 64-bit factor. A k of 28 multiplies by 10^19
      // and then by 10^9; a k of zero or less changes nothing.
      const int step = k > 19 ? 19 : k;
      MulSmall(static_cast<std::uint64_t>(kPow10[static_cast<std::size_t>(step)]));
      k -= step;
    }
  }
  // Returns the remainder.
  std::uint64_t DivSmall(std::uint64_t d) {
    u128 rem = 0;
    // Long division from the top limb down. The remainder stays below d, so each partial quotient
    // fits in 64 bits.
    for (int i = 3; i >= 0; --i) {
      const u128 cur = (rem << 64) | limb[static_cast<std::size_t>(i)];
      limb[static_cast<std::size_t>(i)] = static_cast<std::uint64_t>(cur / d);
      rem = cur % d;
    }
    return static_cast<std::uint64_t>(rem);
  }
  void AddOne() {
    for (auto& l : limb) {
      // A limb that becomes 0 has wrapped, and only then does the carry move on.
      if (++l != 0) break;
    }
  }
  void Add(const Wide& o) {
    u128 carry = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      const u128 t = static_cast<u128>(limb[i]) + o.limb[i] + carry;
      limb[i] = static_cast<std::uint64_t>(t);
      carry = t >> 64;
    }
  }
  // Requires *this >= o.
  void Sub(const Wide& o) {
    std::uint64_t borrow = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      const std::uint64_t a = limb[i];
      const std::uint64_t t = a - o.limb[i] - borrow;
      // With equal limbs an incoming borrow still makes the difference negative, so it must be
      // passed on.
      borrow = (a < o.limb[i] || (a == o.limb[i] && borrow)) ? 1 : 0;
      limb[i] = t;
    }
  }
  static int Compare(const Wide& a, const Wide& b) {
    for (int i = 3; i >= 0; --i) {
      const auto x = a.limb[static_cast<std::size_t>(i)], y = b.limb[static_cast<std::size_t>(i)];
      if (x != y) return x < y ? -1 : 1;
    }
    return 0;
  }
  // Schoolbook multiplication on 64-bit halves. Two mantissas give less than 2^192, so the
  // additions cannot overflow the four limbs.
  static Wide Product(u128 a, u128 b) {
    const std::uint64_t a0 = static_cast<std::uint64_t>(a), a1 = static_cast<std::uint64_t>(a >> 64);
    const std::uint64_t b0 = static_cast<std::uint64_t>(b), b1 = static_cast<std::uint64_t>(b >> 64);
    Wide w = Of(static_cast<u128>(a0) * b0);
    Wide mid1 = Of(static_cast<u128>(a0) * b1), mid2 = Of(static_cast<u128>(a1) * b0);
    Wide high = Of(static_cast<u128>(a1) * b1);
    for (Wide* m : {&mid1, &mid2}) {  // shift by 64 bits
      // The top limb dropped here is zero, because a partial product has at most 128 bits.
      m->limb = {0, m->limb[0], m->limb[1], m->limb[2]};
      w.Add(*m);
    }
    high.limb = {0, 0, high.limb[0], high.limb[1]};
    w.Add(high);
    return w;
  }
  // a mod b by shift and subtract; b is not zero.
  static Wide Mod(const Wide& a, const Wide& b) {
    // r is below b before each step, so after doubling it and bringing in the next bit of a, one
    // subtraction is enough to restore that. b needs its top bit clear for the doubling to fit;
    // aligned mantissas stay below 2^190.
    Wide r;
    for (int bit = 255; bit >= 0; --bit) {
      for (int i = 3; i > 0; --i) {
        r.limb[static_cast<std::size_t>(i)] =
            (r.limb[static_cast<std::size_t>(i)] << 1) | (r.limb[static_cast<std::size_t>(i - 1)] >> 63);
      }
      r.limb[0] = (r.limb[0] << 1) | ((a.limb[static_cast<std::size_t>(bit / 64)] >> (bit % 64)) & 1);
      if (Compare(r, b) >= 0) r.Sub(b);
    }
    return r;
  }
};

std::string U128ToString(u128 v) {
  if (v == 0) return "0";
  char buf[48];
  char* end = buf + sizeof buf;
  char* p = end;
  while (v != 0) {
    *--p = static_cast<char>('0' + static_cast<int>(v % 10));
    v /= 10;
  }
  return std::string(p, end);
}

}  // namespace

struct DecimalAccess {
  static Decimal Make(u128 mantissa, int scale, bool negative) { return Decimal(mantissa, scale, negative); }
  static u128 Mantissa(const Decimal& d) { return d.mantissa_; }
  static bool Negative(const Decimal& d) { return d.negative_; }

  // Brings w at `scale` into the type: divides by ten while the scale is above 28 or the mantissa too wide,
  // rounding the dropped digits to the nearest value, ties to even.
  static std::optional<Decimal> Reduce(Wide w, int scale, bool negative) {
    // round_digit is the digit dropped last, and sticky tells whether a nonzero digit was dropped
    // before it. Dropping 51 from 1251 gives digit 5 with sticky set, which is above half and
    // rounds up, while dropping 50 from 1250 is a tie and leaves the even 12.
    int round_digit = 0;
    bool sticky = false;
    for (;;) {
      while (scale > Decimal::kMaxScale || !w.Fits96()) {
        // At scale 0 only integer digits are left, and dropping one would change the magnitude, so
        // the value is out of range.
        if (scale == 0) return std::nullopt;
        sticky = sticky || round_digit != 0;
        round_digit = static_cast<int>(w.DivSmall(10));
        --scale;
      }
      if (round_digit > 5 || (round_digit == 5 && (sticky || (w.limb[0] & 1) != 0))) {
        w.AddOne();
        round_digit = 0;
        sticky = false;
        // Rounding up can turn 2^96 - 1 into 2^96, which needs another division, or gives none at
        // scale 0. The rounding state was cleared first so that the old digit is not counted
        // again.
        if (!w.Fits96()) continue;
      }
      break;
    }
    const u128 m = w.Low();
    // A result that rounds to zero loses its sign.
    return Decimal(m, scale, negative && m != 0);
  }

  // scale must not be below the scale of d, since MulPow10 ignores a negative count and the result
  // would then be misaligned.
  static Wide Aligned(const Decimal& d, int scale) {
    Wide w = Wide::Of(d.mantissa_);
    w.MulPow10(scale - d.scale_);
    return w;
  }
};

Decimal Decimal::FromInt64(std::int64_t value) {
  const bool negative = value < 0;
  // Negating the smallest 64-bit value would overflow. Adding one first gives 2^63 - 1 after the
  // negation, and the last one is added in 128 bits.
  const u128 magnitude = negative ? static_cast<u128>(-(value + 1)) + 1 : static_cast<u128>(value);
  return Decimal(magnitude, 0, negative);
}

std::optional<Decimal> Decimal::FromDouble(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  if (value == 0) return Decimal();
  char buf[64];
  // One digit before the point and 14 after it make the 15 significant digits. 0.1 is written as
  // 1.00000000000000e-01, giving digits 10^14 and scale 14 + 1 = 15, which the last loop reduces
  // to 1 at scale 1.
  const auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, 14);
  const std::string_view text(buf, static_cast<std::size_t>(result.ptr - buf));
  // "-d.dddddddddddddde+XX"
  const bool negative = text.front() == '-';
  u128 digits = 0;
  std::size_t i = negative ? 1 : 0;
  int count = 0;
  for (; i < text.size() && text[i] != 'e'; ++i) {
    if (text[i] == '.') continue;
    digits = digits * 10 + static_cast<u128>(text[i] - '0');
    ++count;
  }
  int exponent = 0;
  // std::from_chars does not accept a plus sign, so it is stepped over.
  std::from_chars(text.data() + i + 1 + (text[i + 1] == '+' ? 1 : 0), text.data() + text.size(), exponent);
  // value = digits * 10^(exponent - (count - 1))
  int scale = (count - 1) - exponent;
  Wide w = Wide::Of(digits);
  if (scale < 0) {
    // The digits are at least 10^14 here, so such a value is far out of range. The early exit also
    // keeps the multiplication below within 256 bits.
    if (-scale > 40) return std::nullopt;
    w.MulPow10(-scale);
    scale = 0;
  } else if (scale > 60) {
    // Fewer than 16 digits at a scale above 60 lie far below half of the last decimal place, so
    // the value rounds to zero.
    return Decimal();
  }
  std::optional<Decimal> d = DecimalAccess::Reduce(w, scale, negative);
  if (!d) return std::nullopt;
  while (d->scale_ > 0 && d->mantissa_ % 10 == 0) {
    d->mantissa_ /= 10;
    --d->scale_;
  }
  return d;
}

std::optional<Decimal> Decimal::Parse(std::string_view text, DecimalStyle style) {
  auto is_white = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  std::size_t begin = 0, end = text.size();
  if (style.WhiteSpace) {
    while (begin < end && is_white(text[begin])) ++begin;
    while (end > begin && is_white(text[end - 1])) --end;
  }
  bool negative = false, signed_ = false;
  if (style.LeadingSign && begin < end && (text[begin] == '+' || text[begin] == '-')) {
    negative = text[begin] == '-';
    signed_ = true;
    ++begin;
  }
  // A trailing sign is looked for only when no leading one was taken. A second sign stays in the
  // text and is refused by the digit loop.
  if (style.TrailingSign && !signed_ && end > begin && (text[end - 1] == '+' || text[end - 1] == '-')) {
    negative = text[end - 1] == '-';
    --end;
    if (style.WhiteSpace) {
      while (end > begin && is_white(text[end - 1])) --end;
    }
  }
  // Up to kKept digits from the first significant one are kept exactly; later ones only decide the rounding.
  constexpr int kKept = 64;
  Wide w;
  int kept = 0, integer_digits = 0, fraction_kept = 0, digit_count = 0;
  bool point = false, sticky = false;
  for (std::size_t i = begin; i < end; ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      ++digit_count;
      // Leading integer zeros use up none of the kept digits. Zeros after the point are counted,
      // because they move the scale: 0.05 becomes mantissa 5 at scale 2.
      if (!point && kept == 0 && c == '0') continue;  // leading zero
      if (kept < kKept) {
        w.MulSmall(10);
        w.Add(Wide::Of(static_cast<u128>(c - '0')));
        ++kept;
        if (point) {
          ++fraction_kept;
        } else if (++integer_digits > 29) {
          // The largest mantissa has 29 digits, so a 30th significant integer digit is out of
          // range whatever follows.
          return std::nullopt;
        }
      } else {
        // Integer digits never reach kKept (29 at most), so this is a fraction digit beyond any rounding place.
        sticky = sticky || c != '0';
      }
    } else if (c == '.' && !point) {
      point = true;
    } else if (c == ',' && style.Thousands && !point) {
      // Separators are skipped wherever they stand before the point; group sizes are not checked.
      continue;
    } else {
      return std::nullopt;
    }
  }
  // Refuses text that has no digit at all, such as an empty one, a lone sign or a lone point.
  if (digit_count == 0) return std::nullopt;
  if (sticky) {
    // Make the dropped tail visible to the rounding as one more nonzero digit.
    w.MulSmall(10);
    // A final 1 is enough to turn an apparent tie into more than half. At most 65 digits result,
    // which 256 bits hold.
    w.AddOne();
    ++fraction_kept;
  }
  return DecimalAccess::Reduce(w, fraction_kept, negative);
}

std::optional<Decimal> Decimal::Add(const Decimal& a, const Decimal& b) {
  const int scale = a.scale_ > b.scale_ ? a.scale_ : b.scale_;
  Wide x = DecimalAccess::Aligned(a, scale), y = DecimalAccess::Aligned(b, scale);
  if (a.negative_ == b.negative_) {
    x.Add(y);
    return DecimalAccess::Reduce(x, scale, a.negative_);
  }
  // With opposite signs the smaller magnitude is taken from the larger, whose sign wins, as Sub
  // requires. 1 - 1.25 aligns to 100 and 125 and gives 25 at scale 2, negative.
  if (Wide::Compare(x, y) >= 0) {
    x.Sub(y);
    return DecimalAccess::Reduce(x, scale, a.negative_);
  }
  y.Sub(x);
  return DecimalAccess::Reduce(y, scale, b.negative_);
}

std::optional<Decimal> Decimal::Subtract(const Decimal& a, const Decimal& b) { return Add(a, b.Negate()); }

std::optional<Decimal> Decimal::Multiply(const Decimal& a, const Decimal& b) {
  // The scales can add up to 56, which Reduce brings back to 28. 1.5 times -2.25 is 15 * 225 =
  // 3375 at scale 3, or -3.375.
  return DecimalAccess::Reduce(Wide::Product(a.mantissa_, b.mantissa_), a.scale_ + b.scale_,
                               a.negative_ != b.negative_);
}

std::optional<Decimal> Decimal::Divide(const Decimal& a, const Decimal& b) {
  if (b.mantissa_ == 0) return std::nullopt;
  const bool negative = a.negative_ != b.negative_;
  const u128 divisor = b.mantissa_;
  u128 q = a.mantissa_ / divisor, r = a.mantissa_ % divisor;
  int scale = a.scale_ - b.scale_;
  // A negative scale cannot be stored, so these digits are not optional. 1 / 0.001 starts at
  // quotient 1 and scale -3 and ends at 1000 and scale 0.
  while (scale < 0) {  // digits the result must have
    q = q * 10 + (r * 10) / divisor;
    r = (r * 10) % divisor;
    ++scale;
    if (q >= kLimit) return std::nullopt;
  }
  while (r != 0 && scale < kMaxScale) {  // digits it can have
    const u128 next = q * 10 + (r * 10) / divisor;
    // The digit that would not fit is left in r, where it decides the rounding below.
    if (next >= kLimit) break;
    q = next;
    r = (r * 10) % divisor;
    ++scale;
  }
  if (r != 0) {
    // Compares the remainder with half the divisor. 2 / 3 stops after 28 decimals with remainder
    // 2, and 4 > 3 turns the last 6 into 7.
    const u128 twice = r * 2;
    if (twice > divisor || (twice == divisor && (q & 1) != 0)) ++q;
  }
  // The increment may have reached 2^96, so the quotient still goes through Reduce.
  return DecimalAccess::Reduce(Wide::Of(q), scale, negative);
}

std::optional<Decimal> Decimal::Remainder(const Decimal& a, const Decimal& b) {
  if (b.mantissa_ == 0) return std::nullopt;
  const int scale = a.scale_ > b.scale_ ? a.scale_ : b.scale_;
  // At a common scale the integer remainder is the decimal one: 7.5 and 2 become 75 and 20,
  // leaving 15 at scale 1, or 1.5.
  const Wide r = Wide::Mod(DecimalAccess::Aligned(a, scale), DecimalAccess::Aligned(b, scale));
  return DecimalAccess::Reduce(r, scale, a.negative_);
}

int Decimal::Compare(const Decimal& a, const Decimal& b) {
  const int sa = a.Sign(), sb = b.Sign();
  if (sa != sb) return sa < sb ? -1 : 1;
  if (sa == 0) return 0;
  const int scale = a.scale_ > b.scale_ ? a.scale_ : b.scale_;
  const int magnitude = Wide::Compare(DecimalAccess::Aligned(a, scale), DecimalAccess::Aligned(b, scale));
  // Among negative values the larger magnitude is the smaller number, so the result is turned
  // around.
  return sa < 0 ? -magnitude : magnitude;
}

// Negating zero may set the flag on a zero mantissa; IsNegative and Sign look at the mantissa too,
// so it still counts as zero.
Decimal Decimal::Negate() const { return Decimal(mantissa_, scale_, !negative_); }

Decimal Decimal::Abs() const { return Decimal(mantissa_, scale_, false); }

Decimal Decimal::RoundAwayFromZero(int decimals) const {
  if (decimals < 0) decimals = 0;
  if (decimals > kMaxScale) decimals = kMaxScale;
  // A shorter fraction is not padded: 1234 rounded to 2 decimals keeps scale 0.
  if (scale_ <= decimals) return *this;
  const u128 p = kPow10[static_cast<std::size_t>(scale_ - decimals)];
  u128 q = mantissa_ / p;
  // 1.005 to 2 decimals divides 1005 by 10, and the remainder 5 doubled reaches 10, so 100 becomes
  // 101. At least one digit was removed, so the increment cannot leave the 96-bit range.
  if ((mantissa_ % p) * 2 >= p) ++q;
  return Decimal(q, decimals, negative_ && q != 0);
}

Decimal Decimal::Truncate() const {
  const u128 q = mantissa_ / kPow10[scale_];
  return Decimal(q, 0, negative_ && q != 0);
}

std::int64_t Decimal::ClampToInt64() const {
  const u128 q = mantissa_ / kPow10[scale_];
  if (IsNegative()) {
    const u128 limit = static_cast<u128>(std::numeric_limits<std::int64_t>::max()) + 1;
    // The magnitude 2^63 has no positive 64-bit form, so the minimum is returned without a
    // negation.
    return q >= limit ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(q);
  }
  const u128 limit = static_cast<u128>(std::numeric_limits<std::int64_t>::max());
  return q >= limit ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(q);
}

double Decimal::ToDouble() const {
  // Going through the text leaves one rounding, that of std::from_chars to the nearest double.
  const std::string text = ToString();
  double value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

std::string Decimal::ToString() const {
  std::string integer, fraction;
  AbsoluteDigits(scale_, integer, fraction);
  std::string text;
  if (IsNegative()) text += '-';
  text += integer;
  if (!fraction.empty()) {
    text += '.';
    text += fraction;
  }
  return text;
}

void Decimal::AbsoluteDigits(int decimals, std::string& integer, std::string& fraction) const {
  std::string digits = U128ToString(mantissa_);
  // Zeros in front guarantee one integer digit: mantissa 5 at scale 3 becomes 0005, split into 0
  // and 005.
  if (digits.size() < static_cast<std::size_t>(scale_) + 1) digits.insert(0, scale_ + 1 - digits.size(), '0');
  integer.assign(digits, 0, digits.size() - scale_);
  fraction.assign(digits, digits.size() - scale_, scale_);
  if (decimals < 0) decimals = 0;
  if (fraction.size() > static_cast<std::size_t>(decimals)) {
    // Surplus digits are cut off without rounding.
    fraction.resize(static_cast<std::size_t>(decimals));
  } else {
    fraction.append(static_cast<std::size_t>(decimals) - fraction.size(), '0');
  }
}

}  // namespace orv::viewer

/*
 * Rewrites colours in CSS values, declaration lists, style sheets and HTML as light-dark() pairs,
 * whose dark member mirrors the lightness in Lab and, for text and backgrounds, is then moved
 * until its contrast suffices. ThemeAwareMarkup walks the tags and hands each start tag to
 * AppendTag, which sends style attributes to AppendDeclarations and colour attributes to
 * AppendValue; both end in DarkFor. Style elements reach AppendDeclarations through
 * ThemeAwareStyleSheet. During the walk a depth counter governs two stacks: the dark backgrounds
 * that enclosed text is measured against, and the shape scopes, which may insert a class into
 * output already written.
 */
#include "viewer/html/word_html_color.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

#include "viewer/core/word_number_text.h"

namespace orv::viewer {
namespace {

// One open element of the HTML being recoloured that carries the class "word-shape" or "text-box".
struct ShapeScope {
  // The depth inside the element, one more than around it; the scope ends when the walk's depth
  // falls below this.
  int Depth = 0;
  std::size_t InsertAt = 0;  // output position just after the class attribute's value
  // The first fill found wins: the element's own, else that of the first painted element inside
  // it.
  bool HasFill = false;
  WordHtmlColor::Color Fill;
};

// Starts with a space because it is inserted right behind the existing class names, inside the
// quotes.
constexpr std::string_view kDarkTextClass = " dark-text-on-fill";

// The name is in lower case, and hex has six digits without "#", so that TryParse can read it with
// the code it uses for written digits.
struct NamedColor {
  std::string_view name;
  std::string_view hex;
};
// AppendValue looks up words of at most seven letters that are not hex digits throughout. A new
// name outside those limits would be known to TryParse but stay unchanged inside a value.
constexpr NamedColor kNamedColors[] = {
    {"black", "000000"}, {"silver", "c0c0c0"}, {"gray", "808080"},    {"grey", "808080"},   {"white", "ffffff"},
    {"maroon", "800000"}, {"red", "ff0000"},   {"purple", "800080"},  {"fuchsia", "ff00ff"}, {"magenta", "ff00ff"},
    {"green", "008000"}, {"lime", "00ff00"},   {"olive", "808000"},   {"yellow", "ffff00"}, {"navy", "000080"},
    {"blue", "0000ff"},  {"teal", "008080"},   {"aqua", "00ffff"},    {"cyan", "00ffff"},
};

constexpr std::string_view kColorAttributes[] = {"fill",           "stroke", "stop-color", "flood-color",
                                                 "lighting-color", "color",  "bgcolor"};

// Names starting with border, outline or column-rule are accepted by prefix in IsColorProperty and
// need no entry here.
constexpr std::string_view kColorProperties[] = {
    "color",          "background",           "background-color",  "background-image",
    "fill",           "stroke",               "stop-color",        "flood-color",
    "lighting-color", "text-decoration",      "text-decoration-color", "text-emphasis",
    "text-emphasis-color", "-webkit-text-stroke", "-webkit-text-stroke-color", "-webkit-text-fill-color",
    "box-shadow",     "text-shadow",          "caret-color"};

// These have no end tag. Counting them as open would leave the walk's depth too high, and scopes
// and backgrounds would end too late.
constexpr std::string_view kVoidElements[] = {"area", "base",  "br",   "col",   "embed",  "hr",    "img",
                                              "input", "link", "meta", "param", "source", "track", "wbr"};

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Only s is folded; the second argument must already be in lower case.
bool EqualsIgnoringCase(std::string_view s, std::string_view lower) {
  if (s.size() != lower.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (Lower(s[i]) != lower[i]) return false;
  }
  return true;
}

// s, compared ignoring ASCII case, is one of the lower-case names of the list.
template <std::size_t N>
bool InIgnoringCase(const std::string_view (&list)[N], std::string_view s) {
  for (std::string_view name : list) {
    if (EqualsIgnoringCase(s, name)) return true;
  }
  return false;
}

std::string LowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = Lower(c);
  return out;
}

bool StartsWithIgnoringCase(std::string_view s, std::size_t at, std::string_view prefix) {
  // The first test keeps the subtraction from wrapping when at lies beyond the end.
  if (at > s.size() || s.size() - at < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (Lower(s[at + i]) != prefix[i]) return false;
  }
  return true;
}

std::size_t FindIgnoringCase(std::string_view s, std::size_t from, std::string_view lower_needle) {
  for (std::size_t i = from; i + lower_needle.size() <= s.size(); ++i) {
    if (StartsWithIgnoringCase(s, i, lower_needle)) return i;
  }
  return std::string_view::npos;
}

bool IsHtmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// Letters include every non-ASCII character, so a colour name glued to a Hebrew word is left alone.
bool IsLetter(char c) { return IsAsciiLetter(c) || static_cast<unsigned char>(c) >= 0x80; }
// The hyphen belongs to a word, so "dark-red" is read as one word and its "red" is not taken for a
// colour.
bool IsWordChar(char c) { return IsLetter(c) || (c >= '0' && c <= '9') || c == '-' || c == '_'; }

// Unicode white space at both ends of a UTF-8 text.
std::string_view TrimWhite(std::string_view s) {
  // Decodes the character at i and sets its length in bytes. It returns -1 for ASCII that is not
  // white space and for a malformed or cut-off start. The bytes C2 A0 give (0x02 << 6) | 0x20 =
  // 0xA0, the no-break space, which ICU counts as white space.
  auto lead = [&](std::size_t i, std::size_t& length) -> UChar32 {
    const auto b = static_cast<unsigned char>(s[i]);
    length = 1;
    if (b < 0x80) return (b >= 9 && b <= 13) || b == ' ' ? b : -1;  // answered without asking ICU
    if ((b & 0xE0) == 0xC0) {
      length = 2;
    } else if ((b & 0xF0) == 0xE0) {
      length = 3;
    } else if ((b & 0xF8) == 0xF0) {
      length = 4;
    } else {
      return -1;  // not a lead byte: no white space here
    }
    if (i + length > s.size()) return -1;
    UChar32 cp = length == 2 ? (b & 0x1F) : length == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return cp;
  };
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t length = 0;
    const UChar32 cp = lead(begin, length);
    if (cp < 0 || !u_isUWhiteSpace(cp)) break;
    begin += length;
  }
  std::size_t end = s.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    std::size_t length = 0;
    const UChar32 cp = lead(start, length);
    // The step back over continuation bytes may stop at a byte whose announced length does not
    // reach end exactly; such a malformed tail is kept.
    if (cp < 0 || start + length != end || !u_isUWhiteSpace(cp)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

// The index of the ")" that closes the "(" at open, or npos.
std::size_t MatchingParen(std::string_view s, std::size_t open) {
  // open must be the index of a "(", which raises the depth to 1, so that nested pairs are passed
  // over until the depth is back at 0.
  int depth = 0;
  for (std::size_t i = open; i < s.size(); ++i) {
    if (s[i] == '(') {
      ++depth;
    } else if (s[i] == ')' && --depth == 0) {
      return i;
    }
  }
  return std::string_view::npos;
}

// A number read culture-invariantly: optional white space and sign, digits with a decimal point and exponent.
std::optional<double> ParseNumber(std::string_view text) {
  std::string_view t = TrimWhite(text);
  bool negative = false;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    negative = t[0] == '-';
    t.remove_prefix(1);
  }
  // The sign is taken off by hand because from_chars accepts no plus. Requiring a digit or point
  // next rejects "inf", "nan" and a second sign such as "+-5".
  if (t.empty() || !(t[0] == '.' || (t[0] >= '0' && t[0] <= '9'))) return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(t.data(), t.data() + t.size(), value, std::chars_format::general);
  // The number must use up the whole text, so "12px" is no number.
  if (error != std::errc() || end != t.data() + t.size() || !std::isfinite(value)) return std::nullopt;
  return negative ? -value : value;
}

// A number, or a percentage taken as a fraction of scale.
std::optional<double> ParseNumberOrPercent(std::string_view piece, double scale) {
  // "50%" with a scale of 255 gives 127.5, which Channel rounds to 128; with a scale of 1, as for
  // an alpha, it gives 0.5.
  if (!piece.empty() && piece.back() == '%') {
    const auto v = ParseNumber(piece.substr(0, piece.size() - 1));
    if (!v) return std::nullopt;
    return *v / 100 * scale;
  }
  return ParseNumber(piece);
}

std::uint8_t Channel(double value) {
  // clamp lets a NaN through, and converting that to an integer is undefined, so it is caught
  // first.
  if (std::isnan(value)) return 0;
  return static_cast<std::uint8_t>(std::nearbyint(std::clamp(value, 0.0, 255.0)));
}

// The sRGB transfer curve from a channel in 0 to 1 to linear light; ToByte applies the inverse.
double ToLinear(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }

std::uint8_t ToByte(double linear) {
  // Colours outside the sRGB gamut arrive here below 0 or above 1 and are cut off, channel by
  // channel.
  double c = std::isnan(linear) ? 0 : std::clamp(linear, 0.0, 1.0);
  c = c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1 / 2.4) - 0.055;
  return static_cast<std::uint8_t>(std::nearbyint(c * 255));
}

constexpr double kLabEpsilon = 0.008856451679035631;  // 216/24389
constexpr double kLabKappa = 903.2962962962963;       // 24389/27

// The straight piece replaces the cube root near 0, where its slope has no bound. Both pieces meet
// at the threshold: kLabKappa * kLabEpsilon is 8, and (8 + 16) / 116 equals the cube root of
// 216/24389, about 0.207.
double LabF(double t) { return t > kLabEpsilon ? std::cbrt(t) : (kLabKappa * t + 16) / 116; }
double LabFInverse(double f) {
  const double f3 = f * f * f;
  return f3 > kLabEpsilon ? f3 : (116 * f - 16) / kLabKappa;
}

// L runs from 0 (black) to 100 (white); a and b are signed and close to 0 for greys.
struct Lab {
  double L, a, b;
};

// Linear sRGB goes to XYZ, divided by the D65 white point, so that white comes out with L near 100
// and a and b near 0.
Lab ToLab(WordHtmlColor::Color c) {
  const double r = ToLinear(c.Red / 255.0), g = ToLinear(c.Green / 255.0), b = ToLinear(c.Blue / 255.0);
  const double x = (0.4124564 * r + 0.3575761 * g + 0.1804375 * b) / 0.95047;
  const double y = 0.2126729 * r + 0.7151522 * g + 0.072175 * b;
  const double z = (0.0193339 * r + 0.119192 * g + 0.9503041 * b) / 1.08883;
  const double fx = LabF(x), fy = LabF(y), fz = LabF(z);
  return {116 * fy - 16, 500 * (fx - fy), 200 * (fy - fz)};
}

// The inverse of ToLab. Where ToByte cuts a channel off, the colour returned no longer has exactly
// the lightness and hue asked for, which is why callers test or measure the resulting colour
// instead of lab.
WordHtmlColor::Color FromLab(Lab lab) {
  const double fy = (lab.L + 16) / 116, fx = fy + lab.a / 500, fz = fy - lab.b / 200;
  const double x = 0.95047 * LabFInverse(fx), y = LabFInverse(fy), z = 1.08883 * LabFInverse(fz);
  const double r = 3.2404542 * x - 1.5371385 * y - 0.4985314 * z;
  const double g = -0.969266 * x + 1.8760108 * y + 0.041556 * z;
  const double b = 0.0556434 * x - 0.2040259 * y + 1.0572252 * z;
  return {ToByte(r), ToByte(g), ToByte(b)};
}

// What a colour is for, which decides its dark form: text keeps a readable contrast against what it sits on, a
// background (highlight, shading) stays visible on the dark page under readable text, anything else mirrors.
enum class Role { Other, Text, Fill };

// The dark page and its text: the dark form of white (L* 10) and grey 212 (the dark scheme's text colour).
constexpr WordHtmlColor::Color kDarkPage{27, 27, 27};
constexpr WordHtmlColor::Color kDarkPageText{212, 212, 212};
constexpr double kTextContrast = 4.5;
constexpr double kFillContrast = 1.5;

// The WCAG contrast ratio, the same for either order of its arguments: 1 for equal colours, 1.05 /
// 0.05 = 21 for black and white.
double Contrast(WordHtmlColor::Color x, WordHtmlColor::Color y) {
  const double a = WordHtmlColor::RelativeLuminance(x), b = WordHtmlColor::RelativeLuminance(y);
  return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

// Between a lightness whose colour passes `ok` and one whose colour fails, the passing colour nearest the failing
// one (hue and chroma of lab kept as far as the gamut allows).
template <class Ok>
WordHtmlColor::Color Boundary(Lab lab, double passing, double failing, Ok ok) {
  // Bisection. passing moves only to a lightness that ok accepted, so the result passes whenever
  // the starting value did. The two may be given in either order, which lets callers search
  // upwards or downwards. After 24 halvings a range of 100 has shrunk to about 0.000006, far finer
  // than a byte step.
  for (int i = 0; i < 24; ++i) {
    lab.L = (passing + failing) / 2;
    (ok(FromLab(lab)) ? passing : failing) = lab.L;
  }
  lab.L = passing;
  return FromLab(lab);
}

// Tells whether the extreme lightness passes with this hue and chroma, which Boundary needs of its
// passing end.
template <class Ok>
bool PassesAt(Lab lab, double lightness, Ok ok) {
  lab.L = lightness;
  return ok(FromLab(lab));
}

// The dark form of a text colour on a dark background: the mirror, moved in lightness until it reads at 4.5:1,
// to whichever side needs the smaller move.
WordHtmlColor::Color DarkTextOn(WordHtmlColor::Color color, WordHtmlColor::Color background) {
  const WordHtmlColor::Color mirror = WordHtmlColor::DarkVariant(color);
  // Usually the end of it: black text mirrors to white, about 17:1 on the dark page.
  if (Contrast(mirror, background) >= kTextContrast) return mirror;
  // The colour's own hue and chroma at the mirrored lightness (the mirror itself may have lost chroma to the gamut).
  Lab lab = ToLab(color);
  // The same mirror as in DarkVariant, but kept in Lab, so that the searches below start from the
  // full chroma.
  lab.L = std::min(100.0, 110 - lab.L);
  const auto reads = [&](WordHtmlColor::Color c) { return Contrast(c, background) >= kTextContrast; };
  const double from = lab.L;
  std::optional<WordHtmlColor::Color> lighter, darker;
  // Lightness 100 or 0 passing means that some colour on that side reads, and Boundary then finds
  // the one closest to the mirror.
  if (PassesAt(lab, 100, reads)) lighter = Boundary(lab, 100, from, reads);
  if (PassesAt(lab, 0, reads)) darker = Boundary(lab, 0, from, reads);
  // The moves are measured on the colours actually obtained, after the gamut has cut them; a tie
  // goes to the lighter one.
  if (lighter && darker) return ToLab(*lighter).L - from <= from - ToLab(*darker).L ? *lighter : *darker;
  if (lighter) return *lighter;
  if (darker) return *darker;
  // Reached when neither end reads with this chroma. The better of white and black always
  // suffices: their two ratios multiply to 21, so the larger is at least the square root of 21,
  // about 4.58.
  return Contrast({255, 255, 255}, background) >= Contrast({0, 0, 0}, background) ? WordHtmlColor::Color{255, 255, 255}
                                                                                 : WordHtmlColor::Color{0, 0, 0};
}

// The dark form of a background: the mirror, kept between visible on the dark page (1.5:1) and dark enough for the
// page's text to read on it (4.5:1). White and colours that cannot be told from it stay the page.
WordHtmlColor::Color DarkFill(WordHtmlColor::Color color) {
  const WordHtmlColor::Color mirror = WordHtmlColor::DarkVariant(color);
  const Lab light = ToLab(color);
  // #fafafa has a contrast of about 1.04 with white and stays at its mirror, close to the page.
  // #f0f0f0 has about 1.14 and goes on to the visibility test. The chroma test keeps pale tints,
  // such as a light yellow, out of this exit.
  if (Contrast(color, {255, 255, 255}) < 1.05 && std::hypot(light.a, light.b) < 5) return mirror;
  Lab lab = light;
  lab.L = std::min(100.0, 110 - lab.L);
  const auto readable = [](WordHtmlColor::Color c) { return Contrast(c, kDarkPageText) >= kTextContrast; };
  // Too light for the page's text, so it is darkened. A black background mirrors to white, only
  // about 1.5:1 against the text, and ends as a grey of lightness about 39.
  if (!readable(mirror)) return Boundary(lab, 0, lab.L, readable);
  const auto visible = [](WordHtmlColor::Color c) { return Contrast(c, kDarkPage) >= kFillContrast; };
  // When even lightness 100 would not stand out from the page, the mirror is kept, as the search
  // would have no passing end.
  if (visible(mirror) || !PassesAt(lab, 100, visible)) return mirror;
  return Boundary(lab, 100, lab.L, visible);
}

WordHtmlColor::Color DarkFor(WordHtmlColor::Color color, Role role, std::optional<WordHtmlColor::Color> background) {
  // Plain mirrors are cached by DarkVariant itself.
  if (role == Role::Other) return WordHtmlColor::DarkVariant(color);
  // Few colours and backgrounds repeat through a document: a small per-thread cache spares the searches.
  struct Entry {
    // Real keys use 49 bits, so this value marks an empty entry.
    std::uint64_t key = ~std::uint64_t{0};
    WordHtmlColor::Color dark;
  };
  thread_local Entry cache[256];
  const auto pack = [](WordHtmlColor::Color c) {
    return (std::uint64_t{c.Red} << 16) | (std::uint64_t{c.Green} << 8) | c.Blue;
  };
  const WordHtmlColor::Color on = background.value_or(kDarkPage);
  // Bit 48 is the role, bits 24 to 47 the background and bits 0 to 23 the colour. The result
  // depends on nothing else, so whatever else comes to influence it must enter the key as well.
  const std::uint64_t key = (std::uint64_t{role == Role::Text} << 48) | (pack(on) << 24) | pack(color);
  // The top byte of the product picks one of 256 entries. Colours that share an entry overwrite
  // each other, and the comparison of the full key below keeps one from getting the other's
  // result.
  Entry& entry = cache[((key * 0x9E3779B97F4A7C15u) >> 56) & 255];
  if (entry.key == key) return entry.dark;
  entry = {key, role == Role::Text ? DarkTextOn(color, on) : DarkFill(color)};
  return entry.dark;
}

// Text that is no colour, made safe for a declaration: no quotes, ";", braces, angle brackets, backslashes or
// control characters, and no "url(" or "expression(" (including those that dropping others would form).
std::string Sanitize(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F || c == '"' || c == '\'' || c == ';' || c == '{' || c == '}' || c == '<' ||
        c == '>' || c == '\\') {
      continue;
    }
    // C1 controls are C2 80 to C2 9F in UTF-8. From C2 A0 on come ordinary characters, such as the
    // no-break space, which stay.
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      ++i;  // a C1 control character
      continue;
    }
    out.push_back(static_cast<char>(c));
    if (c == '(') {
      // The test looks at the output, not the input, after each "(". For "ururl(l(" the output
      // "ururl(" is cut to "ur"; the following "l(" makes it "url(", which is cut as well.
      for (std::string_view banned : {std::string_view("url("), std::string_view("expression(")}) {
        if (out.size() >= banned.size() && StartsWithIgnoringCase(out, out.size() - banned.size(), banned)) {
          out.resize(out.size() - banned.size());
        }
      }
    }
  }
  return out;
}

// InsertAt is still right at this point: everything written since then lies behind it, and inner
// scopes, closed first, insert at later positions. Closing an outer scope before an inner one
// would shift the inner position.
void CloseScope(std::string& out, const ShapeScope& scope) {
  if (scope.HasFill && WordHtmlColor::PrefersDarkText(scope.Fill)) out.insert(scope.InsertAt, kDarkTextClass);
}

// Works from the innermost scope outwards, as CloseScope requires.
void CloseScopesDeeperThan(std::string& out, std::vector<ShapeScope>& scopes, int depth) {
  while (!scopes.empty() && scopes.back().Depth > depth) {
    CloseScope(out, scopes.back());
    scopes.pop_back();
  }
}

// The index of the ">" that ends the tag opened at lt, outside quoted attribute values (a quote right after "="
// and optional white space), or npos.
std::size_t TagEnd(std::string_view html, std::size_t lt) {
  bool after_equals = false;
  for (std::size_t i = lt + 1; i < html.size(); ++i) {
    const char c = html[i];
    if (c == '>') return i;
    // A quote elsewhere in a tag opens no value. In <a title="x>y"> the first ">" is passed over,
    // while a tag with a stray apostrophe in an attribute name still ends at its next ">".
    if ((c == '"' || c == '\'') && after_equals) {
      const std::size_t close = html.find(c, i + 1);
      if (close == std::string_view::npos) return close;
      i = close;
      after_equals = false;
    } else if (c == '=') {
      after_equals = true;
    } else if (!IsHtmlSpace(c)) {
      after_equals = false;
    }
  }
  return std::string_view::npos;
}

// Compares whole class names, with case: "word-shape-text" does not count as "word-shape".
bool HasShapeToken(std::string_view classes) {
  std::size_t i = 0;
  while (i < classes.size()) {
    while (i < classes.size() && IsHtmlSpace(classes[i])) ++i;
    std::size_t end = i;
    while (end < classes.size() && !IsHtmlSpace(classes[end])) ++end;
    const std::string_view token = classes.substr(i, end - i);
    if (token == "word-shape" || token == "text-box") return true;
    i = end;
  }
  return false;
}

// Where a colour is written: its role, and the dark form of the background it sits on (none: the dark page).
// Inside shapes and text boxes every colour mirrors, as drawings are drawn.
struct ColorContext {
  Role role = Role::Other;
  std::optional<WordHtmlColor::Color> background;
};

std::optional<WordHtmlColor::Color> AppendValue(std::string& out, std::string_view v, ColorContext context = {});
std::optional<WordHtmlColor::Color> AppendDeclarations(std::string& out, std::string_view declarations,
                                                       std::optional<WordHtmlColor::Color> background = {},
                                                       bool roles = false);
std::optional<WordHtmlColor::Color> DeclaredBackground(std::string_view declarations);
Role RoleOfProperty(std::string_view name);
// The quoted class and style values of a tag body (after its name), as AppendTag reads attributes.
struct ClassAndStyle {
  std::optional<std::string_view> Class;
  std::string_view Style;
};
ClassAndStyle ClassAndStyleOf(std::string_view body, std::size_t from);

struct TagInfo {
  std::string_view name;
  bool self_closing = false;
};

// Copies one start tag (html[lt..gt]) with its colours rewritten; opens a shape scope for a shape or text box.
// The element's own background in the dark scheme, for the text inside it; `background` is the one around it.
TagInfo AppendTag(std::string& out, std::string_view tag, int depth, std::vector<ShapeScope>& scopes,
                  std::optional<WordHtmlColor::Color> background, std::optional<WordHtmlColor::Color>& own_background) {
  // The tag includes its "<" and ">". The name returned in TagInfo is a view into it and lives no
  // longer than the input.
  const std::string_view body = tag.substr(1, tag.size() - 2);
  const std::size_t m = body.size();
  std::size_t j = 0;
  while (j < m && !IsHtmlSpace(body[j]) && body[j] != '/') ++j;
  TagInfo info{body.substr(0, j), false};
  out += '<';
  out.append(body.substr(0, j));
  // Colours get their roles outside drawings; the class of this element may still open a scope.
  const ClassAndStyle attributes = scopes.empty() ? ClassAndStyleOf(body, j) : ClassAndStyle{};
  // Inside an open scope, and on the element that opens one, colours get no role and simply
  // mirror.
  const bool roles = scopes.empty() && !(attributes.Class && HasShapeToken(*attributes.Class));
  if (roles) {
    if (const std::optional<WordHtmlColor::Color> light = DeclaredBackground(attributes.Style)) {
      // The background has to be known before the attributes are copied: in
      // "color:red;background:#000" the text colour comes first, yet must read on the background
      // behind it.
      own_background = DarkFor(*light, Role::Fill, std::nullopt);
    }
  }
  const std::optional<WordHtmlColor::Color> around = own_background ? own_background : background;

  std::optional<WordHtmlColor::Color> fill;
  std::optional<WordHtmlColor::Color> style_background;
  bool opens_scope = false;
  std::size_t insert_at = 0;
  while (j < m) {
    const char c = body[j];
    if (IsHtmlSpace(c) || c == '/') {
      if (c == '/') info.self_closing = true;
      out += c;
      ++j;
      continue;
    }
    std::size_t k = j;
    while (k < m && body[k] != '=' && !IsHtmlSpace(body[k]) && body[k] != '/') ++k;
    const std::string_view attribute = body.substr(j, k - j);
    out.append(attribute);
    // An attribute after a slash cancels it, so just a slash behind the last attribute marks the
    // tag as self-closing. A slash at the end of an unquoted value is part of that value.
    info.self_closing = false;
    j = k;
    std::size_t p = j;
    while (p < m && IsHtmlSpace(body[p])) ++p;
    if (p >= m || body[p] != '=') continue;  // no value; the white space is copied by the loop
    out.append(body.substr(j, p + 1 - j));
    j = p + 1;
    while (j < m && IsHtmlSpace(body[j])) out += body[j++];
    char quote = 0;
    std::size_t value_start = j, value_end;
    if (j < m && (body[j] == '"' || body[j] == '\'')) {
      quote = body[j];
      value_start = j + 1;
      value_end = std::min(body.find(quote, value_start), m);
      out += quote;
    } else {
      value_end = j;
      while (value_end < m && !IsHtmlSpace(body[value_end])) ++value_end;
    }
    const std::string_view value = body.substr(value_start, value_end - value_start);
    const std::string_view name = attribute;
    if (EqualsIgnoringCase(name, "style")) {
      // Copies the value with its colours replaced and reports the light background, which may
      // become the fill of a scope opened by this element.
      const std::optional<WordHtmlColor::Color> declared = AppendDeclarations(out, value, around, roles);
      if (!style_background) style_background = declared;
    } else if (InIgnoringCase(kColorAttributes, name)) {
      ColorContext context;
      if (roles && EqualsIgnoringCase(name, "color")) context = {Role::Text, around};
      if (roles && EqualsIgnoringCase(name, "bgcolor")) context = {Role::Fill, std::nullopt};
      const std::optional<WordHtmlColor::Color> first = AppendValue(out, value, context);
      if (EqualsIgnoringCase(name, "fill") && !fill) fill = first;
    } else {
      out.append(value);
      // Only a quoted class can open a scope, because the class name added later brings a space,
      // which would end an unquoted value.
      if (quote && !opens_scope && EqualsIgnoringCase(name, "class") && HasShapeToken(value)) {
        opens_scope = true;
        insert_at = out.size();
      }
    }
    if (quote && value_end < m) {
      out += quote;
      j = value_end + 1;
    } else {
      j = value_end;
    }
  }
  out += '>';

  if (fill) {
    // A shape's painted path gives its fill to the enclosing shapes that have none yet.
    for (ShapeScope& scope : scopes) {
      if (!scope.HasFill) {
        scope.HasFill = true;
        scope.Fill = *fill;
      }
    }
  }
  if (opens_scope) {
    // The caller raises its depth to this value once the tag is done; for a void or self-closing
    // element it does not, and closes the scope at once.
    ShapeScope scope{depth + 1, insert_at, false, {}};
    // A background in the style goes before a fill attribute. With neither, the scope waits for a
    // fill from the elements inside it.
    if (const auto& f = style_background ? style_background : fill) {
      scope.HasFill = true;
      scope.Fill = *f;
    }
    scopes.push_back(scope);
  }
  return info;
}

// Appends the pair of a text that parses as a colour and returns true; appends nothing for any other text.
bool AppendCss(std::string& out, std::string_view text, ColorContext context = {}) {
  const std::optional<WordHtmlColor::Color> color = WordHtmlColor::TryParse(text);
  if (!color) return false;
  const std::string_view trimmed = TrimWhite(text);
  out += "light-dark(";
  // The light member keeps its spelling where that is valid CSS: "#ABC" is copied, "ABC" gets its
  // "#", and a name such as "Red" is written as #ff0000.
  if (!trimmed.empty() && trimmed[0] == '#') {
    out.append(trimmed);
  } else if (WordHtmlColor::IsHexDigits(trimmed)) {
    out += '#';
    out.append(trimmed);
  } else {
    out += WordHtmlColor::Hex(*color);
  }
  out += ',';
  out += WordHtmlColor::Hex(DarkFor(*color, context.role, context.background));
  out += ')';
  return true;
}

std::optional<WordHtmlColor::Color> AppendValue(std::string& out, std::string_view v, ColorContext context) {
  std::optional<WordHtmlColor::Color> first;
  // Text is copied lazily: flush writes what precedes a colour, the pair is written, and copied
  // then jumps behind the original colour. Unchanged stretches thus pass through byte for byte.
  std::size_t copied = 0;  // v[copied..] is not in out yet
  auto flush = [&](std::size_t to) {
    out.append(v.substr(copied, to - copied));
    copied = to;
  };
  const std::size_t n = v.size();
  std::size_t i = 0;
  while (i < n) {
    const char c = v[i];
    if (c == '"' || c == '\'') {
      const std::size_t close = v.find(c, i + 1);
      // As at the other breaks for an unclosed construct, the rest of the value is then copied
      // unchanged by the last flush.
      if (close == std::string_view::npos) break;
      i = close + 1;
      continue;
    }
    // An address is passed over whole, since a fragment such as url(#abc) would otherwise read as
    // a colour. A quoted address may itself contain ")", so its end is sought behind the closing
    // quote.
    if (StartsWithIgnoringCase(v, i, "url(")) {
      std::size_t j = i + 4;
      while (j < n && IsHtmlSpace(v[j])) ++j;
      std::size_t close;
      if (j < n && (v[j] == '"' || v[j] == '\'')) {
        const std::size_t quote_end = v.find(v[j], j + 1);
        close = quote_end == std::string_view::npos ? quote_end : v.find(')', quote_end + 1);
      } else {
        close = v.find(')', i + 4);
      }
      if (close == std::string_view::npos) break;
      i = close + 1;
      continue;
    }
    if (StartsWithIgnoringCase(v, i, "light-dark(")) {
      // "light-dark" has 10 letters, so i + 10 is the parenthesis and i + 11 the start of the
      // members. Passing over the pair also keeps a second run from nesting pairs.
      const std::size_t close = MatchingParen(v, i + 10);
      if (close == std::string_view::npos) break;
      // A pair whose dark member is the plain mirror of its light one (as renderers write them) gets the dark
      // form of its role; any other pair is kept as written.
      if (context.role != Role::Other) {
        const std::string_view inside = v.substr(i + 11, close - i - 11);
        const std::size_t comma = inside.find(',');
        const std::optional<WordHtmlColor::Color> light =
            comma == std::string_view::npos ? std::nullopt : WordHtmlColor::TryParse(inside.substr(0, comma));
        const std::optional<WordHtmlColor::Color> dark =
            light ? WordHtmlColor::TryParse(inside.substr(comma + 1)) : std::nullopt;
        // Both members must be hex or named colours to get here, since TryParse reads no
        // functions.
        if (dark && *dark == WordHtmlColor::DarkVariant(*light)) {
          const WordHtmlColor::Color role_dark = DarkFor(*light, context.role, context.background);
          if (role_dark != *dark) {
            flush(i);
            out += "light-dark(";
            out.append(TrimWhite(inside.substr(0, comma)));
            out += ',';
            out += WordHtmlColor::Hex(role_dark);
            out += ')';
            copied = close + 1;
            if (!first) first = *light;
          }
        }
      }
      i = close + 1;
      continue;
    }
    // Without a boundary in front, the end of a longer identifier could pass for a function name.
    const bool word_start = i == 0 || !IsWordChar(v[i - 1]);
    if (word_start && (Lower(c) == 'r' || Lower(c) == 'h')) {
      std::size_t name_length = 0;
      for (std::string_view f : {"rgba(", "rgb(", "hsla(", "hsl("}) {
        if (StartsWithIgnoringCase(v, i, f)) {
          name_length = f.size() - 1;
          break;
        }
      }
      if (name_length > 0) {
        const std::size_t open = i + name_length;
        const std::size_t close = MatchingParen(v, open);
        if (close == std::string_view::npos) break;
        const std::optional<WordHtmlColor::FunctionColor> parsed =
            WordHtmlColor::TryParseFunction(v.substr(i, name_length), v.substr(open + 1, close - open - 1));
        // A function that cannot be read is copied as written and passed over to its closing
        // parenthesis, so words among its arguments are not taken for colours.
        if (parsed) {
          flush(i);
          const WordHtmlColor::Color dark = DarkFor(parsed->Channels, context.role, context.background);
          out += "light-dark(";
          out.append(v.substr(i, close + 1 - i));
          out += ',';
          // The light member keeps its own alpha as written; the dark one repeats it, so both
          // themes have the same transparency.
          if (parsed->Alpha) {
            out += "rgba(" + std::to_string(dark.Red) + "," + std::to_string(dark.Green) + "," +
                   std::to_string(dark.Blue) + "," + *parsed->Alpha + ")";
          } else {
            out += WordHtmlColor::Hex(dark);
          }
          out += ')';
          copied = close + 1;
          if (!first) first = parsed->Channels;
        }
        i = close + 1;
        continue;
      }
    }
    if (c == '#') {
      std::size_t k = i + 1;
      while (k < n && IsHexDigit(v[k])) ++k;
      const std::size_t digits = k - i - 1;
      // The test for "&" keeps character references intact: the "#160" of "&#160;" has three
      // digits and would otherwise become a colour. Hex runs of other lengths, such as those with
      // alpha digits, are left as they are.
      if ((i == 0 || v[i - 1] != '&') && (digits == 3 || digits == 6) && (k == n || !IsWordChar(v[k]))) {
        flush(i);
        const std::string_view text = v.substr(i, k - i);
        AppendCss(out, text, context);
        copied = k;
        if (!first) first = WordHtmlColor::TryParse(text);
        i = k;
      } else {
        ++i;
      }
      continue;
    }
    if (IsWordChar(c)) {
      std::size_t k = i;
      while (k < n && IsWordChar(v[k])) ++k;
      const std::string_view word = v.substr(i, k - i);
      // After a "#" or "&" that started no colour, the word behind it is reached here and must not
      // be looked up by itself.
      const bool starts_clear = i == 0 || (!IsWordChar(v[i - 1]) && v[i - 1] != '#' && v[i - 1] != '&');
      // No colour name is longer than seven letters.
      if (starts_clear && k - i <= 7 && std::all_of(word.begin(), word.end(), IsAsciiLetter) &&
          !std::all_of(word.begin(), word.end(), IsHexDigit)) {
        // Only names are sought here. A bare "fff" stays as it is, since within a value it is the
        // "#" that marks hex digits as a colour.
        for (const NamedColor& named : kNamedColors) {
          if (EqualsIgnoringCase(word, named.name)) {
            flush(i);
            AppendCss(out, word, context);
            copied = k;
            if (!first) first = WordHtmlColor::TryParse(word);
            break;
          }
        }
      }
      i = k;
      continue;
    }
    ++i;
  }
  // Writes the remaining text, whether the scan reached the end or broke off early.
  flush(n);
  return first;
}

std::optional<WordHtmlColor::Color> AppendDeclarations(std::string& out, std::string_view declarations,
                                                       std::optional<WordHtmlColor::Color> around, bool roles) {
  std::optional<WordHtmlColor::Color> background;
  const std::size_t n = declarations.size();
  std::size_t start = 0;
  char quote = 0;
  int parens = 0;
  // Runs one step past the end, so that the last declaration is handled without a ";" behind it.
  for (std::size_t i = 0; i <= n; ++i) {
    if (i < n) {
      const char c = declarations[i];
      if (quote) {
        if (c == quote) quote = 0;
        continue;
      }
      if (c == '"' || c == '\'') {
        quote = c;
        continue;
      }
      if (c == '(') ++parens;
      if (c == ')' && parens > 0) --parens;
      // A ";" inside parentheses separates nothing, as in url(data:image/png;base64,...).
      if (c != ';' || parens > 0) continue;
    }
    const std::string_view declaration = declarations.substr(start, i - start);
    // Separators are written before each declaration but the first. For "color:red;" the empty
    // declaration after the ";" brings that ";" back, so the list keeps its form.
    if (start > 0) out += ';';
    const std::size_t colon = declaration.find(':');
    const std::string_view name =
        colon == std::string_view::npos ? std::string_view() : declaration.substr(0, colon);
    if (colon != std::string_view::npos && !TrimWhite(name).empty() && WordHtmlColor::IsColorProperty(name)) {
      out.append(declaration.substr(0, colon + 1));
      ColorContext context;
      // Without roles the context stays at Other, and the colours just mirror.
      if (roles) context = {RoleOfProperty(name), around};
      const std::optional<WordHtmlColor::Color> first = AppendValue(out, declaration.substr(colon + 1), context);
      if (!background && first) {
        const std::string_view trimmed = TrimWhite(name);
        // Records the light colour, not the dark one: callers derive a fill or a dark background
        // from it themselves.
        if (EqualsIgnoringCase(trimmed, "background") || EqualsIgnoringCase(trimmed, "background-color")) {
          background = first;
        }
      }
    } else {
      out.append(declaration);
    }
    start = i + 1;
  }
  return background;
}

// The property background-image falls under Other, so the colours of its gradients mirror, as do
// those of borders, shadows and strokes.
Role RoleOfProperty(std::string_view name) {
  const std::string_view n = TrimWhite(name);
  if (EqualsIgnoringCase(n, "color") || EqualsIgnoringCase(n, "-webkit-text-fill-color")) return Role::Text;
  if (EqualsIgnoringCase(n, "background") || EqualsIgnoringCase(n, "background-color")) return Role::Fill;
  return Role::Other;
}

// The light colour of the first background declaration of a declaration list: a colour, or a pair's light member.
std::optional<WordHtmlColor::Color> DeclaredBackground(std::string_view declarations) {
  for (std::size_t at = FindIgnoringCase(declarations, 0, "background"); at != std::string_view::npos;
       at = FindIgnoringCase(declarations, at + 10, "background")) {
    // A match must start a name, so the end of a custom property such as "--page-background" is
    // passed over. Continuing at + 10 skips the word just found.
    if (at > 0 && declarations[at - 1] != ';' && !IsHtmlSpace(declarations[at - 1])) continue;
    const std::size_t colon = declarations.find(':', at);
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view name = TrimWhite(declarations.substr(at, colon - at));
    // The name runs up to the colon, so "background-image" is rejected here and the search goes on
    // behind it.
    if (!EqualsIgnoringCase(name, "background") && !EqualsIgnoringCase(name, "background-color")) continue;
    std::string_view value = declarations.substr(colon + 1);
    if (const std::size_t pair = FindIgnoringCase(value, 0, "light-dark("); pair != std::string_view::npos) {
      const std::size_t comma = value.find(',', pair);
      if (comma != std::string_view::npos) return WordHtmlColor::TryParse(value.substr(pair + 11, comma - pair - 11));
    }
    // A plain value up to its declaration's end (a ";" outside parentheses and quotes).
    int parens = 0;
    char quote = 0;
    std::size_t end = 0;
    for (; end < value.size(); ++end) {
      const char c = value[end];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '(') {
        ++parens;
      } else if (c == ')' && parens > 0) {
        --parens;
      } else if (c == ';' && parens == 0) {
        break;
      }
    }
    // The rewritten text is thrown away; what counts is the first colour, found by the scanner
    // that later rewrites the value. For "url(x.png) #eee" that is #eee.
    std::string scratch;
    return AppendValue(scratch, value.substr(0, end));
  }
  return std::nullopt;
}

// Reads ahead over the attributes before AppendTag copies them. Its rules for names, white space
// and quotes must stay in step with AppendTag, or the roles would be chosen from other values than
// those written.
ClassAndStyle ClassAndStyleOf(std::string_view body, std::size_t from) {
  ClassAndStyle found;
  const std::size_t m = body.size();
  std::size_t j = from;
  while (j < m) {
    if (IsHtmlSpace(body[j]) || body[j] == '/') {
      ++j;
      continue;
    }
    std::size_t k = j;
    while (k < m && body[k] != '=' && !IsHtmlSpace(body[k]) && body[k] != '/') ++k;
    const std::string_view name = body.substr(j, k - j);
    std::size_t p = k;
    while (p < m && IsHtmlSpace(body[p])) ++p;
    if (p >= m || body[p] != '=') {
      j = k;
      continue;
    }
    ++p;
    while (p < m && IsHtmlSpace(body[p])) ++p;
    std::size_t value_start = p, value_end;
    bool quoted = false;
    if (p < m && (body[p] == '"' || body[p] == '\'')) {
      quoted = true;
      value_start = p + 1;
      value_end = std::min(body.find(body[p], value_start), m);
      // Without a closing quote this is one past the end of the body, and the loop simply stops.
      j = value_end + 1;
    } else {
      value_end = p;
      while (value_end < m && !IsHtmlSpace(body[value_end])) ++value_end;
      j = value_end;
    }
    const std::string_view value = body.substr(value_start, value_end - value_start);
    if (EqualsIgnoringCase(name, "style") && found.Style.empty()) found.Style = value;
    // Unquoted classes are ignored because AppendTag opens no scope for them.
    if (quoted && EqualsIgnoringCase(name, "class") && !found.Class) found.Class = value;
  }
  return found;
}

}  // namespace

std::optional<WordHtmlColor::Color> WordHtmlColor::TryParse(std::string_view text) {
  // Lower case serves both the name table and the digit conversion below, which counts letters
  // from 'a'.
  std::string t = LowerAscii(TrimWhite(text));
  std::string_view digits = t;
  for (const NamedColor& named : kNamedColors) {
    if (t == named.name) {
      digits = named.hex;
      break;
    }
  }
  // The "#" is optional, so "abc" and "#abc" give the same colour.
  if (!digits.empty() && digits[0] == '#') digits.remove_prefix(1);
  if (!IsHexDigits(digits)) return std::nullopt;
  auto hex = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  // A single digit stands for itself doubled, and 17 times it does that: 8 gives 136, which is
  // 0x88, and f gives 255.
  if (digits.size() == 3) {
    return Color{static_cast<std::uint8_t>(hex(digits[0]) * 17), static_cast<std::uint8_t>(hex(digits[1]) * 17),
                 static_cast<std::uint8_t>(hex(digits[2]) * 17)};
  }
  return Color{static_cast<std::uint8_t>(hex(digits[0]) * 16 + hex(digits[1])),
               static_cast<std::uint8_t>(hex(digits[2]) * 16 + hex(digits[3])),
               static_cast<std::uint8_t>(hex(digits[4]) * 16 + hex(digits[5]))};
}

bool WordHtmlColor::IsHexDigits(std::string_view text) {
  return (text.size() == 3 || text.size() == 6) && std::all_of(text.begin(), text.end(), IsHexDigit);
}

std::string WordHtmlColor::Hex(Color color) {
  static constexpr char kDigits[] = "0123456789abcdef";
  const std::uint8_t channels[3] = {color.Red, color.Green, color.Blue};
  // Filled with "#" so that the first character is already right; the loop overwrites the other
  // six.
  std::string text(7, '#');
  for (int i = 0; i < 3; ++i) {
    text[static_cast<std::size_t>(1 + 2 * i)] = kDigits[channels[i] >> 4];
    text[static_cast<std::size_t>(2 + 2 * i)] = kDigits[channels[i] & 15];
  }
  return text;
}

// Here the text as a whole must be a hex or named colour. Anything else, a function or a gradient
// included, comes back through Sanitize without a pair.
std::string WordHtmlColor::Css(std::string_view text) {
  std::string out;
  if (!AppendCss(out, text)) return Sanitize(text);
  return out;
}

WordHtmlColor::Color WordHtmlColor::DarkVariant(Color color) {
  // A document uses few colours; a small per-thread cache spares the colour-space arithmetic for repeats.
  struct Entry {
    // Packed colours are never negative, so -1 marks an empty entry.
    std::int32_t key = -1;
    Color dark;
  };
  thread_local Entry cache[64];
  const std::int32_t key = (color.Red << 16) | (color.Green << 8) | color.Blue;
  // Folds the upper bits into the 64 slots. A collision costs a recomputation, not a wrong colour,
  // as the whole key is compared.
  Entry& entry = cache[(key ^ (key >> 7) ^ (key >> 15)) & 63];
  if (entry.key == key) return entry.dark;
  Lab lab = ToLab(color);
  // White (100) becomes 10 and not black, mid lightness 55 stays where it is, and everything up to
  // 10 ends at 100. The a and b values are kept, so the hue survives as far as the gamut allows.
  lab.L = std::min(100.0, 110 - lab.L);
  entry = {key, FromLab(lab)};
  return entry.dark;
}

double WordHtmlColor::RelativeLuminance(Color c) {
  return 0.2126 * ToLinear(c.Red / 255.0) + 0.7152 * ToLinear(c.Green / 255.0) + 0.0722 * ToLinear(c.Blue / 255.0);
}

bool WordHtmlColor::PrefersDarkText(Color fill) {
  // Weighs black against the light grey text on the dark form of the fill. A black fill turns
  // white: 21 for black against about 1.5, so true. A white fill turns into the dark page: about
  // 1.2 against 11.6, so false.
  const double lf = RelativeLuminance(DarkVariant(fill));
  static const double lt = RelativeLuminance(Color{212, 212, 212});  // the dark page's text colour
  return (lf + 0.05) / 0.05 > (std::max(lf, lt) + 0.05) / (std::min(lf, lt) + 0.05);
}

bool WordHtmlColor::IsColorProperty(std::string_view name) {
  const std::string_view n = TrimWhite(name);
  // The prefixes take in names such as border-top-color. They also admit border-radius, whose
  // lengths contain no colour and are copied unchanged.
  return InIgnoringCase(kColorProperties, n) || StartsWithIgnoringCase(n, 0, "border") ||
         StartsWithIgnoringCase(n, 0, "outline") || StartsWithIgnoringCase(n, 0, "column-rule");
}

std::optional<WordHtmlColor::FunctionColor> WordHtmlColor::TryParseFunction(std::string_view name,
                                                                            std::string_view arguments) {
  // Brings the comma and the space syntax to one form: "0,0,0,.5" and "0 0 0/.5" both end as four
  // pieces, with the lone slash skipped.
  std::string spaced;
  spaced.reserve(arguments.size() + 8);
  for (const char c : arguments) {
    if (c == '/') {
      spaced += " / ";
    } else {
      spaced += c == ',' ? ' ' : c;
    }
  }
  std::vector<std::string_view> pieces;
  const std::string_view all = spaced;
  for (std::size_t i = 0; i < all.size();) {
    const std::size_t end = std::min(all.find(' ', i), all.size());
    const std::string_view piece = all.substr(i, end - i);
    if (!piece.empty() && piece != "/") {
      // A fifth piece means that this is no plain colour function, and the caller then leaves the
      // text alone.
      if (pieces.size() == 4) return std::nullopt;
      pieces.push_back(piece);
    }
    i = end + 1;
  }
  if (pieces.size() < 3) return std::nullopt;

  FunctionColor result;
  if (pieces.size() == 4) {
    const std::optional<double> alpha = ParseNumberOrPercent(pieces[3], 1);
    if (!alpha) return std::nullopt;
    result.Alpha = WordNumberText::Fixed(std::clamp(*alpha, 0.0, 1.0), 3);
  }
  if (StartsWithIgnoringCase(name, 0, "hsl")) {
    std::string_view hue_text = pieces[0];
    // Degrees may be written with or without their unit; a hue in another unit fails in
    // ParseNumber.
    if (hue_text.size() >= 3 && StartsWithIgnoringCase(hue_text, hue_text.size() - 3, "deg")) {
      hue_text.remove_suffix(3);
    }
    const std::optional<double> hue = ParseNumber(hue_text);
    if (!hue) return std::nullopt;
    auto fraction = [](std::string_view piece) -> std::optional<double> {
      if (piece.empty() || piece.back() != '%') return std::nullopt;
      const auto v = ParseNumber(piece.substr(0, piece.size() - 1));
      if (!v) return std::nullopt;
      return std::clamp(*v / 100, 0.0, 1.0);
    };
    const std::optional<double> s = fraction(pieces[1]);
    const std::optional<double> l = fraction(pieces[2]);
    if (!s || !l) return std::nullopt;
    // The second fmod handles negative hues: -30 gives 330, while 390 gives 30.
    const double h = std::fmod(std::fmod(*hue, 360) + 360, 360);
    const double a = *s * std::min(*l, 1 - *l);
    // The offsets 0, 8 and 4 give red, green and blue. For a hue of 120 at 100% and 50%, a is 0.5
    // and h / 30 is 4: k becomes 4, 0 and 8, and f yields 0, 1 and 0, pure green.
    auto f = [&](double n) {
      const double k = std::fmod(n + h / 30, 12);
      return *l - a * std::max(-1.0, std::min({k - 3, 9 - k, 1.0}));
    };
    result.Channels = {Channel(255 * f(0)), Channel(255 * f(8)), Channel(255 * f(4))};
    return result;
  }
  std::uint8_t channels[3];
  for (int i = 0; i < 3; ++i) {
    // Each channel may be a number or a percentage of 255; values out of range are clamped by
    // Channel.
    const std::optional<double> v = ParseNumberOrPercent(pieces[static_cast<std::size_t>(i)], 255);
    if (!v) return std::nullopt;
    channels[i] = Channel(*v);
  }
  result.Channels = {channels[0], channels[1], channels[2]};
  return result;
}

WordHtmlColor::Rewritten WordHtmlColor::ThemeAwareValue(std::string_view value) {
  Rewritten result;
  // No context is passed, so colours get their plain mirror. Such pairs can be recognised by
  // ThemeAwareMarkup later, once it knows what they sit on.
  result.FirstColor = AppendValue(result.Text, value);
  return result;
}

WordHtmlColor::Rewritten WordHtmlColor::ThemeAwareDeclarations(std::string_view declarations) {
  Rewritten result;
  result.FirstColor = AppendDeclarations(result.Text, declarations);
  return result;
}

std::string WordHtmlColor::ThemeAwareStyleSheet(std::string_view css) {
  std::string out;
  out.reserve(css.size() + css.size() / 8);
  std::size_t pos = 0;
  for (;;) {
    const std::size_t open = css.find('{', pos);
    if (open == std::string_view::npos) break;
    const std::size_t close = css.find('}', open + 1);
    const std::size_t next_open = css.find('{', open + 1);
    out.append(css.substr(pos, open + 1 - pos));
    // A "}" before the next "{" marks an innermost block, which holds declarations. In "@media
    // print { p { color:red } }" the first "{" is followed by another "{", so it is only copied
    // and the scan goes on inside.
    if (close != std::string_view::npos && close < next_open) {
      // With no background given, text colours are measured against the dark page.
      AppendDeclarations(out, css.substr(open + 1, close - open - 1), std::nullopt, true);
      // The "}" itself is copied together with the text that follows it.
      pos = close;
    } else {
      pos = open + 1;  // a grouping rule: go on inside it
    }
  }
  out.append(css.substr(pos));
  return out;
}

std::string WordHtmlColor::ThemeAwareMarkup(std::string_view html) {
  if (html.find('<') == std::string_view::npos) return std::string(html);
  const std::size_t n = html.size();
  std::string out;
  out.reserve(n + n / 8);
  // Counts the open elements without checking that end tags match; stray end tags can take it
  // below 0.
  int depth = 0;
  std::vector<ShapeScope> scopes;
  // The dark backgrounds of the open elements that set one, with their depths: the text inside reads on them.
  std::vector<std::pair<int, WordHtmlColor::Color>> backgrounds;
  std::size_t i = 0;
  while (i < n) {
    const std::size_t lt = html.find('<', i);
    if (lt == std::string_view::npos) {
      out.append(html.substr(i));
      break;
    }
    out.append(html.substr(i, lt - i));
    // Comments are copied whole, so that tags inside them neither change the depth nor get
    // recoloured.
    if (html.compare(lt, 4, "<!--") == 0) {
      const std::size_t end = html.find("-->", lt + 4);
      const std::size_t stop = end == std::string_view::npos ? n : end + 3;
      out.append(html.substr(lt, stop - lt));
      i = stop;
      continue;
    }
    const std::size_t gt = TagEnd(html, lt);
    if (gt == std::string_view::npos) {
      out.append(html.substr(lt));
      break;
    }
    const std::string_view tag = html.substr(lt, gt + 1 - lt);
    i = gt + 1;
    if (tag[1] == '!' || tag[1] == '?') {
      out.append(tag);
      continue;
    }
    if (tag[1] == '/') {
      out.append(tag);
      --depth;
      // The depth has already been lowered: an element opened at depth 1 leaves 0 here, and its
      // scope and background, stored with 1, end with it.
      CloseScopesDeeperThan(out, scopes, depth);
      while (!backgrounds.empty() && backgrounds.back().first > depth) backgrounds.pop_back();
      continue;
    }
    std::optional<WordHtmlColor::Color> own_background;
    const TagInfo info = AppendTag(out, tag, depth, scopes,
                                   backgrounds.empty() ? std::nullopt : std::optional(backgrounds.back().second),
                                   own_background);
    // Such an element has no content, so a scope it opened ends right away and its background is
    // not remembered.
    if (info.self_closing || InIgnoringCase(kVoidElements, info.name)) {
      CloseScopesDeeperThan(out, scopes, depth);
      continue;
    }
    ++depth;
    // Stored after the depth was raised, so that it ends with this element's end tag and not with
    // that of a child.
    if (own_background) backgrounds.emplace_back(depth, *own_background);
    const bool style = EqualsIgnoringCase(info.name, "style");
    if (style || EqualsIgnoringCase(info.name, "script")) {
      // Style and script contents are not markup, and a "<" in them must not be read as a tag. The
      // walk resumes at the end tag, which lowers the depth as usual; without one, the content
      // runs to the end of the text.
      const std::size_t end = std::min(FindIgnoringCase(html, i, style ? "</style" : "</script"), n);
      const std::string_view content = html.substr(i, end - i);
      if (style) {
        out += ThemeAwareStyleSheet(content);
      } else {
        out.append(content);
      }
      i = end;
    }
  }
  // The lowest integer closes the scopes of elements left open, even if stray end tags have made
  // depths negative.
  CloseScopesDeeperThan(out, scopes, std::numeric_limits<int>::min());
  return out;
}

}  // namespace orv::viewer

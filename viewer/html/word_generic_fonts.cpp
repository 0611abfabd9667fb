/*
 * Sorts fonts into a few generic kinds from their name, their Windows family and pitch, or their
 * PANOSE bytes, and turns a kind into its CSS keyword. Add and both name lookups pass names
 * through LowerTrimmed, so recorded keys and queries always have the same form. Of asks the
 * built-in table first and turns to the entries recorded by Add for names the table does not list.
 */
#include "viewer/html/word_generic_fonts.h"

#include <algorithm>
#include <array>
#include <utility>

namespace orv::viewer {

namespace {

// Trims spaces but not other white space, and folds ASCII letters only, so the bytes of a UTF-8
// name pass unchanged: "  Courier New " becomes "courier new". A name of spaces alone gives an
// empty key, which Add does not record.
std::string LowerTrimmed(std::string_view name) {
  const std::size_t first = name.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  name = name.substr(first, name.find_last_not_of(' ') - first + 1);
  std::string lower(name);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

using G = WordGenericFont;

// Sorted by name for the binary search.
constexpr std::array<std::pair<std::string_view, WordGenericFont>, 84> kCommon = {{
    {"aharoni", G::SansSerif},
    {"andale mono", G::Monospace},
    {"aptos", G::SansSerif},
    {"arial", G::SansSerif},
    {"arial black", G::SansSerif},
    {"arial narrow", G::SansSerif},
    {"arial unicode ms", G::SansSerif},
    {"book antiqua", G::Serif},
    {"bookman old style", G::Serif},
    {"brush script mt", G::Cursive},
    {"calibri", G::SansSerif},
    {"calibri light", G::SansSerif},
    {"cambria", G::Serif},
    {"candara", G::SansSerif},
    {"cascadia code", G::Monospace},
    {"century", G::Serif},
    {"century gothic", G::SansSerif},
    {"century schoolbook", G::Serif},
    {"comic sans ms", G::Cursive},
    {"consolas", G::Monospace},
    {"constantia", G::Serif},
    {"corbel", G::SansSerif},
    {"courier", G::Monospace},
    {"courier new", G::Monospace},
    {"david", G::Serif},
    {"david libre", G::Serif},
    {"dejavu sans", G::SansSerif},
    {"dejavu sans mono", G::Monospace},
    {"dejavu serif", G::Serif},
    {"frank ruehl", G::Serif},
    {"franklin gothic book", G::SansSerif},
    {"franklin gothic medium", G::SansSerif},
    {"frankruehl", G::Serif},
    {"freemono", G::Monospace},
    {"freesans", G::SansSerif},
    {"freeserif", G::Serif},
    {"garamond", G::Serif},
    {"georgia", G::Serif},
    {"gill sans mt", G::SansSerif},
    {"gisha", G::SansSerif},
    {"guttman yad-brush", G::Cursive},
    {"helvetica", G::SansSerif},
    {"impact", G::SansSerif},
    {"levenim mt", G::SansSerif},
    {"liberation mono", G::Monospace},
    {"liberation sans", G::SansSerif},
    {"liberation serif", G::Serif},
    {"lucida console", G::Monospace},
    {"lucida handwriting", G::Cursive},
    {"lucida sans", G::SansSerif},
    {"lucida sans unicode", G::SansSerif},
    {"marlett", G::Symbol},
    {"miriam", G::SansSerif},
    {"miriam fixed", G::Monospace},
    {"miriam libre", G::SansSerif},
    {"monaco", G::Monospace},
    {"ms gothic", G::SansSerif},
    {"ms mincho", G::Serif},
    {"ms sans serif", G::SansSerif},
    {"ms serif", G::Serif},
    {"mt extra", G::Symbol},
    {"narkisim", G::SansSerif},
    {"noto mono", G::Monospace},
    {"noto sans", G::SansSerif},
    {"noto sans hebrew", G::SansSerif},
    {"noto serif", G::Serif},
    {"noto serif hebrew", G::Serif},
    {"palatino linotype", G::Serif},
    {"rod", G::Monospace},
    {"segoe print", G::Cursive},
    {"segoe script", G::Cursive},
    {"segoe ui", G::SansSerif},
    {"simsun", G::Serif},
    {"symbol", G::Symbol},
    {"tahoma", G::SansSerif},
    {"times", G::Serif},
    {"times new roman", G::Serif},
    {"trebuchet ms", G::SansSerif},
    {"verdana", G::SansSerif},
    {"webdings", G::Symbol},
    {"wingdings", G::Symbol},
    {"wingdings 2", G::Symbol},
    {"wingdings 3", G::Symbol},
    {"zapf dingbats", G::Symbol},
}};

// An entry out of order would make the binary search miss names, so it stops the build instead. An
// array size larger than the list also fails here, because the unfilled entries have empty names
// that sort first. Lower case is not checked: a capital letter in the table could never match a
// key.
static_assert(std::ranges::is_sorted(kCommon, {}, &std::pair<std::string_view, WordGenericFont>::first));

}  // namespace

void WordGenericFonts::Add(std::string_view name, WordGenericFont generic) {
  if (generic == WordGenericFont::Unknown) return;
  std::string key = LowerTrimmed(name);
  // try_emplace leaves an existing entry alone, which is what makes the first entry of a name win.
  if (!key.empty()) fonts_.try_emplace(std::move(key), generic);
}

WordGenericFont WordGenericFonts::Of(std::string_view name) const {
  // A common face is what it is whatever a table says: the office suite writes "roman, variable pitch" for every
  // font its machine lacks, Courier New and Calibri among them.
  if (const WordGenericFont common = Common(name); common != WordGenericFont::Unknown) return common;
  if (fonts_.empty()) return WordGenericFont::Unknown;
  const auto it = fonts_.find(LowerTrimmed(name));
  return it != fonts_.end() ? it->second : WordGenericFont::Unknown;
}

WordGenericFont WordGenericFonts::Common(std::string_view name) {
  const std::string key = LowerTrimmed(name);
  // lower_bound gives the first entry not less than the key, which may be the end or another font,
  // hence both tests below.
  const auto it = std::ranges::lower_bound(kCommon, std::string_view(key), {},
                                           &std::pair<std::string_view, WordGenericFont>::first);
  return it != kCommon.end() && it->first == key ? it->second : WordGenericFont::Unknown;
}

// Family 0 and numbers outside 1 to 5 give Unknown, unless the pitch is fixed. Add drops Unknown,
// so such a record does not block a later entry of the same name.
WordGenericFont WordGenericFonts::FromFamilyAndPitch(int family, int pitch) {
  if (pitch == 1) return WordGenericFont::Monospace;
  switch (family) {
    case 1: return WordGenericFont::Serif;
    case 2: return WordGenericFont::SansSerif;
    case 3: return WordGenericFont::Monospace;
    case 4: return WordGenericFont::Cursive;
    case 5: return WordGenericFont::Fantasy;
    default: return WordGenericFont::Unknown;
  }
}

// The proportion must be tested before the serif style: bytes starting 2, 2, 6, 9 give Monospace,
// although style 2 alone would give Serif. Bytes starting 2, 11, 6, 4 give SansSerif, and the
// styles 0 and 1 stay Unknown.
WordGenericFont WordGenericFonts::FromPanose(const std::uint8_t (&panose)[10]) {
  if (panose[0] == 3) return WordGenericFont::Cursive;  // Latin hand written
  if (panose[0] == 5) return WordGenericFont::Symbol;   // Latin symbol
  if (panose[0] != 2) return WordGenericFont::Unknown;  // any, no fit, decorative
  if (panose[3] == 9) return WordGenericFont::Monospace;
  if (panose[1] >= 2 && panose[1] <= 10) return WordGenericFont::Serif;
  if (panose[1] >= 11 && panose[1] <= 15) return WordGenericFont::SansSerif;
  return WordGenericFont::Unknown;
}

// The views point at literals and stay valid for the whole run. An empty result tells the caller
// to write its own fallback list.
std::string_view WordGenericFonts::Css(WordGenericFont generic) {
  switch (generic) {
    case WordGenericFont::Serif: return "serif";
    case WordGenericFont::SansSerif: return "sans-serif";
    case WordGenericFont::Monospace: return "monospace";
    case WordGenericFont::Cursive: return "cursive";
    case WordGenericFont::Fantasy: return "fantasy";
    default: return "";
  }
}

}  // namespace orv::viewer

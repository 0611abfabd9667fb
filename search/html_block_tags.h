#pragma once
// Tag and character tests of the HTML word scanner: which tags break words, when a raised (sup) letter or point
// belongs to the word around it, and how far an entity reaches.
#include <string_view>

namespace orv::search {

class HtmlBlockTags {
 public:
  HtmlBlockTags() = delete;

  // Tag names are compared case-insensitively on ASCII letters; a leading "!" is ignored.
  static bool IsBlockTag(const char16_t* name, int length);
  static bool IsSup(const char16_t* name, int length);
  // Block tags, "sub" and "sup".
  static bool IsWordBreakTag(const char16_t* name, int length);

  // An opening sup at [lt, gt] whose content is Hebrew letters and marks with at least one mark, closed by "</sup>",
  // with a Hebrew letter or mark on both sides: a raised point inside a word.
  static bool IsTransparentSup(std::u16string_view html, int lt, int gt);

  // Where the scan goes on after the "&" at amp: after a ";" that ends an entity name of 1 to 10 characters,
  // else right after the "&".
  static int SkipEntity(std::u16string_view html, int length, int amp);

  static bool IsAttachedMark(char32_t c);
  static bool IsLetterOrMark(char32_t c);
};

}  // namespace orv::search

#pragma once
// What a document's own CSS may keep: declarations that load nothing from outside the page and cannot lay
// themselves over the viewer. A declaration is tested after its CSS escapes are decoded and its comments removed,
// so that "u\72l(" and "ur/**/l(" are seen for what a browser may make of them. Used for style attributes and for
// the scoped style sheets of web archives.
#include <string>
#include <string_view>

namespace orv::viewer {

class MarkupStyleFilter {
 public:
  // The ";"-separated declarations of a style value without those that hold url(, image(, image-set(,
  // expression( or -moz-binding, or set position to fixed or sticky; the rest joined by ";" as written. Blank
  // declarations go too.
  static std::string Declarations(std::string_view declarations);
  // True when CSS text holds one of the functions above (any letter case, escapes decoded, comments and white
  // space removed).
  static bool LoadsContent(std::string_view css);
};

}  // namespace orv::viewer

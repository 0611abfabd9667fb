#pragma once
// Turns the text of one block of a plain-text file (or web archive) into HTML the viewer can insert into its page:
// the block's open-element context is put before it, harmless markup is kept, whatever could run code or load
// content from outside the page is dropped, every kept element is closed, and links are marked up. Comments and
// declarations go; a "<" that starts no tag is written as "&lt;". Every kept attribute value is written decoded
// and encoded again, so the browser sees exactly the value that was tested. Limits count UTF-16 units. Pure
// functions: any thread may call them.
#include <cstdint>
#include <string>
#include <string_view>

namespace orv::viewer {

class MarkupBlockRenderer {
 public:
  static constexpr std::int32_t kMaxTagUnits = 2048;
  static constexpr const char* kImagePlaceholder = "<span class=\"image-placeholder\">[image]</span>";

  // One "text-line" div of direction "auto": the text without trailing blanks rendered, or "<br>" when nothing
  // visible is left.
  static std::string RenderLine(std::string_view context, std::u16string_view text);
  static std::string RenderLine(std::string_view context, std::string_view text);
  // The context's and the text's markup, sanitized and balanced.
  static std::string Render(std::string_view context, std::u16string_view text);
  static std::string Render(std::string_view context, std::string_view text);

  // No "<" and nothing but white space (an empty text counts).
  static bool IsVisiblyEmpty(std::string_view html);
  // "&", "<" and ">" as references, in that order.
  static std::string Escape(std::string_view text);
  // The start tag to write for a kept element (name as ParseTag gives it): the tag itself when nothing in it needs
  // a change, else the element with its kept attributes.
  static std::string Sanitize(std::string_view tag, std::string_view name);
  // An attribute whose name begins with "on" (any case) after white space, a quote or "/".
  static bool HasEventAttribute(std::string_view tag);
  // A link target that may be followed: relative, or http, https, mailto, ftp, cid, mid, or a data: image that
  // is not SVG (references decoded as in an attribute, white space and controls removed).
  static bool IsSafeValue(std::string_view value);
  // A value an element may load by itself: "#...", cid:, mid: or a data: image that is not SVG.
  static bool IsSafeLoadValue(std::string_view value);
  // zodizar:, duvad:, orvanelapp: or vadararuzu: (any case).
  static bool IsAppLink(std::string_view value);
  // A link to a place in the page ("#...").
  static bool IsInternalHref(std::string_view value);
  // The ">" that ends the tag whose "<" is at start, within 2,048 units, quotes after "=" respected; -1 for none.
  static std::int64_t FindTagEnd(std::u16string_view text, std::size_t start);
  static bool IsAsciiLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
};

}  // namespace orv::viewer

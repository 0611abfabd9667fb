#pragma once
// The HTML text rules every renderer shares: one escaping of text and attribute values, the open-tag writer, and
// the font-name and highlight texts that go into CSS. Pure functions of their inputs.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "viewer/html/word_generic_fonts.h"

namespace orv::viewer {

class WordHtmlText {
 public:
  // "&", "<", ">", '"' and "'" as "&amp;", "&lt;", "&gt;", "&quot;" and "&#39;"; U+00A0-U+00FF and code points
  // above U+FFFF as decimal references; an invalid UTF-8 sequence (an encoded surrogate among them) as U+FFFD.
  // Valid CSS in an attribute renders the same after it.
  static std::string Encode(std::string_view text);
  static void AppendEncoded(std::string& out, std::string_view text);

  // One part of a paragraph cut into blocks (WordDocumentLimits): its opening tag's style gains what keeps the parts
  // reading as one paragraph, after the first part no first-line indent and no space above, before the last no
  // space below. HTML that does not open with a paragraph, heading or paragraph-block tag stays as it is.
  static void JoinParagraphPart(std::string& html, bool after_first, bool before_last);

  // "<" + tag, then class, dir ("rtl" when rightToLeft is true, "ltr" when false) and style attributes, each only
  // when given (style when not empty), then a space and the raw attribute text, then ">". The class and the style
  // are encoded; the raw attribute text is written as the caller built it (the caller encodes its values).
  static void AppendOpenTag(std::string& out, std::string_view tag, std::string_view style,
                            std::optional<std::string_view> cssClass, std::optional<bool> rightToLeft,
                            std::optional<std::string_view> rawAttributes);

  // The name without quotes, "&", ";", "<", ">", backslashes and control characters, for use as
  // "font-family:'" + CssFontName(name) + "'": nothing left in it can end the CSS string.
  static std::string CssFontName(std::string_view name);
  // A font name as the formats write fallbacks into it ("Open Sans;Arial;sans-serif"): each name between ";",
  // trimmed and cleaned by CssFontName, empty ones dropped.
  static std::vector<std::string> FontNames(std::string_view name);
  // The value of a CSS font-family for the font: each of its FontNames quoted, in order and comma-separated, a
  // generic family after the first unquoted ("'Open Sans','Arial',sans-serif"); "''" when no name is left. A list
  // that does not end in a generic family gets the one of its first name that has one (the document's font
  // table, then the common names), none for a symbol font: "'Courier New',monospace".
  static std::string CssFontFamily(std::string_view name, const WordGenericFonts* fonts = nullptr);

  // A CSS colour for a highlight name (any letter case): the eight dark and light-grey names map to hex colours,
  // "none" gives none, any other name of letters only is returned lower-cased; a name with anything but ASCII
  // letters gives none.
  static std::optional<std::string> HighlightCss(std::optional<std::string_view> name);
};

}  // namespace orv::viewer

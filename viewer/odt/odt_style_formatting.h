#pragma once
// The paragraph and text properties of OpenDocument styles as the shared formatting records: a paragraph or
// heading style (with its default style and ancestors) gives WordParagraphFormatting, its text properties the
// paragraph's mark formatting; a text style gives WordRunFormatting over the paragraph's. Every value passes the
// cascade's converters, so only lengths, colours and words reach CSS.
#include <optional>
#include <string_view>

#include "viewer/html/word_paragraph_formatting.h"
#include "viewer/html/word_run_formatting.h"

namespace orv::viewer {

class OdtStyleCascade;
class WordXmlElement;

class OdtStyleFormatting {
 public:
  static WordParagraphFormatting ResolveParagraph(const OdtStyleCascade& cascade,
                                                  std::optional<std::string_view> style_name);
  static WordRunFormatting ResolveSpan(const OdtStyleCascade& cascade, const WordRunFormatting& base,
                                       std::optional<std::string_view> style_name);
  // Whether the last fo:break-before of the paragraph style's chain is "page".
  // The paragraph style's tab stops (the nearest style in its chain that lists them), ascending; ODF measures
  // their positions from the paragraph's indent.
  static WordTabStopList TabStopsOf(const OdtStyleCascade& cascade, std::optional<std::string_view> style_name);
  static bool IsPageBreakBefore(const OdtStyleCascade& cascade, std::optional<std::string_view> style_name);
  // Whether the paragraph style or one of its ancestors (the default style not counted) sets a font size (western
  // or complex), and a font weight.
  struct OwnFont {
    bool Size = false;
    bool Weight = false;
  };
  static OwnFont OwnFontOf(const OdtStyleCascade& cascade, std::optional<std::string_view> style_name);
  // The text properties of one properties element over `run`.
  static void ApplyTextProperties(const OdtStyleCascade& cascade, const WordXmlElement& properties,
                                  WordRunFormatting& run);
};

}  // namespace orv::viewer

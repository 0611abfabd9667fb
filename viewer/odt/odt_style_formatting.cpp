/*
 * Turns the property elements of OpenDocument paragraph and text styles into the shared paragraph
 * and run formatting records. The resolvers walk the styles that the cascade's Chain returns,
 * farthest ancestor first, so a nearer style overwrites what an earlier one set and an absent
 * attribute leaves the inherited value. ApplyTextProperties does this for one text-properties
 * element and serves both the paragraph's mark formatting and spans. ResolveSpan starts from
 * formatting that is already resolved, so the paragraph has to be resolved before its spans. No
 * state is kept between calls.
 */
#include "viewer/odt/odt_style_formatting.h"

#include <algorithm>

#include "viewer/core/word_xml_element.h"
#include "viewer/odt/odt_namespaces.h"
#include "viewer/odt/odt_style_cascade.h"

namespace orv::viewer {
namespace {

using odt_ns::kFo;
using odt_ns::kStyle;

// Any style but "none" counts as a line, so "dotted" and "wave" give the same plain flag as
// "solid".
bool IsLineOn(std::optional<std::string_view> style) { return style && !style->empty() && *style != "none"; }

// The weights are compared as text, so the length check is needed: "6000" sorts between "600" and
// "900" but is refused for its four characters. "700" is bold, "500" and "normal" are not.
bool IsBold(std::string_view weight) {
  return weight == "bold" || (weight >= "600" && weight <= "900" && weight.size() == 3);
}

bool IsItalic(std::string_view style) { return style == "italic" || style == "oblique"; }

}  // namespace

// Writes only the fields whose attributes are present, so `run` must come in holding the inherited
// formatting; relative font sizes are worked out from it too.
void OdtStyleFormatting::ApplyTextProperties(const OdtStyleCascade& cascade, const WordXmlElement& p,
                                             WordRunFormatting& run) {
  // The complex-script weight, style, size and font (for Hebrew, Arabic and the other complex scripts) are kept
  // beside the others; a weight or style without its complex form sets both.
  run.HasComplexScriptToggles = true;
  // The general weight is read first and sets both flags, then the complex one corrects its own.
  // With "bold" and a complex weight of "normal", Bold ends true and ComplexScriptBold false; in
  // the reverse order the general weight would overwrite the complex one. The style lines below
  // depend on the same order.
  if (const auto weight = p.AttributeValue(kFo, "font-weight")) run.Bold = run.ComplexScriptBold = IsBold(*weight);
  if (const auto weight = p.AttributeValue(kStyle, "font-weight-complex")) run.ComplexScriptBold = IsBold(*weight);
  if (const auto style = p.AttributeValue(kFo, "font-style")) run.Italic = run.ComplexScriptItalic = IsItalic(*style);
  if (const auto style = p.AttributeValue(kStyle, "font-style-complex")) run.ComplexScriptItalic = IsItalic(*style);
  // A value that is not six hex digits after "#" leaves the inherited colour in place.
  if (const auto color = p.AttributeValue(kFo, "color")) {
    if (const auto hex = OdtStyleCascade::ColorHex(*color)) run.Color = *hex;
  }
  if (const auto background = p.AttributeValue(kFo, "background-color")) {
    // Background carries the "#", while Color and UnderlineColor hold the bare digits.
    // "transparent" removes an inherited background; other unreadable values leave it.
    if (const auto hex = OdtStyleCascade::ColorHex(*background)) run.Background = "#" + *hex;
    else if (*background == "transparent") run.Background.reset();
  }
  // A percentage is taken of the size inherited so far: 24 half points with "150%" become 36.
  if (const auto size = p.AttributeValue(kFo, "font-size"))
    run.SizeHalfPoints = OdtStyleCascade::HalfPoints(*size, run.SizeHalfPoints);
  if (const auto size = p.AttributeValue(kStyle, "font-size-complex")) {
    // A relative complex size refers to the inherited complex size or, where none is set, to the
    // western size. That size must already be updated from this element, so this step follows the
    // one for fo:font-size.
    run.ComplexScriptSizeHalfPoints = OdtStyleCascade::HalfPoints(
        *size, run.ComplexScriptSizeHalfPoints > 0 ? run.ComplexScriptSizeHalfPoints : run.SizeHalfPoints);
  }
  // The name of a font declaration wins over a family written directly on the same element. A name
  // the cascade has no family for is used as the family itself.
  if (const auto name = p.AttributeValue(kStyle, "font-name")) {
    run.FontName = cascade.FontFamily(*name).value_or(std::string(*name));
  } else if (const auto family = p.AttributeValue(kFo, "font-family")) {
    run.FontName = std::string(*family);
  }
  if (const auto name = p.AttributeValue(kStyle, "font-name-complex")) {
    run.ComplexScriptFontName = cascade.FontFamily(*name).value_or(std::string(*name));
  } else if (const auto family = p.AttributeValue(kStyle, "font-family-complex")) {
    run.ComplexScriptFontName = std::string(*family);
  }
  if (const auto underline = p.AttributeValue(kStyle, "text-underline-style")) run.Underline = IsLineOn(underline);
  if (const auto color = p.AttributeValue(kStyle, "text-underline-color")) {
    if (const auto hex = OdtStyleCascade::ColorHex(*color)) run.UnderlineColor = *hex;
  }
  if (const auto strike = p.AttributeValue(kStyle, "text-line-through-style")) run.Strike = IsLineOn(strike);
  if (const auto position = p.AttributeValue(kStyle, "text-position")) {
    // The position may be a word or a percentage, and only its beginning is read: "super 58%" and
    // "33% 58%" raise the text, "sub 58%" and "-33% 58%" lower it. "0% 100%" matches neither test,
    // so it clears both inherited flags.
    run.Superscript = position->starts_with("super") ||
                      (!position->empty() && (*position)[0] >= '1' && (*position)[0] <= '9');
    run.Subscript = position->starts_with("sub") || position->starts_with("-");
  }
  if (const auto variant = p.AttributeValue(kFo, "font-variant")) run.SmallCaps = *variant == "small-caps";
  if (const auto transform = p.AttributeValue(kFo, "text-transform")) run.Caps = *transform == "uppercase";
  // A value without a length, such as "normal", sets the spacing to 0 and so cancels an inherited
  // one.
  if (const auto spacing = p.AttributeValue(kFo, "letter-spacing")) {
    run.SpacingTwips = OdtStyleCascade::Twips(*spacing).value_or(0);
  }
  // Both flags are written together, so "none" clears an inherited relief and "engraved" replaces
  // "embossed".
  if (const auto relief = p.AttributeValue(kStyle, "font-relief")) {
    run.Emboss = *relief == "embossed";
    run.Imprint = *relief == "engraved";
  }
  if (const auto display = p.AttributeValue(odt_ns::kText, "display")) run.Hidden = *display == "none";
}

// Runs through the chain with the default style included, then settles what depends on the final
// direction: which side is the start and which the end. Text properties met on the way build up
// the mark formatting.
WordParagraphFormatting OdtStyleFormatting::ResolveParagraph(const OdtStyleCascade& cascade,
                                                             std::optional<std::string_view> style_name) {
  WordParagraphFormatting f;
  if (style_name) f.StyleId = std::string(*style_name);
  // Unset, or "page": the direction of the page.
  std::optional<bool> right_to_left;
  // Left and right borders and padding wait here by physical side, because a nearer style can
  // still change the direction. They become start and end only after the loop.
  std::optional<std::string> border_left, border_right;
  std::optional<std::int32_t> padding_left, padding_right;
  for (const WordXmlElement* style : cascade.Chain("paragraph", style_name, true)) {
    if (const WordXmlElement* p = style->FirstElement(kStyle, "paragraph-properties")) {
      // The office suite draws "start" and "end" on the left and the right whatever the direction, as it draws
      // "left" and "right"; its right-to-left paragraphs say "end".
      if (const auto align = p->AttributeValue(kFo, "text-align")) {
        f.HasAlignment = true;
        f.AlignmentIsPhysical = true;
        // The codes are 1 for centred, 2 for right and 3 for justified; "start", "left" and any
        // other word give 0.
        f.Alignment = *align == "center" ? 1 : (*align == "end" || *align == "right") ? 2 : *align == "justify" ? 3 : 0;
      }
      // Its left and right margins are those of the start and the end of the line.
      if (const auto left = OdtStyleCascade::Twips(p->AttributeValue(kFo, "margin-left"))) f.IndentStartTwips = *left;
      // Twips reads no percentages, so a margin such as "50%" leaves the inherited one as it was.
      if (const auto right = OdtStyleCascade::Twips(p->AttributeValue(kFo, "margin-right"))) f.IndentEndTwips = *right;
      if (const auto indent = OdtStyleCascade::Twips(p->AttributeValue(kFo, "text-indent")))
        f.FirstLineIndentTwips = *indent;
      if (const auto top = OdtStyleCascade::Twips(p->AttributeValue(kFo, "margin-top"))) f.SpaceBeforeTwips = *top;
      if (const auto bottom = OdtStyleCascade::Twips(p->AttributeValue(kFo, "margin-bottom")))
        f.SpaceAfterTwips = *bottom;
      if (const auto height = p->AttributeValue(kFo, "line-height")) {
        // A percentage is a proportional height, a length an exact one. Both rule flags are set in
        // either case so that a nearer style can switch the kind; "normal" is neither and changes
        // nothing.
        if (const auto percent = OdtStyleCascade::Percent(*height)) {
          f.LineRuleAuto = true;
          f.LineRuleExact = false;
          // A single line counts as 240, so 100% gives 240 and 150% gives 360.
          f.LineSpacing = static_cast<std::int32_t>(*percent * 2.4);
        } else if (const auto exact = OdtStyleCascade::Twips(*height)) {
          f.LineRuleAuto = false;
          f.LineRuleExact = true;
          f.LineSpacing = *exact;
        }
      }
      if (const auto background = p->AttributeValue(kFo, "background-color")) {
        if (const auto hex = OdtStyleCascade::ColorHex(*background)) f.Shading = "#" + *hex;
        else if (*background == "transparent") f.Shading.reset();
      }
      // The shorthand is read before the single sides, so on one element fo:border-left wins over
      // fo:border. "none" comes back as a value and therefore overwrites an inherited border,
      // while an unreadable border changes nothing.
      if (const auto border = OdtStyleCascade::BorderCss(p->AttributeValue(kFo, "border"))) {
        f.BorderTop = f.BorderBottom = border_left = border_right = *border;
      }
      if (auto top = OdtStyleCascade::BorderCss(p->AttributeValue(kFo, "border-top"))) f.BorderTop = std::move(top);
      if (auto bottom = OdtStyleCascade::BorderCss(p->AttributeValue(kFo, "border-bottom")))
        f.BorderBottom = std::move(bottom);
      if (auto left = OdtStyleCascade::BorderCss(p->AttributeValue(kFo, "border-left"))) border_left = std::move(left);
      if (auto right = OdtStyleCascade::BorderCss(p->AttributeValue(kFo, "border-right")))
        border_right = std::move(right);
      // The padding is the space between the borders and the text.
      if (const auto padding = OdtStyleCascade::Twips(p->AttributeValue(kFo, "padding"))) {
        f.BorderSpaceTopTwips = f.BorderSpaceBottomTwips = padding_left = padding_right = *padding;
      }
      // The single sides come after the shorthand here too, so that they override it.
      if (const auto top = OdtStyleCascade::Twips(p->AttributeValue(kFo, "padding-top"))) f.BorderSpaceTopTwips = top;
      if (const auto bottom = OdtStyleCascade::Twips(p->AttributeValue(kFo, "padding-bottom")))
        f.BorderSpaceBottomTwips = bottom;
      if (const auto left = OdtStyleCascade::Twips(p->AttributeValue(kFo, "padding-left"))) padding_left = left;
      if (const auto right = OdtStyleCascade::Twips(p->AttributeValue(kFo, "padding-right"))) padding_right = right;
      if (const auto mode = p->AttributeValue(kStyle, "writing-mode")) {
        // Other modes, such as "tb-rl", leave the inherited direction alone.
        if (*mode == "rl-tb" || *mode == "rl") right_to_left = true;
        else if (*mode == "lr-tb" || *mode == "lr") right_to_left = false;
        else if (*mode == "page") right_to_left.reset();
      }
    }
    // Each style is applied over the result of its ancestors, so a percentage font size multiplies
    // the size they left in MarkFormatting.
    if (const WordXmlElement* t = style->FirstElement(kStyle, "text-properties"))
      ApplyTextProperties(cascade, *t, f.MarkFormatting);
  }
  f.TabStops = TabStopsOf(cascade, style_name);
  // The page's direction counts only when the whole chain has left the question open, so this has
  // to come after the loop.
  f.RightToLeft = right_to_left.value_or(cascade.PageSetup.DefaultRightToLeft);
  // Borders stay on their sides of the page.
  f.BorderStart = f.RightToLeft ? std::move(border_right) : std::move(border_left);
  // For either direction the two assignments take different locals, so neither border is read
  // after it has been moved from.
  f.BorderEnd = f.RightToLeft ? std::move(border_left) : std::move(border_right);
  f.BorderSpaceStartTwips = f.RightToLeft ? padding_right : padding_left;
  f.BorderSpaceEndTwips = f.RightToLeft ? padding_left : padding_right;
  return f;
}

// A list is taken whole, never merged with that of an ancestor, so the chain is first searched for
// one list and only that list is read.
WordTabStopList OdtStyleFormatting::TabStopsOf(const OdtStyleCascade& cascade,
                                               std::optional<std::string_view> style_name) {
  // The nearest style that lists tab stops gives them all.
  const WordXmlElement* list = nullptr;
  for (const WordXmlElement* style : cascade.Chain("paragraph", style_name, true)) {
    if (const WordXmlElement* p = style->FirstElement(kStyle, "paragraph-properties")) {
      // Later styles are nearer, so the last list found stands. An empty tab-stops element counts
      // as well and clears the inherited stops.
      if (const WordXmlElement* stops = p->FirstElement(kStyle, "tab-stops")) list = stops;
    }
  }
  if (list == nullptr) return WordParagraphFormatting::NoTabStops();
  std::vector<WordTabStop> stops;
  for (const WordXmlElement& stop : list->Elements()) {
    if (!stop.Is(kStyle, "tab-stop")) continue;
    const std::optional<std::int32_t> position = OdtStyleCascade::Twips(stop.AttributeValue(kStyle, "position"));
    // A stop without a readable position cannot be placed and is left out.
    if (!position) continue;
    const std::string_view type = stop.AttributeValue(kStyle, "type").value_or("left");
    // Only "char" is renamed; the other types pass through as written.
    WordTabStop tab{*position, type == "char" ? "decimal" : std::string(type)};
    const std::string_view sign = stop.AttributeValue(kStyle, "char").value_or(".");
    // The sign is kept as one byte, so an empty one or one that takes several bytes in UTF-8
    // becomes '.'.
    tab.DecimalSign = sign.size() == 1 ? sign[0] : '.';
    // The leader's text when one is given ("." draws dots), else its line style.
    const std::string_view style = stop.AttributeValue(kStyle, "leader-style").value_or("none");
    const std::string_view text =
        stop.AttributeValue(kStyle, "leader-text").value_or(stop.AttributeValue(kStyle, "leader-char").value_or(""));
    // A given text decides before the line style: "-" with the style "dotted" gives hyphens, and
    // "*" gives no leader whatever the style. The style is looked at only when the text is empty.
    if (text == "." || text == "\u00B7" || (text.empty() && (style == "dotted"))) {
      tab.Leader = "dot";
    } else if (text == "-" || (text.empty() && (style == "dash" || style == "long-dash"))) {
      tab.Leader = "hyphen";
    } else if (text == "_" || (text.empty() && style == "solid")) {
      tab.Leader = "underscore";
    } else {
      tab.Leader = "none";
    }
    stops.push_back(std::move(tab));
  }
  // The sort is stable, so stops at the same position keep their order in the document.
  std::ranges::stable_sort(stops, {}, &WordTabStop::PositionTwips);
  return std::make_shared<const std::vector<WordTabStop>>(std::move(stops));
}

// Only the presence of an attribute counts, not its value: a font-weight of "normal" still makes
// the weight the style's own. Without a style name both answers are false.
OdtStyleFormatting::OwnFont OdtStyleFormatting::OwnFontOf(const OdtStyleCascade& cascade,
                                                          std::optional<std::string_view> style_name) {
  OwnFont own;
  if (!style_name) return own;
  for (const WordXmlElement* style : cascade.Chain("paragraph", style_name, false)) {
    const WordXmlElement* t = style->FirstElement(kStyle, "text-properties");
    if (t == nullptr) continue;
    // The flags gather over the chain, so once an ancestor has set one, no nearer style clears it.
    own.Size = own.Size || t->AttributeValue(kFo, "font-size") || t->AttributeValue(kStyle, "font-size-complex");
    own.Weight =
        own.Weight || t->AttributeValue(kFo, "font-weight") || t->AttributeValue(kStyle, "font-weight-complex");
  }
  return own;
}

bool OdtStyleFormatting::IsPageBreakBefore(const OdtStyleCascade& cascade, std::optional<std::string_view> style_name) {
  bool page_break = false;
  for (const WordXmlElement* style : cascade.Chain("paragraph", style_name, true)) {
    if (const WordXmlElement* p = style->FirstElement(kStyle, "paragraph-properties")) {
      // Any value replaces the inherited answer, so a nearer "auto" or "column" cancels an
      // ancestor's "page".
      if (const auto value = p->AttributeValue(kFo, "break-before")) page_break = *value == "page";
    }
  }
  return page_break;
}

// Works on a copy, so `base` stays usable for the next span. The default style is left out of the
// chain, since its values would overwrite what the paragraph has set in `base`. A relative size
// refers to the paragraph's: 24 half points with "50%" give 12.
WordRunFormatting OdtStyleFormatting::ResolveSpan(const OdtStyleCascade& cascade, const WordRunFormatting& base,
                                                  std::optional<std::string_view> style_name) {
  WordRunFormatting run = base;
  if (!style_name) return run;
  for (const WordXmlElement* style : cascade.Chain("text", style_name, false)) {
    if (const WordXmlElement* t = style->FirstElement(kStyle, "text-properties")) ApplyTextProperties(cascade, *t, run);
  }
  return run;
}

}  // namespace orv::viewer

/*
 * Fills the layout switches in one pass over the settings root, writing on top of the defaults the
 * members start with. Reading stops early when there is no root or no compat element, and whatever
 * was not reached keeps its default. The constructor is the only writer; the accessors and
 * ToString just report what it left.
 */
#include "viewer/docx_html/docx_compatibility_settings.h"

#include <optional>

#include "viewer/docx_html/docx_attribute_rules.h"
#include "viewer/docx_html/docx_namespaces.h"

namespace orv::viewer {
namespace {

constexpr std::string_view kW = DocxNamespaces::kWordprocessingMl;

std::string Flag(bool on) { return on ? "True" : "False"; }

}  // namespace

DocxCompatibilitySettings::DocxCompatibilitySettings(const WordXmlElement* settings_root) {
  if (settings_root == nullptr) return;
  // A tab stop of zero or less is refused, so the interval stays positive and 720 remains in
  // force.
  if (const auto tab = DocxAttributeRules::TwipsMeasure(settings_root->FirstElement(kW, "defaultTabStop"), "val");
      tab && *tab > 0) {
    default_tab_stop_ = *tab;
  }
  const WordXmlElement* compat = settings_root->FirstElement(kW, "compat");
  if (compat == nullptr) return;
  std::optional<std::int32_t> highest;
  for (const WordXmlElement& child : compat->Elements()) {
    if (child.NamespaceUri() != kW) continue;
    const auto val = child.AttributeValue(kW, "val");
    if (child.LocalName() == "compatSetting") {
      const auto name = child.AttributeValue(kW, "name");
      if (!name || child.AttributeValue(kW, "uri") != kCompatibilitySettingsUri) continue;
      if (*name == "compatibilityMode") {
        const auto mode = val ? DocxAttributeRules::ParseInt32(*val) : std::nullopt;
        // The highest mode wins, not the last: 12, 15, 14 gives 15. Modes of 10 or lower are
        // ignored, so a document with only those still reports 12, undeclared.
        if (mode && *mode > 10 && (!highest || *mode > *highest)) highest = mode;
      } else if (*name == "overrideTableStyleFontSizeAndJustification") {
        // A later entry replaces an earlier one, and an entry without a val switches the flag off.
        // The match is case-sensitive.
        override_table_style_ = val && (*val == "1" || *val == "true" || *val == "on");
      }
    } else if (child.LocalName() == "doNotExpandShiftReturn") {
      do_not_expand_shift_return_ = DocxAttributeRules::IsOn(val);
    } else if (child.LocalName() == "doNotUseHTMLParagraphAutoSpacing") {
      do_not_use_html_paragraph_auto_spacing_ = DocxAttributeRules::IsOn(val);
    } else if (child.LocalName() == "ulTrailSpace") {
      ul_trail_space_ = DocxAttributeRules::IsOn(val);
    }
  }
  // Both fields are set together, which lets callers tell a declared 12 from the default 12.
  if (highest) {
    compatibility_mode_ = *highest;
    declares_compatibility_mode_ = true;
  }
}

const DocxCompatibilitySettings& DocxCompatibilitySettings::Default() {
  static const DocxCompatibilitySettings kDefault;
  return kDefault;
}

std::string DocxCompatibilitySettings::ToString() const {
  return "DocxCompatibilitySettings { DefaultTabStop = " + std::to_string(default_tab_stop_) +
         ", CompatibilityMode = " + std::to_string(compatibility_mode_) +
         ", DeclaresCompatibilityMode = " + Flag(declares_compatibility_mode_) +
         ", DoNotExpandShiftReturn = " + Flag(do_not_expand_shift_return_) +
         ", DoNotUseHtmlParagraphAutoSpacing = " + Flag(do_not_use_html_paragraph_auto_spacing_) +
         ", UlTrailSpace = " + Flag(ul_trail_space_) +
         ", OverrideTableStyleFontSizeAndJustification = " + Flag(override_table_style_) + " }";
}

}  // namespace orv::viewer

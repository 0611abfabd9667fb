#pragma once
// The layout switches of a package's settings part: the default tab stop, the compatibility mode the document
// declares, and four compatibility flags. Built from no document it holds the defaults. Immutable.
#include <cstdint>
#include <string>
#include <string_view>

#include "viewer/core/word_xml_element.h"

namespace orv::viewer {

class DocxCompatibilitySettings {
 public:
  // The uri under which the format's published extensions define compatSetting names; settings of any other uri
  // are another producer's and are not read.
  static constexpr std::string_view kCompatibilitySettingsUri = "http://schemas.microsoft.com/office/word";

  // The settings part's root element (`settings`), or null for a package without one.
  explicit DocxCompatibilitySettings(const WordXmlElement* settings_root = nullptr);

  // The record built from no document.
  static const DocxCompatibilitySettings& Default();

  std::int32_t DefaultTabStop() const { return default_tab_stop_; }
  std::int32_t CompatibilityMode() const { return compatibility_mode_; }
  bool DeclaresCompatibilityMode() const { return declares_compatibility_mode_; }
  bool DoNotExpandShiftReturn() const { return do_not_expand_shift_return_; }
  bool DoNotUseHtmlParagraphAutoSpacing() const { return do_not_use_html_paragraph_auto_spacing_; }
  bool UlTrailSpace() const { return ul_trail_space_; }
  bool OverrideTableStyleFontSizeAndJustification() const { return override_table_style_; }

  bool operator==(const DocxCompatibilitySettings&) const = default;
  std::string ToString() const;

 private:
  std::int32_t default_tab_stop_ = 720;
  std::int32_t compatibility_mode_ = 12;
  bool declares_compatibility_mode_ = false;
  bool do_not_expand_shift_return_ = false;
  bool do_not_use_html_paragraph_auto_spacing_ = false;
  bool ul_trail_space_ = false;
  bool override_table_style_ = false;
};

}  // namespace orv::viewer

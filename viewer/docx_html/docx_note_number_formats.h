#pragma once
// The number formats of a package's footnote and endnote marks, from the settings part's footnotePr and
// endnotePr; names for DocxNumberingDefinitions::FormatNumber. Immutable.
#include <string>

#include "viewer/core/word_xml_element.h"

namespace orv::viewer {

class DocxNoteNumberFormats {
 public:
  // The settings part's root element, or null for a package without one.
  explicit DocxNoteNumberFormats(const WordXmlElement* settings_root = nullptr);

  const std::string& FootnoteFormat() const { return footnote_format_; }
  const std::string& EndnoteFormat() const { return endnote_format_; }

 private:
  std::string footnote_format_ = "decimal";
  std::string endnote_format_ = "lowerRoman";
};

}  // namespace orv::viewer

#pragma once
// What a .docx's font table part (w:fonts) says of the kind of each font: its character set, pitch, family and
// PANOSE classification, as the generic CSS families that end the viewer's font lists.
#include "viewer/core/word_xml_element.h"
#include "viewer/html/word_generic_fonts.h"

namespace orv::viewer {

class DocxFontTable {
 public:
  // Each w:font with a name: the symbol character set, then a fixed pitch, then the family, then the PANOSE
  // classification decides. Nothing for a null root or one that is not the Transitional `fonts`.
  static WordGenericFonts Read(const WordXmlElement* root);
};

}  // namespace orv::viewer

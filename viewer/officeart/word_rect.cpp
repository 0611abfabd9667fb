/*
 * Prints a rectangle's position and size as one line through WordRecordText, for diagnostics and
 * not for parsing.
 */
#include "viewer/officeart/word_rect.h"

#include "viewer/officeart/word_record_text.h"

namespace orv::viewer {

std::string WordRect::ToString() const {
  return WordRecordText("WordRect")
      .Add("LeftPt", LeftPt)
      .Add("TopPt", TopPt)
      .Add("WidthPt", WidthPt)
      .Add("HeightPt", HeightPt)
      .Text();
}

}  // namespace orv::viewer

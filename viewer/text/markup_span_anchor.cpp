/*
 * Formats an anchor as one line of text, with "null" for the state that the first anchor does not
 * have.
 */
#include "viewer/text/markup_span_anchor.h"

namespace orv::viewer {

std::string MarkupSpanAnchor::ToString() const {
  return "MarkupSpanAnchor { State = " + (State ? State->ToString() : std::string("null")) +
         ", ScanPosition = " + std::to_string(ScanPosition) + ", ScanResume = " + std::to_string(ScanResume) +
         ", BlockResume = " + std::to_string(BlockResume) + " }";
}

}  // namespace orv::viewer

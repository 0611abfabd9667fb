/*
 * Formats a scan state as one line of text, for example for a failed test's output; it prints
 * every field, so a field added to the struct must be added here too.
 */
#include "viewer/text/markup_scan_state.h"

namespace orv::viewer {

std::string MarkupScanState::ToString() const {
  std::string tags = "[";
  // The separator goes before each entry but the first: lengths 3 and 4 give "[3, 4]", no open
  // element gives "[]".
  for (std::size_t i = 0; i < TagLengths.size(); ++i) tags += (i ? ", " : "") + std::to_string(TagLengths[i]);
  tags += "]";
  auto flag = [](bool b) { return b ? "True" : "False"; };
  return "MarkupScanState { Block = " + std::to_string(Block) + ", BlockStart = " + std::to_string(BlockStart) +
         ", BlockStackId = " + std::to_string(BlockStackId) + ", BlockTextLength = " + std::to_string(BlockTextLength) +
         ", LiveStackId = " + std::to_string(LiveStackId) + ", TagLengths = " + tags +
         ", UnpushedDepth = " + std::to_string(UnpushedDepth) + ", TableDepth = " + std::to_string(TableDepth) +
         ", BlockHasContent = " + flag(BlockHasContent) + ", IsDoubleByteTrailNext = " + flag(IsDoubleByteTrailNext) +
         ", IsAfterHeading = " + flag(IsAfterHeading) + ", IsHeadingLine = " + flag(IsHeadingLine) +
         ", IsCutBlock = " + flag(IsCutBlock) + " }";
}

}  // namespace orv::viewer

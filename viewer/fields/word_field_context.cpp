/*
 * Answers whether results that depend on the index may be used, and records a refusal in a flag it
 * never clears.
 */
#include "viewer/fields/word_field_context.h"

namespace orv::viewer {

bool WordFieldContext::ReadsCompleteIndex() {
  if (!IsIndexComplete || IsIndexComplete()) return true;
  UsedIncompleteIndex = true;
  return false;
}

}  // namespace orv::viewer

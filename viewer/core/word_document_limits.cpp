/*
 * Cuts list labels at 1024 units, then drops a character left incomplete at the end.
 */
#include "viewer/core/word_document_limits.h"

#include "base/utf.h"

namespace orv::viewer {

std::string WordDocumentLimits::BoundedListLabel(std::string label) {
  if (label.size() <= kMaxListLabelBytes) return label;
  return std::string(base::WithoutCutCharacter(std::string_view(label).substr(0, kMaxListLabelBytes)));
}

std::u16string WordDocumentLimits::BoundedListLabel(std::u16string label) {
  if (label.size() <= kMaxListLabelBytes) return label;
  label.resize(kMaxListLabelBytes);
  // A high surrogate in last place has lost its low half, so 1023 units remain.
  if (label.back() >= 0xD800 && label.back() <= 0xDBFF) label.pop_back();
  return label;
}

}  // namespace orv::viewer

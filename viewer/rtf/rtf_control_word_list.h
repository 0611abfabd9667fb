#pragma once
// The control words in the order the lookup table is built from them: the skipped destinations first, then every
// other word by member value (generated from rtf_control_words.tsv).
#include <span>
#include <string_view>

#include "viewer/rtf/rtf_word.h"

namespace orv::viewer {

struct RtfControlWordEntry {
  std::string_view word;
  RtfWord meaning;
};

std::span<const RtfControlWordEntry> RtfControlWordList();

}  // namespace orv::viewer

#pragma once
// The text shown for one full-text hit: the line's HTML and, for a short line, the texts of its neighbours.
#include <cstdint>
#include <string>

#include "schema/record.h"

namespace orv::fulltext {

struct FtsSnippetText {
  std::int32_t LineId = 0;
  std::string Text;
  std::string Before;  // the lines just before a short line, joined by spaces
  std::string After;   // the lines just after it
  ORV_RECORD(FtsSnippetText, LineId, Text, Before, After)
};

}  // namespace orv::fulltext

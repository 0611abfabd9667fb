#pragma once
// Text cut into runs of complex script (Hebrew, Arabic and the other right-to-left scripts, the Indic and the
// South-East Asian scripts) and runs of the other scripts, as the office suite picks its complex-script
// formatting for the first: characters of no script of their own (spaces, digits, punctuation, marks) go with the
// run before them, or at the start with the first that follows. Stateless.
#include <cstddef>
#include <string_view>
#include <vector>

namespace orv::viewer {

struct OdtScriptRuns {
  struct Run {
    std::size_t Offset = 0;  // bytes of the UTF-8 text
    std::size_t Length = 0;
    bool Complex = false;
    bool operator==(const Run&) const = default;
  };

  // The runs in order, covering the text; none for empty text.
  static std::vector<Run> Split(std::string_view utf8);
  static bool IsComplexScript(char32_t c);
};

}  // namespace orv::viewer

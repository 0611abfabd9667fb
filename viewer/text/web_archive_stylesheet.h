#pragma once
// A web archive's own style rules made safe to apply inside the viewer: every selector is scoped to the document's
// ".word-document" element (body and html become that element), at-rules go, selectors that would reach past the
// document go, and each declaration passes the style filter of style attributes. Stateless.
#include <cstddef>
#include <string>
#include <string_view>

namespace orv::viewer {

class WebArchiveStylesheet {
 public:
  static constexpr std::size_t kMaxInput = 262144;

  // One rule per line, "SELECTORS { DECLARATIONS }".
  static std::string Scope(std::string_view css);
  // The index of the brace that closes the one at `open`; the last index when none does.
  static std::size_t MatchingBrace(std::string_view css, std::size_t open);
};

}  // namespace orv::viewer

#pragma once
// The <a ...> start tags of document links: internal links to bookmarks, external http, https and mailto links,
// and the viewer's app links; every other target (relative, file, javascript, no URI) gives no link.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::viewer {

class WordLinkTags {
 public:
  // The start tag for the target (UTF-8) and title, or none when the text must show without a link.
  static std::optional<std::string> LinkTag(std::optional<std::string_view> target,
                                            std::optional<std::string_view> title);
  // The start tag of a link field (REF, PAGEREF, NOTEREF with \h; GOTOBUTTON; HYPERLINK), or none.
  static std::optional<std::string> HyperlinkFieldTag(std::string_view instruction);
  // "bookmark-" + the name percent-encoded as UTF-8 (letters, digits and "-._~" kept).
  static std::string BookmarkElementId(std::string_view name);
  // The parts of a field instruction: white-space separated runs and double-quoted texts.
  static std::vector<std::string> FieldInstructionParts(std::string_view instruction);
  // The normalized form of an absolute http, https or mailto address, or none when it is no such URI.
  static std::optional<std::string> NormalizeWebAddress(std::string_view uri);
};

}  // namespace orv::viewer

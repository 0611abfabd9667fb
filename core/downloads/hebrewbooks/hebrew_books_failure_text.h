#pragma once
// The readable text of a failed HebrewBooks answer's body for its diagnostic: scripts, styles and tags removed,
// HTML entities decoded once, white space collapsed, at most 600 characters.
#include <string>
#include <string_view>

namespace orv::downloads {

struct HebrewBooksFailureText {
  static constexpr std::size_t kMaxCharacters = 600;

  // The body's first bytes (decoded as UTF-8, invalid sequences as U+FFFD) with every match of
  // "<script[\s\S]*?</script>|<style[\s\S]*?</style>|<[^>]+>" replaced by a blank, entities decoded, runs of
  // white space made one blank, trimmed; longer than 600 UTF-16 units: the first 600 and "…".
  static std::string CleanBody(std::string_view bytes);

  // Named references of HTML 4 and numeric ones ("&#65;", "&#x41;"), each ending in ";"; anything else stays.
  static std::u16string DecodeEntities(std::u16string_view text);
};

}  // namespace orv::downloads

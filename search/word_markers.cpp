/*
 * Separates the marker characters at both ends of a query piece from its core. The front run is
 * measured first and the trailing scan stops where it ended, so no character is counted twice.
 * Markers that are reported through flags are dropped, while the other signs stay in the core in
 * their original order.
 */
#include "search/word_markers.h"

namespace orv::search {
namespace {

bool IsLeadingMarker(char16_t c) { return c == u'*' || c == u'%' || c == u'^' || c == u'+' || c == u'='; }
bool IsTrailingSign(char16_t c) { return c == u'%' || c == u'*' || c == u'+' || c == u'=' || c == u'~'; }

}  // namespace

int WordMarkers::TrailingSignsStart(std::u16string_view piece, int from) {
  int i = static_cast<int>(piece.size());
  while (i > from) {
    const char16_t c = piece[static_cast<std::size_t>(i) - 1];
    if (IsTrailingSign(c)) {
      --i;
    } else if (c >= u'1' && c <= u'9' && i - 2 >= from && piece[static_cast<std::size_t>(i) - 2] == u'~') {
      // A digit counts only behind a tilde: "word~2" gives 4, while "word2" gives 5 and keeps its
      // digit.
      i -= 2;
    } else {
      break;
    }
  }
  return i;
}

std::u16string WordMarkers::Split(std::u16string_view piece, bool& ketiv, bool& related_inflections,
                                  bool& related_synonyms) {
  ketiv = false;
  related_inflections = false;
  related_synonyms = false;
  const int n = static_cast<int>(piece.size());
  int lead = 0;
  while (lead < n && IsLeadingMarker(piece[static_cast<std::size_t>(lead)])) ++lead;
  // For a piece of markers alone, such as "++", trail equals lead and the middle is empty.
  const int trail = WordMarkers::TrailingSignsStart(piece, lead);

  std::u16string core;
  core.reserve(piece.size());
  for (int i = 0; i < lead; ++i) {
    const char16_t c = piece[static_cast<std::size_t>(i)];
    if (c == u'^') {
      ketiv = true;
    } else if (c == u'+') {
      related_inflections = true;
    } else if (c == u'=') {
      related_synonyms = true;
    } else {
      core.push_back(c);
    }
  }
  core.append(piece.substr(static_cast<std::size_t>(lead), static_cast<std::size_t>(trail - lead)));
  for (int i = trail; i < n; ++i) {
    const char16_t c = piece[static_cast<std::size_t>(i)];
    if (c == u'+') {
      related_inflections = true;
    } else if (c == u'=') {
      related_synonyms = true;
    } else {
      core.push_back(c);
    }
  }
  return core;
}

}  // namespace orv::search

/*
 * Turns untrusted CSS text into rules confined to one element by walking it once, rule by rule,
 * instead of fully parsing CSS. The input is cut to a maximum length, HTML comment markers and CSS
 * comments are removed, and each block is then delimited with MatchingBrace. At-rules and
 * suspicious rules are skipped whole; for the rest the selector list is split at commas and
 * prefixed piece by piece, while the body goes through MarkupStyleFilter. No state outlives a
 * call, and the string views used while walking point into a local string of Scope.
 */
#include "viewer/text/web_archive_stylesheet.h"

#include <vector>

#include "viewer/text/markup_style_filter.h"

namespace orv::viewer {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Folds only the letters of `a`, so `b` must already be lower case: "HTML" matches "html", but
// swapping the arguments would not.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k) {
    char x = a[k];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != b[k]) return false;
  }
  return true;
}

// Puts a space where each marker stood, so the text on both sides cannot join into a new marker.
// Each replacement shortens the string, which guarantees that the loop ends.
void ReplaceAll(std::string& s, std::string_view what) {
  for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at)) s.replace(at, what.size(), " ");
}

std::string WithoutComments(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  for (;;) {
    const std::size_t open = s.find("/*", pos);
    if (open == std::string::npos) {
      out.append(s, pos, std::string::npos);
      return out;
    }
    out.append(s, pos, open - pos);
    const std::size_t close = s.find("*/", open + 2);
    if (close == std::string::npos) return out;
    pos = close + 2;
  }
}

}  // namespace

std::size_t WebArchiveStylesheet::MatchingBrace(std::string_view css, std::size_t open) {
  if (css.empty()) return 0;
  if (open >= css.size()) return css.size() - 1;
  int depth = 0;
  for (std::size_t k = open; k < css.size(); ++k) {
    if (css[k] == '{') {
      ++depth;
    } else if (css[k] == '}') {
      if (--depth == 0) return k;
    }
  }
  // Scope continues at the returned index plus one, so an unclosed block ends its loop.
  return css.size() - 1;
}

std::string WebArchiveStylesheet::Scope(std::string_view input) {
  if (input.empty()) return {};
  std::string text(input.substr(0, kMaxInput));
  ReplaceAll(text, "<!--");
  ReplaceAll(text, "-->");
  const std::string css = WithoutComments(text);
  const std::string_view all(css);

  std::string out;
  std::size_t pos = 0;
  while (pos < all.size()) {
    while (pos < all.size() && IsSpace(all[pos])) ++pos;
    if (pos >= all.size()) break;
    const std::size_t brace = all.find('{', pos);
    if (all[pos] == '@') {
      const std::size_t semicolon = all.find(';', pos);
      // An at-rule ends at whichever comes first: a semicolon, as in "@import url(x.css);", or a
      // block, which is skipped together with the rules nested in it. With neither, nothing usable
      // follows.
      if (semicolon != std::string_view::npos && (brace == std::string_view::npos || semicolon < brace)) {
        pos = semicolon + 1;
      } else if (brace == std::string_view::npos) {
        break;
      } else {
        pos = MatchingBrace(all, brace) + 1;
      }
      continue;
    }
    if (brace == std::string_view::npos) break;
    const std::size_t close = MatchingBrace(all, brace);
    const std::string_view selector = Trim(all.substr(pos, brace - pos));
    const std::string_view body =
        Trim(brace + 1 <= close ? all.substr(brace + 1, close - brace - 1) : std::string_view());
    // Moves on before the checks below, so a rejected rule is skipped with its whole body.
    pos = close + 1;
    if (selector.empty() || selector.find_first_of("<>{}") != std::string_view::npos ||
        body.find('<') != std::string_view::npos) {
      continue;
    }
    // A nested rule would slip past the declaration filter (its "position" is not a declaration's name).
    if (body.find_first_of("{}") != std::string_view::npos) continue;

    std::string pieces;
    std::size_t start = 0;
    // The loop ends because the last piece takes selector.size() as its comma, which leaves start
    // one past the size. For "h1, h2" the commas are at 2 and 6, giving "h1" and "h2".
    while (start <= selector.size()) {
      std::size_t comma = selector.find(',', start);
      if (comma == std::string_view::npos) comma = selector.size();
      const std::string_view piece = Trim(selector.substr(start, comma - start));
      start = comma + 1;
      // A piece that starts with a sibling combinator would style the viewer's page around the document.
      if (piece.empty() || piece.front() == '~' || piece.front() == '+') continue;
      if (!pieces.empty()) pieces += ", ";
      if (EqualsIgnoringCase(piece, "body") || EqualsIgnoringCase(piece, "html")) {
        pieces += ".word-document";
      } else {
        pieces += ".word-document ";
        pieces += piece;
      }
    }
    if (pieces.empty()) continue;
    const std::string declarations = MarkupStyleFilter::Declarations(body);
    out += pieces;
    out += " { ";
    out += declarations;
    out += " }\n";
  }
  return out;
}

}  // namespace orv::viewer

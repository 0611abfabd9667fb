/*
 * Cuts a typed query into word patterns and works out how they combine. Parse has QuotedPhrases
 * number the segments that lie in quotes, then walks the tokens of the same text and counts the
 * non-pipe ones to match those numbers. ParseToken cuts a token into pieces, and ParsePiece takes
 * the markers off a piece and appends its patterns. Patterns joined by a pipe share a group,
 * others start a new one, and phrases are finally stored as indices of groups.
 */
#include "search/query_parser.h"

#include <algorithm>

#include "search/hebrew_chars.h"
#include "search/word_markers.h"
#include "search/word_rule.h"

namespace orv::search {
namespace {

bool IsTokenSeparator(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }
bool IsSegmentSeparator(char16_t c) { return c == u'|' || IsTokenSeparator(c); }

// Points and cantillation passed over when looking back for the letter before a quote.
bool IsPointOrCantillation(char16_t c) { return (c >= 0x0591 && c <= 0x05BD) || (c >= 0x05BF && c <= 0x05C7); }

struct Span {
  int start;
  int end;
};

std::vector<Span> Segments(std::u16string_view text) {
  std::vector<Span> segments;
  const int n = static_cast<int>(text.size());
  int i = 0;
  while (i < n) {
    while (i < n && IsSegmentSeparator(text[static_cast<std::size_t>(i)])) ++i;
    if (i >= n) break;
    const int start = i;
    while (i < n && !IsSegmentSeparator(text[static_cast<std::size_t>(i)])) ++i;
    segments.push_back({start, i});
  }
  return segments;
}

bool IsBlank(std::u16string_view text) {
  int units = 1;
  for (int i = 0; i < static_cast<int>(text.size()); i += units) {
    if (!HebrewChars::IsWhitespace(WordRule::CodePointAt(text, i, units))) return false;
  }
  return true;
}

bool Contains(std::u16string_view text, char16_t c) { return text.find(c) != std::u16string_view::npos; }

}  // namespace

bool QueryParser::IsPhraseQuote(char32_t c) {
  return c == 0x0022 || c == 0x05F4 || c == 0x201C || c == 0x201D || c == 0x201E;
}

// The check for empty is needed because all_of is true for an empty range.
bool QueryParser::IsPipeToken(std::u16string_view token) {
  return !token.empty() && std::all_of(token.begin(), token.end(), [](char16_t c) { return c == u'|'; });
}

// "?" and "%" are let through here so that ParseToken does not cut at them and ParsePiece still
// sees them as wildcard and marker.
bool QueryParser::IsPieceChar(char32_t c) {
  return HebrewChars::IsWordChar(c) || HebrewChars::IsQuoteMark(c) || HebrewChars::IsIgnorable(c) || c == '?' ||
         c == '%';
}

std::u16string QueryParser::StripQuotes(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (const char16_t c : text) {
    if (c != u'\'' && c != u'"') out.push_back(c);
  }
  return out;
}

// Works in two passes: quotes are paired in order of appearance, whatever their shape, so any
// phrase quote closes any other; then each segment is given to a span it overlaps. A quote left
// open at the end adds no span.
std::vector<std::vector<std::int32_t>> QueryParser::QuotedPhrases(std::u16string_view text) {
  const int n = static_cast<int>(text.size());
  std::vector<Span> spans;
  char16_t last = 0;
  int open = -1;
  for (int i = 0; i < n; ++i) {
    const char16_t c = text[static_cast<std::size_t>(i)];
    // Skipping before last is updated keeps the letter under the points in last, so a pointed
    // letter followed by a quote still counts as the start of an abbreviation.
    if (IsPointOrCantillation(c)) continue;
    if (IsPhraseQuote(c)) {
      // A gershayim or double quote between two Hebrew letters belongs to an abbreviation.
      const bool in_abbreviation = HebrewChars::IsHebrewLetter(last) && i + 1 < n &&
                                   HebrewChars::IsHebrewLetter(text[static_cast<std::size_t>(i) + 1]);
      if (!in_abbreviation) {
        if (open < 0) {
          open = i + 1;
        } else {
          // A blank span is dropped, but the quote still closes it, so the next quote opens a new
          // phrase.
          if (!IsBlank(text.substr(static_cast<std::size_t>(open), static_cast<std::size_t>(i - open)))) {
            spans.push_back({open, i});
          }
          open = -1;
        }
      }
    }
    last = c;
  }

  const std::vector<Span> segments = Segments(text);
  std::vector<int> owner(segments.size(), -1);
  for (std::size_t p = 0; p < spans.size(); ++p) {
    for (std::size_t s = 0; s < segments.size(); ++s) {
      // Both ranges are half-open. In "a b" c, quotes included, the span is 1..4 and the segments
      // are 0..2, 3..5 and 6..7, so the first two belong to the phrase. Spans are tried in order,
      // so a later one overwrites an earlier owner.
      if (segments[s].start < spans[p].end && spans[p].start < segments[s].end) owner[s] = static_cast<int>(p);
    }
  }
  std::vector<std::vector<std::int32_t>> phrases;
  for (std::size_t p = 0; p < spans.size(); ++p) {
    std::vector<std::int32_t> entry;
    for (std::size_t s = 0; s < segments.size(); ++s) {
      if (owner[s] == static_cast<int>(p)) entry.push_back(static_cast<std::int32_t>(s));
    }
    // An entry is empty when only a pipe was quoted or when later phrases took all its segments.
    // Dropping it here keeps the phrase numbers dense for Parse.
    if (!entry.empty()) phrases.push_back(std::move(entry));
  }
  return phrases;
}

std::vector<SubPattern> QueryParser::ParseToken(std::u16string_view token, bool in_phrase) {
  std::vector<SubPattern> out;
  const int n = static_cast<int>(token.size());
  int piece_start = 0;
  int units = 1;
  for (int i = 0; i < n; i += units) {
    // CodePointAt sets units to the width of the code point, so a surrogate pair is tested and
    // stepped over as a whole.
    if (!IsPieceChar(WordRule::CodePointAt(token, i, units))) {
      if (i > piece_start) {
        ParsePiece(token.substr(static_cast<std::size_t>(piece_start), static_cast<std::size_t>(i - piece_start)),
                   out, in_phrase);
      }
      piece_start = i + units;
    }
  }
  if (n > piece_start) ParsePiece(token.substr(static_cast<std::size_t>(piece_start)), out, in_phrase);
  return out;
}

// The markers come off from the outside in: first the signs Split knows, then "%", then "~N". A
// "~2" inside "%...%" is at the end of the core only once the "%" is gone.
void QueryParser::ParsePiece(std::u16string_view piece, std::vector<SubPattern>& out, bool in_phrase) {
  bool ketiv = false;
  bool related_inflections = false;
  bool related_synonyms = false;
  std::u16string core = WordMarkers::Split(piece, ketiv, related_inflections, related_synonyms);

  bool prefix_candidate = false;
  bool suffix_candidate = false;
  if (!core.empty() && (core.front() == u'%' || core.back() == u'%')) {
    prefix_candidate = core.front() == u'%';
    suffix_candidate = core.back() == u'%';
    const std::size_t first = core.find_first_not_of(u'%');
    // A core of nothing but "%" becomes empty and yields no pattern.
    core = first == std::u16string::npos ? std::u16string() : core.substr(first, core.find_last_not_of(u'%') - first + 1);
  }

  bool fuzzy_requested = false;
  int distance = 1;
  if (const std::size_t tilde = core.rfind(u'~'); tilde != std::u16string::npos) {
    const std::u16string_view rest = std::u16string_view(core).substr(tilde + 1);
    // Only a bare "~" or one digit from 1 to 9 counts, capped at 3, so "~7" allows 3 edits. With
    // "~0" or "~12" the core is left whole and the digits end up in the word.
    if (rest.empty() || (rest.size() == 1 && rest[0] >= u'1' && rest[0] <= u'9')) {
      fuzzy_requested = true;
      distance = rest.empty() ? 1 : std::min(rest[0] - u'0', 3);
      core.resize(tilde);
    }
  }

  int start = -1;
  int end = -1;
  int pos = 0;
  while (WordRule::NextTokenBoundaries(core, pos, true, start, end)) {
    pos = end;
    int bytes = 0;
    std::u16string term = StripQuotes(WordRule::Normalize(
        std::u16string_view(core).substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)),
        true, bytes));
    // A term made only of quote marks is empty once they are stripped.
    if (term.empty()) continue;

    const bool has_wildcard = Contains(term, u'*') || Contains(term, u'?');
    // Inside a phrase the pattern is the plain word: wildcards are cut out, and the fuzzy, affix
    // and ketiv settings are not passed on.
    if (in_phrase) {
      if (has_wildcard) {
        std::erase_if(term, [](char16_t c) { return c == u'*' || c == u'?'; });
        if (term.empty()) continue;
        // The old count included the wildcards just erased, so the length is taken again before it
        // is held against the limit.
        bytes = 0;
        int units = 1;
        for (int i = 0; i < static_cast<int>(term.size()); i += units) {
          bytes += HebrewChars::Utf8Length(WordRule::CodePointAt(term, i, units));
        }
      }
      SubPattern pattern;
      pattern.Text = std::move(term);
      pattern.TooLong = bytes >= WordRule::kMaxTermBytes;
      out.push_back(std::move(pattern));
      continue;
    }

    const std::size_t first = term.find_first_not_of(u'*');
    const std::u16string_view trimmed =
        first == std::u16string::npos
            ? std::u16string_view()
            : std::u16string_view(term).substr(first, term.find_last_not_of(u'*') - first + 1);
    // True when the only wildcards are stars at the ends: "*ab" and "ab*" qualify, "a*b" and "ab?"
    // do not.
    const bool edge_only = has_wildcard && !trimmed.empty() && !Contains(trimmed, u'*') && !Contains(trimmed, u'?');

    SubPattern pattern;
    pattern.HasWildcard = has_wildcard;
    pattern.Fuzzy = fuzzy_requested && !has_wildcard;
    pattern.MaxEdits = distance;
    // With a wildcard, an affix mark holds only on an end without a star: "%*ab%" allows suffixes
    // but not prefixes, and "%a*b%" allows neither.
    pattern.AllowPrefixes = prefix_candidate && (!has_wildcard || (edge_only && term.front() != u'*'));
    pattern.AllowSuffixes = suffix_candidate && (!has_wildcard || (edge_only && term.back() != u'*'));
    // The limit is applied only to words looked up exactly as typed; a wildcard, fuzzy or affix
    // pattern is not flagged, whatever its length.
    pattern.TooLong = bytes >= WordRule::kMaxTermBytes && !pattern.HasWildcard && !pattern.Fuzzy &&
                      !pattern.AllowPrefixes && !pattern.AllowSuffixes;
    pattern.Ketiv = ketiv;
    pattern.Text = std::move(term);
    out.push_back(std::move(pattern));
  }
}

ParsedQuery QueryParser::Parse(std::u16string_view query) {
  ParsedQuery result;
  // Both the segment numbers and the tokens must come from this one string, or they would not line
  // up. The tokens are views into it, so it has to stay unchanged until the loop is done.
  const std::u16string text = WordRule::KeepSecondOfPairedReadings(query);
  const std::vector<std::vector<std::int32_t>> phrase_segments = QuotedPhrases(text);

  // Tokens: "|" stands alone; every other token is one segment of QuotedPhrases, in the same order.
  std::vector<std::u16string_view> tokens;
  {
    const std::u16string_view view(text);
    const int n = static_cast<int>(view.size());
    int i = 0;
    while (i < n) {
      const char16_t c = view[static_cast<std::size_t>(i)];
      if (IsTokenSeparator(c)) {
        ++i;
      } else if (c == u'|') {
        tokens.push_back(view.substr(static_cast<std::size_t>(i), 1));
        ++i;
      } else {
        const int start = i;
        while (i < n && !IsSegmentSeparator(view[static_cast<std::size_t>(i)])) ++i;
        tokens.push_back(view.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
      }
    }
  }

  std::vector<int> phrase_of_segment;
  for (std::size_t p = 0; p < phrase_segments.size(); ++p) {
    for (const std::int32_t s : phrase_segments[p]) {
      // The vector reaches only to the last quoted segment; gaps hold -1, and the token loop reads
      // anything beyond the end as -1 too.
      if (static_cast<std::size_t>(s) >= phrase_of_segment.size()) phrase_of_segment.resize(s + 1, -1);
      phrase_of_segment[static_cast<std::size_t>(s)] = static_cast<int>(p);
    }
  }
  std::vector<std::vector<std::int32_t>> phrase_groups(phrase_segments.size());

  QueryGroup current;
  bool pending_pipe = false;
  bool outside_phrase = false;
  int segment = 0;
  for (const std::u16string_view token : tokens) {
    if (IsPipeToken(token)) {
      pending_pipe = true;
      continue;
    }
    const int phrase =
        static_cast<std::size_t>(segment) < phrase_of_segment.size() ? phrase_of_segment[static_cast<std::size_t>(segment)] : -1;
    ++segment;
    for (SubPattern& pattern : ParseToken(token, phrase >= 0)) {
      // A pattern with no pipe before it closes the open group. The flag is cleared only by a
      // pattern, so a token that yields none leaves it set: "a | % b" puts a and b in one group. A
      // leading pipe has no effect, as there is no group to join.
      if (!pending_pipe && !current.Alternatives.empty()) {
        result.Groups.push_back(std::move(current));
        current = QueryGroup{};
      }
      current.Alternatives.push_back(std::move(pattern));
      pending_pipe = false;
      if (phrase >= 0) {
        auto& groups = phrase_groups[static_cast<std::size_t>(phrase)];
        // The open group is not stored yet, so the current size is the index it will get. Indices
        // never fall, so comparing with the last one is enough: a quoted "a|b c" gives 0, 0, 1 and
        // is kept as {0, 1}.
        const auto index = static_cast<std::int32_t>(result.Groups.size());
        if (groups.empty() || groups.back() != index) groups.push_back(index);
      } else {
        outside_phrase = true;
      }
    }
  }
  // The last group has no following pattern to close it.
  if (!current.Alternatives.empty()) result.Groups.push_back(std::move(current));

  int non_empty = 0;
  for (auto& groups : phrase_groups) {
    if (groups.empty()) continue;
    ++non_empty;
    // One group alone has no word order to check, so it is not listed as a phrase, but it still
    // counts towards IsSinglePhrase.
    if (groups.size() >= 2) result.Phrases.push_back(std::move(groups));
  }
  result.IsSinglePhrase = !outside_phrase && non_empty == 1;
  return result;
}

}  // namespace orv::search

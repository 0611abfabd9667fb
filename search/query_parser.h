#pragma once
// Parses one typed full-text query into word groups, "|" alternatives and quoted phrases, with the markers
// "^" (spelling variants), "%" (grammatical prefixes/suffixes), "~N" (fuzzy) and the wildcards "*" and "?".
// Words are cut and normalised by WordRule, so query terms are spelled like indexed words. Never fails.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "search/parsed_query.h"

namespace orv::search {

class QueryParser {
 public:
  QueryParser() = delete;

  static ParsedQuery Parse(std::u16string_view query);

  // Per closed quoted phrase: the indices of the segments (runs between "|", space, tab, CR, LF) it overlaps.
  static std::vector<std::vector<std::int32_t>> QuotedPhrases(std::u16string_view text);

  static std::vector<SubPattern> ParseToken(std::u16string_view token, bool in_phrase);
  static void ParsePiece(std::u16string_view piece, std::vector<SubPattern>& out, bool in_phrase);

  static bool IsPhraseQuote(char32_t c);
  static bool IsPipeToken(std::u16string_view token);
  static bool IsPieceChar(char32_t c);
  static std::u16string StripQuotes(std::u16string_view text);
};

}  // namespace orv::search

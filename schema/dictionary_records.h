#pragma once
// Records of the dictionary: the core records the dictionary queries return, and the service's own
// argument and result records that the dictionary operations send (the core senses, links and
// matches are converted to SenseRow, DictLink and friends; only SeforimHeadwordPointer is sent as is).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "schema/record.h"

namespace orv::schema {

// One sense of a dictionary word.
struct DictionarySense {
  std::string Headword;
  std::optional<std::string> Nikud;
  std::string Text;
  std::optional<std::string> Source;  // the name of the sense's source kind
  std::optional<std::int32_t> SourceId;
  ORV_RECORD(DictionarySense, Headword, Nikud, Text, Source, SourceId)
};

// The answer of an exact lookup of one term.
struct DictionaryExactResult {
  std::vector<DictionarySense> Senses;
  bool WordExists = false;
  ORV_RECORD(DictionaryExactResult, Senses, WordExists)
};

// The first candidate expansion of an abbreviation that the dictionary knows, with its senses.
struct DictionaryAbbreviationMatch {
  std::optional<std::string> MatchedCandidate;
  std::vector<DictionarySense> Senses;
  ORV_RECORD(DictionaryAbbreviationMatch, MatchedCandidate, Senses)
};

// One link from a word to another headword.
struct DictionaryLink {
  std::string Kind;
  std::string Word;
  ORV_RECORD(DictionaryLink, Kind, Word)
};

// A place in a book of the library where a headword of a glossary is explained.
struct SeforimHeadwordPointer {
  std::string Source;
  std::string BookTitle;
  std::int32_t LineIndex = 0;
  std::string Word;
  ORV_RECORD(SeforimHeadwordPointer, Source, BookTitle, LineIndex, Word)
};

// Argument of the single-term lookups; a nil Term is looked up as "".
struct DictTermArgs {
  std::string Term;
  ORV_RECORD(DictTermArgs, Term)
};

// Argument of "dictKetivVariants" and "dictAbbrevSenses"; nil is an empty list.
struct DictCandidatesArgs {
  std::vector<std::string> Candidates;
  ORV_RECORD(DictCandidatesArgs, Candidates)
};

// Argument of "dictSeforimHeadwords"; a nil Mode searches "exact".
struct DictSeforimHeadwordArgs {
  std::string Source;
  std::string Term;
  std::optional<std::string> Mode;
  ORV_RECORD(DictSeforimHeadwordArgs, Source, Term, Mode)
};

struct SenseRow {
  std::string Headword;
  std::optional<std::string> Nikud;
  std::string Text;
  std::optional<std::string> Source;
  std::optional<std::int32_t> SourceId;
  ORV_RECORD(SenseRow, Headword, Nikud, Text, Source, SourceId)
};

struct DictLink {
  std::string Kind;
  std::string Word;
  ORV_RECORD(DictLink, Kind, Word)
};

struct DictExactResult {
  std::vector<SenseRow> Rows;
  bool IsExact = false;
  ORV_RECORD(DictExactResult, Rows, IsExact)
};

struct DictAbbrevResult {
  std::optional<std::string> Matched;
  std::vector<SenseRow> Rows;
  ORV_RECORD(DictAbbrevResult, Matched, Rows)
};

struct DictSensesResult {
  std::vector<SenseRow> Rows;
  ORV_RECORD(DictSensesResult, Rows)
};

struct DictLinksResult {
  std::vector<DictLink> Links;
  ORV_RECORD(DictLinksResult, Links)
};

struct DictWordsResult {
  std::vector<std::string> Words;
  ORV_RECORD(DictWordsResult, Words)
};

struct DictSeforimHeadwordsResult {
  std::vector<SeforimHeadwordPointer> Rows;
  ORV_RECORD(DictSeforimHeadwordsResult, Rows)
};

}  // namespace orv::schema

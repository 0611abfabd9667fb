#pragma once
// Records of the full-text search results: hits with their snippet windows, one-shot results and stream chunks.
// The snippet text record and the line-range records live beside their first users (core/fulltext/fts_snippet_text.h,
// schema/search_records.h) and are reused here.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/fulltext/fts_snippet_text.h"
#include "schema/record.h"
#include "schema/search_records.h"

namespace orv::schema {

using FtsSnippetText = fulltext::FtsSnippetText;

// One matching line.
struct FtsHit {
  static constexpr std::int32_t kClippedStart = 1;  // the window does not start at the line's start
  static constexpr std::int32_t kClippedEnd = 2;    // the window ends before the line's end
  static constexpr std::int32_t kShortLine = 4;     // the window holds fewer words than the requested context

  std::int32_t LineId = 0;
  std::int32_t BookId = 0;        // 0 when the corpus does not know the line
  std::int32_t Score = 0;         // width of the smallest window holding every query group
  std::int32_t WordDistance = 0;  // word-position slack of that window
  std::int32_t SnippetStart = 0;  // window start in the line's HTML (UTF-16 units)
  std::int32_t SnippetEnd = 0;    // window end in the line's HTML (UTF-16 units)
  // Consecutive (start, length, term id) triples in UTF-16 units of the line's HTML: a start and a length, not a
  // start and an end; the term id numbers the matched term in the search's term table.
  std::vector<std::int32_t> SnippetMarks;
  std::int32_t SnippetFlags = 0;  // kClippedStart | kClippedEnd | kShortLine
  ORV_RECORD(FtsHit, LineId, BookId, Score, WordDistance, SnippetStart, SnippetEnd, SnippetMarks, SnippetFlags)
};

// The answer of a one-shot search; Terms are the term table's texts by term id.
struct FtsSearchResult {
  bool Ready = false;
  std::optional<std::string> Error;
  std::vector<FtsHit> Results;
  std::vector<std::string> Terms;
  std::vector<FtsSnippetText> SnippetTexts;
  ORV_RECORD(FtsSearchResult, Ready, Error, Results, Terms, SnippetTexts)
};

// One chunk of a streamed search; NewTerms are the term texts numbered since the previous chunk, in id order.
struct FtsStreamChunk {
  bool Ready = true;
  std::vector<FtsHit> Results;
  std::vector<std::string> NewTerms;
  std::vector<FtsSnippetText> SnippetTexts;
  bool Done = false;
  std::optional<std::string> Error;
  bool Restarted = false;
  std::optional<std::string> Stage;  // the search stage reached
  ORV_RECORD(FtsStreamChunk, Ready, Results, NewTerms, SnippetTexts, Done, Error, Restarted, Stage)
};

}  // namespace orv::schema

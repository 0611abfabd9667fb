#pragma once
// Records of the full-text search: the index status, hits with their snippet windows, one-shot results and stream
// chunks, and the arguments of the full-text operations.
// The snippet text record and the line-range records live beside their first users (core/fulltext/fts_snippet_text.h,
// schema/search_records.h) and are reused here.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/fulltext/fts_snippet_text.h"
#include "schema/common_records.h"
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

// A snapshot of the full-text index: the answer of "ftsIndexingStatus" and the item of "ftsIndexProgressStream".
// ProcessedChunks and TotalChunks count lines; Failed means the last build failed.
struct FtsIndexStatus {
  bool IsReady = false;
  bool IsIndexing = false;
  double Percentage = 0;  // one decimal, halves to even
  std::int32_t ProcessedChunks = 0;
  std::int32_t TotalChunks = 0;
  bool DbMissing = false;
  bool Failed = false;
  bool IsMerging = false;
  std::int32_t MergePassesDone = 0;
  std::int32_t MergePassesExpected = 0;
  std::optional<IndexBuildReason> BuildReason;
  std::optional<std::string> WaitReason;  // why no build starts yet, while the library is not ready to index
  ORV_RECORD(FtsIndexStatus, IsReady, IsIndexing, Percentage, ProcessedChunks, TotalChunks, DbMissing, Failed,
             IsMerging, MergePassesDone, MergePassesExpected, BuildReason, WaitReason)
};

// Argument of "ftsSearch"; a nil query is searched as "", a Cap of 0 or less answers every hit.
struct FtsSearchArgs {
  std::optional<std::string> Query;
  std::int32_t Cap = 0;
  std::int32_t MaxWordDistance = 10;
  bool RequireOrdered = false;
  std::int32_t ContextWords = 8;
  ORV_RECORD(FtsSearchArgs, Query, Cap, MaxWordDistance, RequireOrdered, ContextWords)
};

// Argument of "ftsSearchStream"; ResumeAfterLineId above 0 continues after that line.
struct FtsSearchStreamArgs {
  std::optional<std::string> Query;
  std::int32_t MaxWordDistance = 10;
  bool RequireOrdered = false;
  std::int32_t ContextWords = 8;
  std::int32_t ResumeAfterLineId = 0;
  ORV_RECORD(FtsSearchStreamArgs, Query, MaxWordDistance, RequireOrdered, ContextWords, ResumeAfterLineId)
};

// Argument of "ftsSnippetTexts"; ShortLineIds also get the texts of their neighbouring lines.
struct FtsSnippetTextsArgs {
  std::optional<std::vector<std::int32_t>> LineIds;
  std::optional<std::vector<std::int32_t>> ShortLineIds;
  ORV_RECORD(FtsSnippetTextsArgs, LineIds, ShortLineIds)
};

}  // namespace orv::schema

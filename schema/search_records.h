#pragma once
// Records of the line searches: the line ranges handed to the full-text index and its answer, and
// the substring search over line ranges.
#include <cstdint>
#include <string>
#include <vector>

#include "schema/record.h"

namespace orv::schema {

// Lines FirstLineIndex..LastLineIndex (both included) of one book.
struct FtsLineRange {
  std::int32_t BookId = 0;
  std::int32_t FirstLineIndex = 0;
  std::int32_t LastLineIndex = 0;
  ORV_RECORD(FtsLineRange, BookId, FirstLineIndex, LastLineIndex)
};

// Lines the full-text index found inside given ranges (parallel arrays); Answered false means the
// caller searches the lines itself.
struct FtsLinesSearchResult {
  bool Answered = false;
  std::vector<std::int32_t> BookIds;
  std::vector<std::int32_t> LineIndexes;
  std::vector<std::int32_t> LineIds;
  ORV_RECORD(FtsLinesSearchResult, Answered, BookIds, LineIndexes, LineIds)
};

// Argument of "linesSubstringSearch": RangeTriples is read three at a time (book, first, last).
struct LinesSubstringSearchArgs {
  std::string Query;
  std::vector<std::int32_t> RangeTriples;
  std::int32_t VersionId = 0;
  ORV_RECORD(LinesSubstringSearchArgs, Query, RangeTriples, VersionId)
};

// Four parallel arrays, one entry per matching line.
struct LinesSubstringSearchResult {
  std::vector<std::int32_t> BookIds;
  std::vector<std::int32_t> LineIndexes;
  std::vector<std::int32_t> LineIds;
  std::vector<std::int32_t> Counts;
  ORV_RECORD(LinesSubstringSearchResult, BookIds, LineIndexes, LineIds, Counts)
};

}  // namespace orv::schema

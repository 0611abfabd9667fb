#pragma once
// Records of the catalog searches: the typed-reference and title arguments, the hit as clients see
// it (five keys; the ranking keys stay in the process), the two search results and the index status.
// The three results share one layout of index state: when the index is not ready no search runs and
// the build fields say why.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "schema/common_records.h"
#include "schema/record.h"

namespace orv::schema {

// Argument of "catalogTocSearch"; nil is taken as "".
struct CatalogTocSearchArgs {
  std::optional<std::string> Query;
  ORV_RECORD(CatalogTocSearchArgs, Query)
};

// Argument of "catalogTitleSearch"; nil is taken as "".
struct CatalogTitleSearchArgs {
  std::optional<std::string> Query;
  ORV_RECORD(CatalogTitleSearchArgs, Query)
};

// One table-of-contents entry found by a catalog search.
struct CatalogTocHit {
  std::int32_t BookId = 0;
  std::int32_t LineIndex = 0;  // -1 when the entry has no line
  std::string TocPath;
  std::int32_t Level = 0;
  std::int64_t TreeOrder = 0;
  ORV_RECORD(CatalogTocHit, BookId, LineIndex, TocPath, Level, TreeOrder)
};

// Answer of "catalogTocSearch".
struct CatalogTocSearchResult {
  bool Ready = false;
  std::vector<CatalogTocHit> Results;
  bool Superseded = false;
  std::optional<std::string> Error;
  bool DbMissing = false;
  std::int32_t BuiltBooks = 0;
  std::int32_t TotalBooks = 0;
  std::optional<std::string> BuildFailure;
  bool RetryingAfterBuildFailure = false;
  bool Waiting = false;
  ORV_RECORD(CatalogTocSearchResult, Ready, Results, Superseded, Error, DbMissing, BuiltBooks, TotalBooks,
             BuildFailure, RetryingAfterBuildFailure, Waiting)
};

// Answer of "catalogTitleSearch".
struct CatalogTitleSearchResult {
  bool Ready = false;
  std::vector<std::int32_t> BookIds;
  bool Superseded = false;
  std::optional<std::string> Error;
  bool DbMissing = false;
  std::int32_t BuiltBooks = 0;
  std::int32_t TotalBooks = 0;
  std::optional<std::string> BuildFailure;
  bool RetryingAfterBuildFailure = false;
  bool Waiting = false;
  ORV_RECORD(CatalogTitleSearchResult, Ready, BookIds, Superseded, Error, DbMissing, BuiltBooks, TotalBooks,
             BuildFailure, RetryingAfterBuildFailure, Waiting)
};

// Answer of "catalogTocStatus".
struct CatalogTocStatus {
  bool Ready = false;
  bool Indexing = false;
  std::int32_t BuiltBooks = 0;
  std::int32_t TotalBooks = 0;
  bool DbMissing = false;
  std::optional<std::string> BuildFailure;
  bool RetryingAfterBuildFailure = false;
  bool Waiting = false;
  std::optional<IndexBuildReason> BuildReason;
  std::optional<std::string> WaitReason;  // while Waiting: why the library is not ready to index
  ORV_RECORD(CatalogTocStatus, Ready, Indexing, BuiltBooks, TotalBooks, DbMissing, BuildFailure,
             RetryingAfterBuildFailure, Waiting, BuildReason, WaitReason)
};

}  // namespace orv::schema

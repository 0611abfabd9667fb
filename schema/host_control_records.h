#pragma once
// Records of the host-control operations on the library choice and the update switch, and the
// index build causes that "indexBuildReasons" answers.
#include <optional>
#include <string>

#include "schema/common_records.h"
#include "schema/record.h"

namespace orv::schema {

// Argument of "setTurnOffUpdates".
struct BoolArg {
  bool Value = false;
  ORV_RECORD(BoolArg, Value)
};

// Answer of "getTurnOffUpdates" and "setTurnOffUpdates": the stored switch.
struct BoolResult {
  bool Value = false;
  ORV_RECORD(BoolResult, Value)
};

// Argument of "setSeforimDbPath".
struct DbPathArgs {
  std::optional<std::string> Path;
  ORV_RECORD(DbPathArgs, Path)
};

// Answer of the four seforim database path operations.
struct DbPathResult {
  std::string Path;
  bool IsCustom = false;
  bool Exists = false;
  bool UpdateInterrupted = false;
  bool Readable = false;
  bool ReadBusy = false;
  bool Restarting = false;
  std::string InstanceId;
  bool Cancelled = false;
  std::optional<std::string> Error;
  ORV_RECORD(DbPathResult, Path, IsCustom, Exists, UpdateInterrupted, Readable, ReadBusy, Restarting, InstanceId,
             Cancelled, Error)
};

// The last recorded build cause of each of the three indexes (nil where none was recorded).
struct IndexBuildReasons {
  std::optional<IndexBuildReason> FullTextSearch;
  std::optional<IndexBuildReason> CatalogToc;
  std::optional<IndexBuildReason> LocalFiles;
  ORV_RECORD(IndexBuildReasons, FullTextSearch, CatalogToc, LocalFiles)
};

}  // namespace orv::schema

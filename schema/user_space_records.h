#pragma once
// Records of the search over the user's own folders: its arguments and roots, the default folders and their
// titles, the check of a folder, the merged hits, and the display forms of local paths.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "schema/record.h"

namespace orv::schema {

// One root of "userSpaceSearch": a library category (CategoryId set) or a folder of the user's.
struct UserSpaceRootArg {
  std::optional<std::int32_t> CategoryId;
  std::optional<std::string> Folder;
  ORV_RECORD(UserSpaceRootArg, CategoryId, Folder)
};

// Argument of "userSpaceSearch"; nil Query is "", nil Roots none.
struct UserSpaceSearchArgs {
  std::optional<std::string> Query;
  std::vector<UserSpaceRootArg> Roots;
  ORV_RECORD(UserSpaceSearchArgs, Query, Roots)
};

// Answer of "claimDefaultUserSpaceFolders": the Torat Emet folders found on this machine.
struct DefaultUserSpaceFolders {
  std::vector<std::string> Folders;
  ORV_RECORD(DefaultUserSpaceFolders, Folders)
};

// Answer of "userSpaceRootTitles": one title per folder asked, in order.
struct UserSpaceRootTitles {
  std::vector<std::string> Titles;
  ORV_RECORD(UserSpaceRootTitles, Titles)
};

// Answer of "checkUserSpaceFolder"; Reason is "notFound", "notIndexedDrive", "excluded", "systemFolder" or "".
struct UserSpaceFolderCheckResult {
  bool Covered = false;
  std::string Reason;
  ORV_RECORD(UserSpaceFolderCheckResult, Covered, Reason)
};

// One merged hit: a library entry (BookId, LineIndex, TocPath) or a file (FilePath, Title, DisplayFolder).
struct UserSpaceSearchHit {
  std::int32_t BookId = 0;
  std::int32_t LineIndex = -1;
  std::string TocPath;
  std::string FilePath;
  std::string Title;
  std::string DisplayFolder;
  ORV_RECORD(UserSpaceSearchHit, BookId, LineIndex, TocPath, FilePath, Title, DisplayFolder)
};

// Answer of "userSpaceSearch". Ready starts true: a search over folders alone is always ready; with library
// roots the catalog search's state is copied in.
struct UserSpaceSearchResult {
  bool Ready = true;
  std::vector<UserSpaceSearchHit> Hits;
  bool Superseded = false;
  std::optional<std::string> Error;
  bool DbMissing = false;
  std::int32_t BuiltBooks = 0;
  std::int32_t TotalBooks = 0;
  std::optional<std::string> BuildFailure;
  bool RetryingAfterBuildFailure = false;
  bool Waiting = false;
  ORV_RECORD(UserSpaceSearchResult, Ready, Hits, Superseded, Error, DbMissing, BuiltBooks, TotalBooks, BuildFailure,
             RetryingAfterBuildFailure, Waiting)
};

// Argument of "displayLocalPaths": the paths and, at the same positions, whether each is a folder (missing: no).
struct DisplayLocalPathsArgs {
  std::vector<std::string> Paths;
  std::vector<bool> IsFolder;
  ORV_RECORD(DisplayLocalPathsArgs, Paths, IsFolder)
};

// Answer of "displayLocalPaths": a title and a display path per path asked, in order.
struct LocalPathDisplayResult {
  std::vector<std::string> Titles;
  std::vector<std::string> Paths;
  ORV_RECORD(LocalPathDisplayResult, Titles, Paths)
};

}  // namespace orv::schema

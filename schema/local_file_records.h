#pragma once
// Records of opening local files for viewing and handing them to the desktop.
#include <optional>
#include <string>

#include "schema/record.h"

namespace orv::schema {

// Argument of "openLocalFile" (and "cancelConversion").
struct OpenLocalFileArgs {
  std::optional<std::string> Path;
  ORV_RECORD(OpenLocalFileArgs, Path)
};

// Answer of "openLocalFile": the grant handles under which the HTTP host serves the file.
struct OpenLocalFileResult {
  std::string Handle;
  std::string FileName;
  std::string FolderHandle;
  bool IsZodizarAddin = false;
  bool Cancelled = false;
  std::optional<std::string> Error;
  ORV_RECORD(OpenLocalFileResult, Handle, FileName, FolderHandle, IsZodizarAddin, Cancelled, Error)
};

// Argument of "openFileInDefaultApp" and "revealFileInFolder".
struct OpenInDefaultAppArgs {
  std::optional<std::string> Path;
  ORV_RECORD(OpenInDefaultAppArgs, Path)
};

// Answer of the operations that hand a file to the desktop (and of a few other file operations).
struct OpenInDefaultAppResult {
  bool Ok = false;
  std::optional<std::string> Error;
  ORV_RECORD(OpenInDefaultAppResult, Ok, Error)
};

}  // namespace orv::schema

#pragma once
// Records of opening local files for viewing and handing them to the desktop, of the pickers, folder listings and
// incremental PDF saves, and of the local files index: locating documents by name, its status and the excluded
// folders.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "schema/common_records.h"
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

// Answer of "pickLocalFile" (its argument: a StringArg with the folder the dialog opens in).
struct PickLocalFileResult {
  std::string Path;
  std::string FileName;    // the chosen file's name without its folder
  bool Cancelled = false;  // closed without a choice: Path and FileName empty
  ORV_RECORD(PickLocalFileResult, Path, FileName, Cancelled)
};

// Answer of "pickFolder" (its argument: a StringArg with the dialog's title).
struct PickFolderResult {
  std::string Path;
  bool Cancelled = false;
  ORV_RECORD(PickFolderResult, Path, Cancelled)
};

// Answer of "listLocalFolder": names and display titles position by position; Error "notFound" for a missing
// folder, or why reading it stopped.
struct ListLocalFolderResult {
  std::vector<std::string> Folders;
  std::vector<std::string> Files;
  std::vector<std::string> FolderTitles;
  std::vector<std::string> FileTitles;
  std::optional<std::string> Error;
  ORV_RECORD(ListLocalFolderResult, Folders, Files, FolderTitles, FileTitles, Error)
};

// Argument of "writePdfTail": Tail goes at Offset once the bytes that end there equal Anchor; the file then ends
// with Tail.
struct WritePdfTailArgs {
  std::optional<std::string> Path;
  std::int64_t Offset = 0;
  std::optional<Bytes> Tail;
  std::optional<Bytes> Anchor;
  ORV_RECORD(WritePdfTailArgs, Path, Offset, Tail, Anchor)
};

// Argument of "locateDocuments": Max > 0 is the limit, 0 means 200, a negative value no limit.
struct LocateDocumentsArgs {
  std::optional<std::string> Query;
  std::int32_t Max = 0;
  ORV_RECORD(LocateDocumentsArgs, Query, Max)
};

// One document file found by the local files index.
struct FileHit {
  std::string FileName;       // the part of Path after its last "/"
  std::string Path;           // the full path, as the file system spells it
  std::int64_t ModifiedDate = 0;  // last-write time in Unix milliseconds
  std::string AddinName;      // the add-in's name for an add-in page, else ""
  std::string DisplayName;    // a Torat Emet book's title, else ""
  std::string DisplayFolder;  // the folder with Torat Emet folder titles, else ""
  ORV_RECORD(FileHit, FileName, Path, ModifiedDate, AddinName, DisplayName, DisplayFolder)
};

// Answer of "locateDocuments": the hits outside excluded folders, and how many matched in all.
struct LocateDocumentsResult {
  std::vector<FileHit> Results;
  std::int32_t Total = 0;
  ORV_RECORD(LocateDocumentsResult, Results, Total)
};

// Answer of "localFileIndexStatus".
struct LocalFileIndexStatusResult {
  bool IsBuilding = false;
  std::optional<std::string> Message;       // the running build's last status line
  std::optional<std::string> BuildFailure;  // why the last build failed, while none runs
  std::int32_t ProgressPercent = -1;        // of the running build; -1 when none runs
  std::optional<IndexBuildReason> BuildReason;
  ORV_RECORD(LocalFileIndexStatusResult, IsBuilding, Message, BuildFailure, ProgressPercent, BuildReason)
};

// Argument of "setExcludedFolders": the whole new list (nil is an empty one).
struct ExcludedFoldersArgs {
  std::optional<std::vector<std::string>> Folders;
  ORV_RECORD(ExcludedFoldersArgs, Folders)
};

// Answer of "getExcludedFolders" and "setExcludedFolders": the stored list, and the failure of a save.
struct ExcludedFoldersResult {
  std::vector<std::string> Folders;
  std::optional<std::string> Error;
  ORV_RECORD(ExcludedFoldersResult, Folders, Error)
};

}  // namespace orv::schema

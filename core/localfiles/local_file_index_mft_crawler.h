#pragma once
// The rules that decide which files the local files index holds at all, shared by every feeder of the index:
// the indexed extensions, the skipped folder names (compared without regard to case) and the test of a path's
// folders. The volume enumeration with a change journal builds on these; until a volume layer offers one, no
// volume is a journal volume and every volume is walked.
#include <string>
#include <string_view>
#include <vector>

#include "core/localfiles/local_file_volumes.h"

namespace orv::localfiles {

class LocalFileIndexMftCrawler {
 public:
  LocalFileIndexMftCrawler() = delete;

  // ".pdf", ".doc", ".docx", ".docm", ".dot", ".dotx", ".dotm", ".htm", ".html", ".odt", ".rtf", ".txt".
  static const std::vector<std::string>& IndexedExtensions();
  // The text from the last "." of the name, dot included; "" when the name has none.
  static std::string_view ExtensionOf(std::string_view name);
  // The name's extension is an indexed one, in any case.
  static bool HasIndexedExtension(std::string_view name);

  // The 52 folder names of system, package, runtime, cache, developer and recycle-bin folders, plus
  // "lost+found", ".cache", ".Trash" and "Trash".
  static const std::vector<std::string>& SkippedDirectoryNames();
  // One of those names in any case, or a name beginning ".Trash-" (a per-user trash folder of a volume).
  static bool IsSkippedDirectoryName(std::string_view name);
  // The system folders at the top of the volume rooted at "/" (bin, boot, dev, etc, lib…, usr, var).
  static bool IsSystemTopLevelName(std::string_view name);

  // True when a folder of the path (never its last part, the file name) is skipped. With a volume root, only the
  // folders below the root are tested, and below "/" its top-level system folders count too.
  static bool IsInSkippedDirectory(std::string_view path, std::string_view volume_root = {});

  // The volumes read through a change journal: none yet.
  static std::vector<LocalFileVolume> GetNtfsDrives() { return {}; }
};

}  // namespace orv::localfiles

#pragma once
// One folder as a folder browser shows it: its visible sub-folders and the documents the service opens
// (LocalFileOpenRules::IsSupported, and web archives for the viewer), each with its Torat Emet title or "", sorted by name ignoring case (ordinal,
// invariant). Hidden means a name beginning with "."; links are followed, and a dangling link is left out.
#include <optional>
#include <string>
#include <vector>

#include "core/localfiles/torat_emet_names.h"

namespace orv::localfiles {

class LocalFolderListing {
 public:
  struct Listing {
    std::vector<std::string> Folders;
    std::vector<std::string> Files;
    std::vector<std::string> FolderTitles;  // position by position; "" for none
    std::vector<std::string> FileTitles;
    std::optional<std::string> Error;  // "notFound", or why reading stopped (with what was read before)
    bool operator==(const Listing&) const = default;
  };

  // Never throws for a file-system failure: a missing folder (or an empty path) is "notFound", an unreadable one
  // its message.
  static Listing List(const std::string& folder, const ToratEmetNames& names = *ToratEmetNames::BuiltIn());
  // Gives each name its title (folder flag: a folder's title, else a file's) and sorts both lists by name.
  static void FillTitlesAndSort(const std::string& folder, std::vector<std::string>& entry_names,
                                std::vector<std::string>& titles, bool folders, const ToratEmetNames& names);
};

}  // namespace orv::localfiles

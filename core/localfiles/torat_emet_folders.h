#pragma once
// The folders of an installed Torat Emet copy: its Books folder beside the user's MyBooks folder (which counts
// only when a .txt file lies somewhere below it), found under the user's Documents folder and under the install
// roots that the copy registered. Torat Emet is a Windows program, so a registered copy lives in a Wine prefix
// whose registry files name its folders as "X:\…" paths, mapped through the prefix's drive links. Nothing here
// keeps state or fails on what it reads: unreadable registries and folders only remove candidates.
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace orv::localfiles {

class WineRegistryFile;

class ToratEmetFolders {
 public:
  ToratEmetFolders() = delete;

  static constexpr const char* kInstallLabel = "תורת אמת";
  static constexpr const char* kPersonalLabel = "תורת אמת - ספרים אישיים";

  // Where Locate looks. A callback that throws counts as giving nothing.
  struct Probe {
    std::function<std::optional<std::string>()> Documents;
    std::function<std::vector<std::string>()> InstallRoots;
    // Documents: ORV_TEST_DOCUMENTS_DIR when it holds more than white space, else the profile's Documents folder.
    // Install roots: none when ORV_TEST_DOCUMENTS_DIR is set, else the registered ones of WinePrefix().
    static Probe Default();
  };

  // The existing Books and MyBooks folders, absolute, without trailing "/", each once, in the order considered:
  // per install root its Books, then per root the MyBooks beside it, then those under Documents. Null probe: the
  // default one. A stopped token throws base::OperationCancelled (from the .txt scan).
  static std::vector<std::string> Locate(const Probe* probe, std::stop_token token);
  // kInstallLabel for a Books folder Locate finds, kPersonalLabel for a MyBooks folder it finds, else "".
  static std::string RootTitle(std::string_view folder, const Probe* probe, std::stop_token token);

  // WINEPREFIX when it holds more than white space, else ".wine" in the home folder.
  static std::filesystem::path WinePrefix();
  // The install roots registered in the prefix (the user's hive, then the machine's; "Software" then
  // "Software\Wow6432Node" in each), mapped to local folders, in the order found. None without a prefix.
  static std::vector<std::string> ReadRegisteredInstallRoots(const std::filesystem::path& prefix);
  // The InstallLocation and the folders of DisplayIcon and UninstallString of every uninstall entry that names
  // Torat Emet, appended as the registry spells them (Windows paths).
  static void ReadUninstallEntries(const WineRegistryFile& hive, std::string_view root, std::vector<std::string>& list);
  // The folders of the App Paths entries of bh3.exe and bh3_unicode.exe.
  static void ReadAppPaths(const WineRegistryFile& hive, std::string_view root, std::vector<std::string>& list);
  // The folder of a command line's program: a quoted program path, else the text before a trailing ",<icon index>",
  // else the whole text; nothing for a blank command or one without a folder part.
  static std::optional<std::string> FolderOfCommand(std::string_view command);
  // "X:\…" (or "X:/…") as the same path below the prefix's "dosdevices/x:" link, resolved; nothing for any other
  // form of path or a drive the prefix lacks.
  static std::optional<std::string> MapWindowsPath(const std::filesystem::path& prefix, std::string_view windows_path);
  // A file whose name ends in ".txt" (any case) lies somewhere below the folder, hidden entries included;
  // symbolic links to folders are not followed, unreadable folders are skipped.
  static bool ContainsTxtFile(const std::string& folder, std::stop_token token);
};

}  // namespace orv::localfiles

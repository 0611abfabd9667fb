#pragma once
// The local files index: one document per indexed file of the user's volumes (and per add-in page), in a store
// folder of the index library with its format version; the build, which walks every volume; and the two path
// searches, by typed words and by typed words under chosen folders with their own ranking. The library is
// reached only from this module's sources. Writes and searches may run on any threads at once.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "core/localfiles/local_file_path_entry.h"
#include "core/localfiles/local_file_volumes.h"

namespace orv::localfiles {

class ToratEmetNames;
struct LocalFileDocument;
struct LocalFileIndexState;

// Another writer (of this process or another) holds the store.
class LocalFileIndexLockedError : public base::IoError {
 public:
  using base::IoError::IoError;
};

// Where an index lives and what it indexes.
struct LocalFileIndexSetup {
  std::filesystem::path StoreFolder;
  // Test mode: this one folder replaces the volumes; no enrichment.
  std::optional<std::string> TestFolder;
  // The volumes a build walks, asked at the start of every build (default: the configured volumes).
  std::function<std::vector<LocalFileVolume>()> Volumes;
  // The Torat Emet table (default: the built-in one).
  std::shared_ptr<const ToratEmetNames> Names;
  // Lines for the log at information level (paths left out of a build).
  std::function<void(const std::string&)> Notice;

  // The process's index: StoreFolder(), TestIndexFolder() and the defaults above.
  static LocalFileIndexSetup ForProcess();
};

class LocalFileIndex {
 public:
  static constexpr const char* kVersionFileName = "format-version.txt";
  static constexpr const char* kFormatVersion = "3";

  using StatusCallback = std::function<void(const std::string& line)>;
  using ReasonCallback = std::function<void(const std::string& line)>;
  using ProgressCallback = std::function<void(std::int32_t percent)>;

  // Opens the store folder (creating it; an index of another format version is replaced, with its cursor files).
  // A held store throws LocalFileIndexLockedError. An index that cannot be opened for another reason is
  // discarded once and started empty; RecoveryReason() then says why.
  explicit LocalFileIndex(LocalFileIndexSetup setup);
  ~LocalFileIndex();  // Dispose
  LocalFileIndex(const LocalFileIndex&) = delete;
  LocalFileIndex& operator=(const LocalFileIndex&) = delete;

  // "filesystemindex" under the data root, or "filesystemindex-rig-test" in test mode; fixed at first use.
  static const std::filesystem::path& StoreFolder();
  // ORV_TEST_INDEX_FOLDER when it holds more than white space.
  static std::optional<std::string> TestIndexFolder();
  // The folder with trailing "/" removed and exactly one appended; its case kept.
  static std::string FolderPrefix(std::string_view folder);
  // A backslash before every "*", "?" and "\", so that the text matches itself in a wildcard pattern.
  static std::string EscapeWildcard(std::string_view text);
  // Last-write time as decimal Unix milliseconds; "0" for a missing or unreadable file.
  static std::string GetLastWriteUnixMs(const std::string& path);
  // The first string value after the quoted name, with \" \/ \\ \n \r \t decoded; nothing when absent.
  static std::optional<std::string> ReadJsonStringField(std::string_view json, std::string_view name);
  // Exercises once, on the calling thread, every facility of the index library this index uses.
  static void WarmUp();

  const std::filesystem::path& Folder() const;
  // "index unreadable, rebuilt: " + why, when the constructor had to discard a damaged index.
  const std::optional<std::string>& RecoveryReason() const;

  // Live documents, after a refresh attempt that does not wait.
  std::int32_t Count();

  // Test mode: indexes the test folder. Otherwise walks every volume (no volume has a journal cursor yet), then
  // commits, refreshes and adds the add-in pages. Throws base::InvalidOperationError "No indexable drives found."
  // without volumes, base::OperationCancelled between volumes and inside a walk. Callbacks may be empty.
  void Build(const StatusCallback& status, const std::stop_token& cancel, const ReasonCallback& reason,
             const ProgressCallback& progress);
  // Replaces the volume's documents with those of the paths; does not commit.
  void RebuildDrive(const LocalFileVolume& volume, const std::vector<std::string>& paths);

  // Files whose lower-cased path, add-in name or Torat Emet alias contains every typed word, best scores first;
  // `total` counts every match. With folders it is the folder search without excluded folders.
  std::vector<PathEntry> Search(std::string_view query, const std::optional<std::string>& volume_key,
                                const std::vector<std::string>* folders, std::int32_t max, std::int32_t& total);
  // Files under the folders holding every typed word below the folder (or as an alias), ranked: name made of
  // the words, then name and folders together, then the folders' order, then the path. At most 1,000 hits.
  std::vector<PathEntry> SearchUnderFolders(std::string_view query, const std::optional<std::string>& volume_key,
                                            const std::vector<std::string>& folders,
                                            const std::vector<std::string>* excluded, std::int32_t max,
                                            std::int32_t& total);
  // One document per installed add-in ("zodizar/plugins/<folder>/manifest.json"), named after the add-in.
  void EnrichZodizarAddins(const StatusCallback& status);

  // Change applications in progress.
  std::int32_t BusyCount() const;
  void Dispose();

  // The document the index would store for the path (its values, before the library sees them).
  LocalFileDocument MakeDocument(std::string_view path, std::string_view volume_key, std::string_view addin_name) const;

 private:
  std::unique_ptr<LocalFileIndexState> state_;
};

}  // namespace orv::localfiles

/*
 * Every path is built on OwnFolder(), which asks AppFileLocator anew on each call, so nothing is
 * cached here.
 */
#include "core/downloads/seforim_library_download_locations.h"

#include <system_error>

#include "core/library/app_file_locator.h"

namespace orv::downloads {

std::filesystem::path SeforimLibraryDownloadLocations::OwnFolder() { return library::AppFileLocator::FamilyFolder() / "books"; }
std::filesystem::path SeforimLibraryDownloadLocations::OwnDatabase() { return OwnFolder() / "seforim.db"; }
std::filesystem::path SeforimLibraryDownloadLocations::StagedDatabase() { return OwnFolder() / "seforim.db.next"; }
std::filesystem::path SeforimLibraryDownloadLocations::ArchivePart() { return OwnFolder() / "seforim.db.zst.part"; }
std::filesystem::path SeforimLibraryDownloadLocations::ArchiveResumeRecord() {
  return OwnFolder() / "seforim.db.zst.part.json";
}
std::filesystem::path SeforimLibraryDownloadLocations::Extracting() { return OwnFolder() / "seforim.db.extracting"; }
// The suffix is appended to the text, so dots in a patch name survive: "a.b" gives "a.b.part".
std::filesystem::path SeforimLibraryDownloadLocations::PatchPartPath(const std::string& name) {
  return OwnFolder() / (name + ".part");
}
std::filesystem::path SeforimLibraryDownloadLocations::PatchResumeRecordPath(const std::string& name) {
  return OwnFolder() / (name + ".part.json");
}
std::filesystem::path SeforimLibraryDownloadLocations::PatchDatabasePath(const std::string& name) {
  return OwnFolder() / (name + ".db");
}

// This overload of remove reports failure through the error code instead of throwing, and a
// missing file is no error. The outcome is dropped, so a caller that needs the file gone must
// check for itself.
void SeforimLibraryDownloadFiles::TryDelete(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

}  // namespace orv::downloads

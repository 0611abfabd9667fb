/*
 * Describes and deletes the library in the program's own folder, and stores whether the user
 * declined it. IsInUse compares the database the resolver picks with the own one, and both other
 * operations lean on it: Describe ends a decline when it is true, and TryDelete refuses.
 */
#include "core/downloads/own_seforim_library.h"

#include <filesystem>
#include <system_error>

#include "core/downloads/seforim_library_download_locations.h"
#include "core/library/app_settings_registry.h"
#include "core/library/seforim_db_path_resolver.h"

namespace orv::downloads {
namespace fs = std::filesystem;

namespace {

// The path with every link resolved as far as it exists.
fs::path RealPath(const fs::path& p) {
  std::error_code ec;
  // weakly_canonical accepts a path whose last parts do not exist, so the own database can be
  // compared before it is installed.
  fs::path real = fs::weakly_canonical(fs::absolute(p, ec), ec);
  // The fallback works on the text alone and leaves links unresolved.
  return ec ? fs::absolute(p, ec).lexically_normal() : real;
}

}  // namespace

bool OwnSeforimLibrary::IsInUse() {
  const auto resolved = library::SeforimDbPathResolver::Resolve().Path;
  if (!resolved || resolved->empty()) return false;
  return RealPath(*resolved).native() == RealPath(SeforimLibraryDownloadLocations::OwnDatabase()).native();
}

bool OwnSeforimLibrary::Declined() {
  return library::AppSettingsRegistry::Get("Orvanel", "OwnLibrary", "KeepChosen", "") == "1";
}

void OwnSeforimLibrary::Decline() { library::AppSettingsRegistry::Set("Orvanel", "OwnLibrary", "KeepChosen", "1"); }

schema::OwnSeforimLibraryInfo OwnSeforimLibrary::Describe() {
  const bool in_use = IsInUse();
  // This has to come before Declined() is read for the record below, or the answer would still
  // show the ended decline.
  if (in_use && Declined()) library::AppSettingsRegistry::Set("Orvanel", "OwnLibrary", "KeepChosen", "");
  schema::OwnSeforimLibraryInfo info;
  const fs::path own = SeforimLibraryDownloadLocations::OwnDatabase();
  info.Path = own.string();
  std::error_code ec;
  info.Exists = fs::is_regular_file(own, ec);
  // This sums all files of the folder, so it can be above zero while Exists is false, for instance
  // with only a partial download there.
  info.SizeBytes = SizeOnDisk();
  info.InUse = in_use;
  info.Declined = Declined();
  return info;
}

std::int64_t OwnSeforimLibrary::SizeOnDisk() {
  std::int64_t total = 0;
  std::error_code ec;
  // A missing folder sets the error, so the loop is skipped and the total stays 0.
  fs::directory_iterator it(SeforimLibraryDownloadLocations::OwnFolder(), ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code file_ec;
    if (!it->is_regular_file(file_ec)) continue;
    const auto n = it->file_size(file_ec);
    if (!file_ec) total += static_cast<std::int64_t>(n);
  }
  return total;
}

bool OwnSeforimLibrary::TryDelete() {
  if (IsInUse()) return false;
  const fs::path folder = SeforimLibraryDownloadLocations::OwnFolder();
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return true;
  bool all = true;
  fs::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    // Real subfolders are skipped, but a link to a folder is removed like a file; its target stays
    // untouched.
    if (it->is_directory(type_ec) && !it->is_symlink(type_ec)) continue;
    std::error_code remove_ec;
    fs::remove(it->path(), remove_ec);
    // A file that has vanished in the meantime is as good as deleted.
    if (remove_ec && remove_ec != std::errc::no_such_file_or_directory) all = false;
  }
  // A listing that broke off counts as failure too, since files may remain unseen.
  return all && !ec;
}

}  // namespace orv::downloads

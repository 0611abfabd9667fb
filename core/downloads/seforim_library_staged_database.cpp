#include "core/downloads/seforim_library_staged_database.h"

#include <system_error>

#include "platform/known_folders.h"

namespace orv::downloads {

std::filesystem::path SeforimLibraryStagedDatabase::BooksFolder(const std::filesystem::path& local_app_data) {
  return local_app_data / "Tamrisk" / "books";
}

bool SeforimLibraryStagedDatabase::PromoteIfStaged(const std::filesystem::path& local_app_data) {
  const auto folder = BooksFolder(local_app_data);
  const auto staged = folder / "seforim.db.next";
  const auto db = folder / "seforim.db";
  std::error_code ec;
  if (!std::filesystem::is_regular_file(staged, ec)) return false;
  // rename() replaces the old database in one step; a reader never sees a half-copied file.
  std::filesystem::rename(staged, db, ec);
  if (ec) return false;
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    std::error_code ignored;
    std::filesystem::remove(folder / (std::string("seforim.db") + suffix), ignored);
  }
  return true;
}

bool SeforimLibraryStagedDatabase::PromoteIfStaged() {
  return PromoteIfStaged(platform::KnownFolders::LocalAppData());
}

}  // namespace orv::downloads

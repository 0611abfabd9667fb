#pragma once
// A downloaded library waits as "seforim.db.next" beside "seforim.db" until the next start, when
// nothing has the database open; PromoteIfStaged moves it into place.
#include <filesystem>

namespace orv::downloads {

struct SeforimLibraryStagedDatabase {
  // The folder that holds the library: <local application data>/Tamrisk/books.
  static std::filesystem::path BooksFolder(const std::filesystem::path& local_app_data);

  // Moves a staged "seforim.db.next" over "seforim.db" and deletes the old database's -wal, -shm and
  // -journal files. False when nothing is staged or the move fails (the staged file then stays).
  static bool PromoteIfStaged(const std::filesystem::path& local_app_data);
  // The same for the current user's local application data folder.
  static bool PromoteIfStaged();
};

}  // namespace orv::downloads

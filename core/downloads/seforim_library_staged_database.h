#pragma once
// A library downloaded by an update waits as "seforim.db.next" beside "seforim.db" until the next start, when
// nothing has the database open; PromoteIfStaged moves it into place. Every crash point before the move leaves
// "seforim.db.next" for the next start, and the old database's logs are gone before the new file takes its name,
// so SQLite never replays them into it.
#include <filesystem>
#include <functional>

namespace orv::downloads {

struct SeforimLibraryStagedDatabase {
  // The steps of a promotion, for tests that stop it between them (by throwing).
  enum class Step { SideFilesDeleted, Moved };
  using StepHook = std::function<void(Step)>;

  // In the own library folder: false when nothing is staged, when another process holds "seforim.db" open,
  // when one of its "-wal", "-shm" or "-journal" files cannot be deleted, or when the move fails (the staged
  // file then stays); true once the staged file replaced "seforim.db".
  static bool PromoteIfStaged();
  // The same in the given folder.
  static bool PromoteIfStaged(const std::filesystem::path& folder, const StepHook& hook = nullptr);

  // What a job that a crash (or kill) interrupted leaves and nothing will ever use: "seforim.db.extracting" and the
  // decompressed patches (N + ".db" beside N + ".part"), each unless a process holds it open. Answers how many
  // files went. Called at start, before any job runs.
  static int RemoveInterruptedWork();
  static int RemoveInterruptedWork(const std::filesystem::path& folder);

  // A patch interrupted by a crash leaves "seforim.db-journal" beside the own library, which a read-only
  // connection cannot roll back (it answers SQLITE_READONLY_ROLLBACK): opened once for writing before any reader,
  // SQLite rolls the interrupted patch back. A cold journal (its header zeroed), which SQLite leaves, is removed.
  // True when a journal was there and the library then opened cleanly.
  static bool RollBackInterruptedPatch();
  static bool RollBackInterruptedPatch(const std::filesystem::path& database);
};

}  // namespace orv::downloads

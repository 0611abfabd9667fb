#include "core/downloads/seforim_library_staged_database.h"

#include <gtest/gtest.h>

#include <fstream>

#include "testing/temp_dir.h"

namespace orv::downloads {
namespace {

void Write(const std::filesystem::path& p, const std::string& text) { std::ofstream(p) << text; }
std::string Read(const std::filesystem::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(SeforimLibraryStagedDatabase, PromotesAndDropsSideFiles) {
  testing::TempDir root;
  const auto books = SeforimLibraryStagedDatabase::BooksFolder(root.path());
  std::filesystem::create_directories(books);
  Write(books / "seforim.db", "old");
  Write(books / "seforim.db-wal", "w");
  Write(books / "seforim.db-shm", "s");
  Write(books / "seforim.db.next", "new");
  EXPECT_TRUE(SeforimLibraryStagedDatabase::PromoteIfStaged(root.path()));
  EXPECT_EQ(Read(books / "seforim.db"), "new");
  EXPECT_FALSE(std::filesystem::exists(books / "seforim.db.next"));
  EXPECT_FALSE(std::filesystem::exists(books / "seforim.db-wal"));
  EXPECT_FALSE(std::filesystem::exists(books / "seforim.db-shm"));
  // Nothing staged: nothing happens.
  EXPECT_FALSE(SeforimLibraryStagedDatabase::PromoteIfStaged(root.path()));
  EXPECT_EQ(Read(books / "seforim.db"), "new");
}

TEST(SeforimLibraryStagedDatabase, FailedMoveKeepsTheStagedFile) {
  testing::TempDir root;
  const auto books = SeforimLibraryStagedDatabase::BooksFolder(root.path());
  std::filesystem::create_directories(books / "seforim.db" / "x");  // a non-empty folder cannot be replaced
  Write(books / "seforim.db.next", "new");
  EXPECT_FALSE(SeforimLibraryStagedDatabase::PromoteIfStaged(root.path()));
  EXPECT_EQ(Read(books / "seforim.db.next"), "new");
}

}  // namespace
}  // namespace orv::downloads

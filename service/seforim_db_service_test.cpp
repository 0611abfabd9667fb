/*
 * Covers which errors count as transient, how the read check limits its logging and what a service
 * without a path answers. The read check runs against a real file that is switched between garbage
 * and a built database. Log lines are counted in captured standard output, so the logger has to
 * write there.
 */
#include "service/seforim_db_service.h"

#include <sqlite3.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/errors.h"
#include "core/library/sqlite_statement.h"
#include "testing/seforim_db_builder.h"
#include "testing/temp_dir.h"

namespace orv::service {
namespace {

// Steps one character past each hit, so overlapping matches count too: "aa" is found twice in
// "aaa".
std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(SeforimDbService, TransientReadErrors) {
  EXPECT_TRUE(SeforimDbService::IsTransientReadError(library::SqliteError(SQLITE_BUSY, "busy")));
  EXPECT_TRUE(SeforimDbService::IsTransientReadError(library::SqliteError(SQLITE_LOCKED_SHAREDCACHE, "locked")));
  EXPECT_FALSE(SeforimDbService::IsTransientReadError(library::SqliteError(SQLITE_NOTADB, "not a database")));
  EXPECT_FALSE(SeforimDbService::IsTransientReadError(std::runtime_error("x")));
  // An I/O error wrapped in another error counts as transient.
  try {
    try {
      throw std::filesystem::filesystem_error("read", std::make_error_code(std::errc::io_error));
    } catch (...) {
      // Has to run inside the catch block, where it takes the current error along as the nested
      // one.
      std::throw_with_nested(std::runtime_error("outer"));
    }
  } catch (const std::exception& e) {
    EXPECT_TRUE(SeforimDbService::IsTransientReadError(e));
  }
}

TEST(SeforimDbService, ReadCheckLogsOnlyChangesOfItsFailure) {
  testing::TempDir dir;
  const auto path = dir / "seforim.db";
  // The temporary stream closes at the end of the statement, so all 4096 bytes are written to the
  // file before the next check.
  auto garbage = [&] { std::ofstream(path, std::ios::trunc) << std::string(4096, 'x'); };
  garbage();
  SeforimDbService service(std::make_unique<library::SeforimDbQueries>(path.string()));

  ::testing::internal::CaptureStdout();
  EXPECT_EQ(service.CheckRead(), 2);
  EXPECT_EQ(service.CheckRead(), 2);
  EXPECT_EQ(service.CheckRead(), 2);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(Count(out, "seforim DB read check: unreadable"), 1u) << out;

  // The same service object reads the replaced file, so one test covers failure, success and
  // failure again.
  testing::SeforimDbBuilder::Standard(testing::SeforimDbVariant::Modern).Write(path);
  EXPECT_EQ(service.CheckRead(), 0);
  garbage();
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(service.CheckRead(), 2);  // a success in between makes the next failure log again
  out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(Count(out, "seforim DB read check: unreadable"), 1u) << out;

  // No path at all ends at the availability check, which also gives 2.
  SeforimDbService none(std::make_unique<library::SeforimDbQueries>(std::nullopt));
  EXPECT_EQ(none.CheckRead(), 2);
  EXPECT_TRUE(none.GetLineIds(1, 0, 10).empty());
  EXPECT_THROW(none.GetLineIds(1, 0, INT32_MAX), base::ArgumentOutOfRangeError);  // refused with or without a library
  EXPECT_FALSE(none.GetLineCharCounts(1));
  none.Warmup();  // nothing to warm without a library
}

}  // namespace
}  // namespace orv::service

/*
 * Checks that a folder has one lock holder at a time, first inside one process and then between a
 * process and its forked children, with pipes setting the order of steps.
 */
#include "search/index_write_lock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "search/test_temp_folder.h"

namespace orv::search {
namespace {

using test::TempFolder;

// An empty result means the lock was obtained, and the local object has released it again on
// return; exceptions other than IndexWriteLockException pass through.
std::string LockMessage(const std::filesystem::path& folder) {
  try {
    IndexWriteLock lock(folder);
    return "";
  } catch (const IndexWriteLockException& e) {
    return e.what();
  }
}

TEST(IndexWriteLockTest, SecondHolderInTheSameProcessIsRefused) {
  TempFolder dir;
  const auto folder = dir / "index";
  const std::string expected = "Another process is already writing to the index directory: " + folder.string();
  {
    IndexWriteLock first(folder);  // creates the folder
    EXPECT_EQ(LockMessage(folder), expected);
  }
  // Released: the file stays, and a new holder gets the lock.
  EXPECT_TRUE(std::filesystem::exists(folder / IndexWriteLock::kFileName));
  IndexWriteLock again(folder);
  // Sets the descriptor to -1, so the destructor closes nothing a second time.
  again.Dispose();
  EXPECT_EQ(LockMessage(folder), "");
}

// A child process holds the lock while the parent tries, then the parent holds it while a child tries.
TEST(IndexWriteLockTest, TwoProcessesExcludeEachOther) {
  TempFolder dir;
  const auto folder = dir / "index";
  const std::string expected = "Another process is already writing to the index directory: " + folder.string();

  int ready[2], release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    int code = 0;
    try {
      IndexWriteLock lock(folder);
      char c = 'r';
      if (::write(ready[1], &c, 1) != 1) code = 2;
      if (::read(release[0], &c, 1) != 1) code = 3;
    } catch (...) {
      code = 1;
    }
    ::_exit(code);
  }
  char c;
  // Waits for the child's byte, written only once it holds the lock; the child then keeps the lock
  // until it reads from release.
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  EXPECT_EQ(LockMessage(folder), expected);
  ASSERT_EQ(::write(release[1], "x", 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(holder, &status, 0), holder);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  IndexWriteLock mine(folder);
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  // The child inherits the parent's descriptor, but LockMessage opens the file anew, and flock
  // treats that as another holder. The child's exit does not release the parent's lock, since the
  // parent still has its descriptor open.
  const pid_t contender = ::fork();
  ASSERT_GE(contender, 0);
  if (contender == 0) {
    const std::string message = LockMessage(folder);
    const ssize_t n = ::write(report[1], message.data(), message.size());
    ::_exit(n == static_cast<ssize_t>(message.size()) ? 0 : 1);
  }
  ::close(report[1]);
  std::string received;
  char buffer[512];
  // Reads until end of file, which comes once the child exits because the parent has closed its
  // own write end.
  for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;) received.append(buffer, static_cast<size_t>(n));
  ASSERT_EQ(::waitpid(contender, &status, 0), contender);
  EXPECT_EQ(received, expected);
  for (int fd : {ready[0], ready[1], release[0], release[1], report[0]}) ::close(fd);
}

}  // namespace
}  // namespace orv::search

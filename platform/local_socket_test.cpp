#include "platform/local_socket.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orv::platform {
namespace {

std::string UniqueName(const std::string& what) { return "orv-socket-test-" + what + "-" + std::to_string(getpid()); }

int ConnectNonBlocking(const std::string& address) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, address.data(), address.size());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), offsetof(sockaddr_un, sun_path) + address.size()) == 0) return fd;
  close(fd);
  return -1;
}

// Runs body as uid 65534 in a child process; its exit status (0 when body returns true).
int AsNobody(const std::function<bool()>& body) {
  const pid_t child = fork();
  if (child == 0) {
    if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(3);
    _exit(body() ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// A burst of connections waits in the listen queue instead of being refused (with a queue of 64, a hundred or more
// of 300 connects failed with EAGAIN while the server was busy).
TEST(LocalSocket, TheListenQueueIsTheSystemsLargest) {
  int somaxconn = 0;
  std::ifstream("/proc/sys/net/core/somaxconn") >> somaxconn;
  if (somaxconn > 0) {
    EXPECT_EQ(MaxListenBacklog(), somaxconn);
  }
  const std::string address = UserPipeAddress(UniqueName("burst"), geteuid());
  const int listener = BindAbstractListener(address, MaxListenBacklog());
  ASSERT_GE(listener, 0);
  const int burst = std::min(300, MaxListenBacklog());
  std::vector<int> clients;
  for (int i = 0; i < burst; ++i) clients.push_back(ConnectNonBlocking(address));  // nobody accepts meanwhile
  EXPECT_EQ(std::count(clients.begin(), clients.end(), -1), 0);
  for (int fd : clients) close(fd);
  close(listener);
}

// Anyone can bind an abstract name first: the holder of a name is told by uid, and a client of the installed
// service's name talks only to a server that root made, even when the name's holder is the client's own user.
TEST(LocalSocket, WhoHoldsANameAndWhichServersAClientAccepts) {
  const std::string mutex = UniqueName("mutex");
  {
    GlobalMutex held(mutex);
    ASSERT_TRUE(held.Acquired());
    EXPECT_FALSE(GlobalMutex(mutex).Acquired());
    const auto holder = GlobalMutex::Holder(mutex);
    ASSERT_TRUE(holder);
    EXPECT_EQ(holder->uid, geteuid());
    EXPECT_EQ(holder->pid, getpid());
  }
  EXPECT_FALSE(GlobalMutex::Holder(mutex));
  EXPECT_FALSE(ListenerCredentials(ServicePipeAddress(UniqueName("nobody-listens"))));

  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const std::string pipe = UniqueName("service");
  // A process of one user serves the service's name; a client of that same user refuses it.
  EXPECT_EQ(AsNobody([&] {
              const int listener = BindAbstractListener(ServicePipeAddress(pipe), 4);
              if (listener < 0) return false;
              std::string error;
              const int fd = ConnectToPipe(pipe, &error);
              return fd < 0 && errno == EACCES &&
                     error == "@orvanel-pipe/" + pipe + " is served by a process of another user (uid 65534)";
            }),
            0);
  // Served by root, the same client is admitted.
  const int listener = BindAbstractListener(ServicePipeAddress(pipe), 4);
  ASSERT_GE(listener, 0);
  EXPECT_EQ(AsNobody([&] {
              const int fd = ConnectToPipe(pipe, nullptr);
              return fd >= 0;
            }),
            0);
  close(listener);
}

}  // namespace
}  // namespace orv::platform

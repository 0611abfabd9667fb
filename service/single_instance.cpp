#include "service/single_instance.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "base/unique_fd.h"
#include "platform/local_socket.h"
#include "platform/process_info.h"
#include "platform/runtime_folder.h"
#include "platform/runtime_lock.h"
#include "service/pipe_server.h"

namespace orv::service {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kShutdownWait{10'000};
constexpr milliseconds kKillWait{5000};

}  // namespace

const Bytes& SingleInstanceInstalledServiceWins::BuildShutdownFrame() {
  static const Bytes frame = {0x81, 0xA2, 'O', 'p', 0xA8, 's', 'h', 'u', 't', 'd', 'o', 'w', 'n'};
  return frame;
}

std::string SingleInstanceInstalledServiceWins::ConsoleMutexName() {
  return std::string(kConsoleMutexName) + "/" + std::to_string(geteuid());
}

std::vector<SingleInstanceInstalledServiceWins::ProductPipe> SingleInstanceInstalledServiceWins::ProductPipes() {
  // /proc/net/unix: "Num RefCount Protocol Flags Type St Inode Path"; an abstract name shows as
  // "@" + name. Listening sockets carry the accept flag (0x10000) in Flags. The installed service's
  // pipes are "@orvanel-pipe/" + name, a console copy's "@orvanel-pipe-" + uid + "/" + name.
  std::vector<ProductPipe> pipes;
  std::set<std::string> seen;
  std::ifstream in("/proc/net/unix");
  std::string line;
  std::getline(in, line);  // header
  const std::string prefix = "@orvanel-pipe";
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string num, refs, protocol, flags, type, state, inode;
    if (!(fields >> num >> refs >> protocol >> flags >> type >> state >> inode)) continue;
    unsigned long flag_bits = 0;
    try {
      flag_bits = std::stoul(flags, nullptr, 16);
    } catch (const std::exception&) {
      continue;
    }
    if (!(flag_bits & 0x10000)) continue;
    std::string path;
    std::getline(fields, path);
    if (!path.empty() && path[0] == ' ') path.erase(0, 1);
    if (path.rfind(prefix, 0) != 0) continue;
    std::size_t name_at = prefix.size();
    if (path.size() > name_at && path[name_at] == '-') {
      const std::size_t digits_end = path.find_first_not_of("0123456789", name_at + 1);
      if (digits_end == name_at + 1 || digits_end == std::string::npos) continue;
      name_at = digits_end;
    }
    if (path.size() <= name_at || path[name_at] != '/') continue;
    const std::string name = path.substr(name_at + 1);
    if (name != kDefaultPipeName && name.rfind(kOtherPipePrefix, 0) != 0) continue;
    if (seen.insert(path).second) pipes.push_back({name, std::string(1, '\0') + path.substr(1)});
  }
  return pipes;
}

std::vector<std::string> SingleInstanceInstalledServiceWins::PipeNames() {
  std::vector<std::string> names;
  for (const auto& pipe : ProductPipes()) {
    if (std::find(names.begin(), names.end(), pipe.name) == names.end()) names.push_back(pipe.name);
  }
  return names;
}

std::vector<SingleInstanceInstalledServiceWins::ProductPipe> SingleInstanceInstalledServiceWins::ProductPipesOf(
    uid_t user) {
  const std::string service = platform::ServicePipeAddress("");
  const std::string console = platform::UserPipeAddress("", user);
  std::vector<ProductPipe> pipes;
  for (auto& pipe : ProductPipes()) {
    if (pipe.address.rfind(service, 0) == 0 || pipe.address.rfind(console, 0) == 0) pipes.push_back(std::move(pipe));
  }
  return pipes;
}

namespace {

// One pipe being asked for its server.
struct Ask {
  base::UniqueFd fd;
  bool done = false;
  pid_t pid = 0;
  Bytes out;  // the shutdown request still to send
  std::size_t sent = 0;
};

int ConnectNow(const std::string& address) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (address.size() > sizeof addr.sun_path) return -1;
  std::memcpy(addr.sun_path, address.data(), address.size());
  const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address.size());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0) return fd;
  const int e = errno;
  close(fd);
  errno = e;
  return -1;
}

using Pipe = SingleInstanceInstalledServiceWins::ProductPipe;

std::vector<pid_t> AskServers(const std::vector<Pipe>& pipes, std::optional<uid_t> user, base::Clock& clock) {
  // Every pipe is asked at once, under one deadline: a server that never answers (or a name bound by a process
  // that never accepts) costs the search no more than the others.
  const auto deadline = clock.Now() + SingleInstanceInstalledServiceWins::kPipeSearchTime;
  const auto millis_left = [&] {
    const auto left = std::chrono::duration_cast<milliseconds>(clock.WaitSlice(deadline)).count();
    return clock.Now() >= deadline ? 0 : static_cast<int>(std::clamp<long long>(left, 1, 60'000));
  };
  const pid_t self = getpid();
  std::vector<Ask> asks(pipes.size());
  while (true) {
    bool retry_connect = false;
    std::vector<pollfd> polls;
    std::vector<std::size_t> polled;
    for (std::size_t i = 0; i < asks.size(); ++i) {
      Ask& ask = asks[i];
      if (ask.done) continue;
      if (!ask.fd.Valid()) {
        const int fd = ConnectNow(pipes[i].address);
        if (fd < 0) {
          // A full queue answers EAGAIN at once: try again until the deadline. Anything else: no server.
          if (errno == EAGAIN || errno == EINTR) {
            retry_connect = true;
          } else {
            ask.done = true;
          }
          continue;
        }
        ask.fd = base::UniqueFd(fd);
        const auto peer = platform::GetPeerCredentials(fd);
        if (!peer || peer->pid <= 0 || (user && peer->uid != *user)) {
          ask.done = true;  // not a server of the user's: neither asked nor counted
          continue;
        }
        ask.pid = peer->pid;
        if (pipes[i].name != SingleInstanceInstalledServiceWins::kDefaultPipeName || peer->pid == self) {
          ask.done = true;
          continue;
        }
        const Bytes& frame = SingleInstanceInstalledServiceWins::BuildShutdownFrame();
        ask.out = FrameProtocol::Header(frame.size());
        ask.out.insert(ask.out.end(), frame.begin(), frame.end());
      }
      if (ask.sent < ask.out.size()) {
        const ssize_t n = send(ask.fd.Get(), ask.out.data() + ask.sent, ask.out.size() - ask.sent, MSG_NOSIGNAL);
        if (n > 0) ask.sent += static_cast<std::size_t>(n);
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
          ask.done = true;
          continue;
        }
      }
      // One byte of the answer, or the close, tells that the copy took the request; a copy that hangs is not
      // waited for beyond the deadline (it is killed after its grace time).
      polls.push_back({ask.fd.Get(), static_cast<short>(ask.sent < ask.out.size() ? POLLOUT : POLLIN), 0});
      polled.push_back(i);
    }
    const int left = millis_left();
    if ((polls.empty() && !retry_connect) || left == 0) break;
    const int wait = retry_connect ? std::min(left, 20) : left;
    if (poll(polls.data(), polls.size(), wait) < 0 && errno != EINTR) break;
    for (std::size_t k = 0; k < polls.size(); ++k) {
      if (polls[k].revents == 0) continue;
      Ask& ask = asks[polled[k]];
      if (polls[k].events == POLLOUT && !(polls[k].revents & (POLLHUP | POLLERR))) continue;  // send more
      std::uint8_t byte;
      (void)!recv(ask.fd.Get(), &byte, 1, MSG_DONTWAIT);
      ask.done = true;
    }
  }
  std::vector<pid_t> pids;
  pids.reserve(asks.size());
  for (const auto& ask : asks) pids.push_back(ask.pid);
  return pids;
}

}  // namespace

std::vector<pid_t> SingleInstanceInstalledServiceWins::ServerProcesses(const std::vector<ProductPipe>& pipes,
                                                                       uid_t user, base::Clock* clock) {
  base::SystemClock system;
  return AskServers(pipes, user, clock ? *clock : system);
}

pid_t SingleInstanceInstalledServiceWins::ServerProcessOf(const std::string& address, bool send_shutdown) {
  const ProductPipe pipe{send_shutdown ? std::string(kDefaultPipeName) : std::string(kOtherPipePrefix), address};
  base::SystemClock system;
  return AskServers({pipe}, std::nullopt, system).front();
}

void SingleInstanceInstalledServiceWins::EndOtherCopies(uid_t user) {
  const pid_t self = getpid();
  const auto own_file = platform::ExecutableOf(self);
  if (!own_file) return;

  std::set<pid_t> default_servers;
  std::set<pid_t> other_servers;
  const auto pipes = ProductPipesOf(user);
  const auto servers = ServerProcesses(pipes, user);
  for (std::size_t i = 0; i < pipes.size(); ++i) {
    if (servers[i] > 0) (pipes[i].name == kDefaultPipeName ? default_servers : other_servers).insert(servers[i]);
  }

  // The served user's processes that run the same file, not merely one of the same name: another program called
  // the same, and every other user's copy, are left alone.
  auto of_user = [user](pid_t pid) {
    const auto uids = platform::ProcessUidsOf(pid);
    return uids && uids->real == user && uids->effective == user;
  };
  std::vector<platform::ProcessHandle> copies;
  for (const pid_t pid : platform::ListProcesses()) {
    if (pid == self || other_servers.count(pid) || !of_user(pid)) continue;
    if (platform::ExecutableOf(pid) != own_file) continue;
    auto handle = platform::ProcessHandle::Open(pid);
    // Checked again through the handle's pid, which now cannot be handed to another process.
    if (!handle || !of_user(pid) || platform::ExecutableOf(pid) != own_file) continue;
    copies.push_back(std::move(*handle));
  }

  for (const auto& copy : copies) {
    if (default_servers.count(copy.Pid()) && copy.WaitForExit(kShutdownWait)) continue;
    if (copy.WaitForExit(milliseconds(0))) continue;
    if (copy.Kill()) copy.WaitForExit(kKillWait);
  }
}

bool SingleInstanceInstalledServiceWins::IsInstalledServiceRunning(const platform::ServiceManager& manager) {
  const auto state = manager.QueryState();
  return state == platform::ServiceState::Running || state == platform::ServiceState::StartPending;
}

bool SingleInstanceInstalledServiceWins::TryStartInstalledService(const platform::ServiceManager& manager) {
  switch (manager.QueryState()) {
    case platform::ServiceState::Stopped: return manager.RequestStart().Succeeded();
    case platform::ServiceState::Running:
    case platform::ServiceState::StartPending: return true;
    default: return false;
  }
}

bool SingleInstanceInstalledServiceWins::ConsoleMayRun(std::string& reason) {
  return ConsoleMayRun(platform::ServiceManager::System(std::string(kServiceName)), reason);
}

bool SingleInstanceInstalledServiceWins::ConsoleMayRun(const platform::ServiceManager& manager,
                                                       std::string& reason) {
  reason.clear();
  if (PipeServer::ResolvePipeName() != kDefaultPipeName) return true;
  if (IsInstalledServiceRunning(manager)) {
    reason = "the installed service OrvanelSvc is running";
    return false;
  }
  if (TryStartInstalledService(manager)) {
    reason = "the installed service OrvanelSvc is registered; started it instead";
    return false;
  }
  // Held until the process ends; the system lets go of them then.
  static bool held = false;
  if (held) return true;
  const std::string mutex_name = ConsoleMutexName();
  // Only a copy of this user's stops this one: a name bound by anyone else, or by a process that does not listen,
  // does not.
  const auto held_by_this_user = [&mutex_name] {
    const auto holder = platform::GlobalMutex::Holder(mutex_name);
    return holder && holder->uid == geteuid();
  };
  // The lock file decides: no other user can make or take it. The abstract name is taken too when it is free, for
  // older copies of this user that know only it; another user's hold on it changes nothing here.
  const auto folder = platform::UserRuntimeFolder();
  std::unique_ptr<platform::UserRuntimeLock> lock;
  if (folder) {
    lock = std::make_unique<platform::UserRuntimeLock>(*folder, kConsoleLockName);
    if (!lock->Acquired()) {
      reason = "another copy already serves the pipe";
      return false;
    }
  }
  auto mutex = std::make_unique<platform::GlobalMutex>(mutex_name);
  if (!mutex->Acquired() && held_by_this_user()) {
    reason = "another copy already serves the pipe";
    return false;
  }
  (void)lock.release();
  (void)mutex.release();
  held = true;
  return true;
}

}  // namespace orv::service

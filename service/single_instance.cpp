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
#include <set>
#include <sstream>
#include <thread>

#include "platform/local_socket.h"
#include "platform/process_info.h"
#include "service/pipe_server.h"

namespace orv::service {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr milliseconds kConnectTimeout{2000};
constexpr milliseconds kShutdownWait{10'000};
constexpr milliseconds kKillWait{5000};

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

int MillisLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Connects to any server of the address, whoever owns it: the service asks copies of every user.
int ConnectWithin(const std::string& address, Clock::time_point deadline) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (address.size() > sizeof addr.sun_path) return -1;
  std::memcpy(addr.sun_path, address.data(), address.size());
  const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address.size());
  while (true) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0) return fd;
    const int e = errno;
    close(fd);
    // A full backlog answers EAGAIN at once: try again until the deadline.
    if ((e != EAGAIN && e != EINTR) || MillisLeft(deadline) == 0) return -1;
    std::this_thread::sleep_for(milliseconds(20));
  }
}

bool SendWithin(int fd, const std::uint8_t* data, std::size_t size, Clock::time_point deadline) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = send(fd, data + done, size - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
    pollfd p{fd, POLLOUT, 0};
    if (poll(&p, 1, MillisLeft(deadline)) == 0) return false;
  }
  return true;
}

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

pid_t SingleInstanceInstalledServiceWins::ServerProcessOf(const std::string& address, bool send_shutdown) {
  const auto deadline = Clock::now() + kConnectTimeout;
  Fd fd(ConnectWithin(address, deadline));
  if (fd.get() < 0) return 0;
  const auto peer = platform::GetPeerCredentials(fd.get());
  if (!peer || peer->pid <= 0) return 0;
  if (send_shutdown && peer->pid != getpid()) {
    const Bytes& frame = BuildShutdownFrame();
    const Bytes header = FrameProtocol::Header(frame.size());
    const auto answer_deadline = Clock::now() + kConnectTimeout;
    if (!SendWithin(fd.get(), header.data(), header.size(), answer_deadline) ||
        !SendWithin(fd.get(), frame.data(), frame.size(), answer_deadline)) {
      return 0;
    }
    // One byte of the answer, or the close, tells that the copy took the request; a copy that
    // hangs is not waited for here (it is killed after its grace time).
    pollfd p{fd.get(), POLLIN, 0};
    if (poll(&p, 1, MillisLeft(answer_deadline)) > 0) {
      std::uint8_t byte;
      (void)!recv(fd.get(), &byte, 1, 0);
    }
  }
  return peer->pid;
}

void SingleInstanceInstalledServiceWins::EndOtherCopies() {
  const pid_t self = getpid();
  const auto own_file = platform::ExecutableOf(self);
  if (!own_file) return;

  std::set<pid_t> default_servers;
  std::set<pid_t> other_servers;
  for (const auto& pipe : ProductPipes()) {
    const bool is_default = pipe.name == kDefaultPipeName;
    const pid_t pid = ServerProcessOf(pipe.address, is_default);
    if (pid > 0) (is_default ? default_servers : other_servers).insert(pid);
  }

  // Same file, not merely the same name: another program called the same is left alone.
  std::vector<platform::ProcessHandle> copies;
  for (const pid_t pid : platform::ListProcesses()) {
    if (pid == self || other_servers.count(pid)) continue;
    if (platform::ExecutableOf(pid) != own_file) continue;
    auto handle = platform::ProcessHandle::Open(pid);
    // Checked again through the handle's pid, which now cannot be handed to another process.
    if (!handle || platform::ExecutableOf(pid) != own_file) continue;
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
  // Held until the process ends; the system lets go of it then.
  static platform::GlobalMutex* console_mutex = nullptr;
  if (console_mutex) return true;
  auto* mutex = new platform::GlobalMutex(ConsoleMutexName());
  if (mutex->Acquired()) {
    console_mutex = mutex;
    return true;
  }
  delete mutex;
  reason = "another copy already serves the pipe";
  return false;
}

}  // namespace orv::service

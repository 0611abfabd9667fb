#include "platform/local_socket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>

#include "base/unique_fd.h"
#include "platform/runtime_folder.h"

namespace orv::platform {
namespace {

// A socket address of an abstract name ("\0" + name) or of a socket file. A file whose path is too long for the
// address is reached through a descriptor of its folder ("/proc/self/fd/N/name"), held while the address lives.
class SocketAddress {
 public:
  explicit SocketAddress(const std::string& address) {
    addr_.sun_family = AF_UNIX;
    std::string path = address;
    if (!address.empty() && address[0] != '\0' && address.size() >= sizeof addr_.sun_path) {
      const auto slash = address.rfind('/');
      if (slash == std::string::npos) return;
      folder_ = base::UniqueFd(open(slash == 0 ? "/" : address.substr(0, slash).c_str(),
                                    O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (!folder_.Valid()) return;
      path = "/proc/self/fd/" + std::to_string(folder_.Get()) + address.substr(slash);
    }
    // A file's path needs its terminating NUL; an abstract name is exactly its bytes.
    const bool file = path.empty() || path[0] != '\0';
    if (path.size() + (file ? 1 : 0) > sizeof addr_.sun_path) return;
    std::memcpy(addr_.sun_path, path.data(), path.size());
    len_ = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + (file ? 1 : 0));
  }
  bool Valid() const { return len_ > 0; }
  const sockaddr* Get() const { return reinterpret_cast<const sockaddr*>(&addr_); }
  socklen_t Length() const { return len_; }

 private:
  sockaddr_un addr_{};
  socklen_t len_ = 0;
  base::UniqueFd folder_;
};

std::string EncodedPipeName(std::string_view pipe_name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : pipe_name) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || c == '.' || c == '_' || c == '-') {
      out.push_back(c);
    } else {
      out += {'%', kHex[u >> 4], kHex[u & 15]};
    }
  }
  return out;
}

}  // namespace

std::string UserPipeAddress(std::string_view pipe_name, uid_t uid) {
  return std::string(1, '\0') + "orvanel-pipe-" + std::to_string(uid) + "/" + std::string(pipe_name);
}

std::string ServicePipeAddress(std::string_view pipe_name) {
  return std::string(1, '\0') + "orvanel-pipe/" + std::string(pipe_name);
}

std::string PipeSocketFileName(std::string_view pipe_name) { return "pipe-" + EncodedPipeName(pipe_name); }

std::optional<std::string> UserPipePath(std::string_view pipe_name) {
  const auto folder = ExistingUserRuntimeFolder();
  if (!folder) return std::nullopt;
  return (*folder / PipeSocketFileName(pipe_name)).string();
}

std::string ServicePipePath(std::string_view pipe_name, const std::filesystem::path& folder) {
  return (folder / PipeSocketFileName(pipe_name)).string();
}

std::size_t MaxPipeNameLength(uid_t uid) {
  return sizeof(sockaddr_un::sun_path) - UserPipeAddress("", uid).size();
}

std::string ShownAddress(std::string_view address) {
  if (!address.empty() && address[0] == '\0') return "@" + std::string(address.substr(1));
  return std::string(address);
}

std::string MutexSocketAddress(std::string_view mutex_name) {
  return std::string(1, '\0') + "orvanel-mutex/" + std::string(mutex_name);
}

std::optional<PeerCredentials> GetPeerCredentials(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return std::nullopt;
  return PeerCredentials{cred.pid, cred.uid, cred.gid};
}

std::optional<PeerCredentials> ListenerCredentials(const std::string& address) {
  const SocketAddress addr(address);
  if (!addr.Valid()) return std::nullopt;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::nullopt;
  // A Unix listener takes the connection at once, or refuses it (EAGAIN: its queue is full): no waiting.
  std::optional<PeerCredentials> peer;
  if (connect(fd, addr.Get(), addr.Length()) == 0) peer = GetPeerCredentials(fd);
  close(fd);
  return peer;
}

PeerAccessPolicy::PeerAccessPolicy() { allowed_ = {geteuid(), 0}; }

PeerAccessPolicy PeerAccessPolicy::RootOnly() {
  PeerAccessPolicy policy;
  policy.allowed_ = {0};
  return policy;
}

void PeerAccessPolicy::Allow(uid_t uid) {
  if (!Admits(uid)) allowed_.push_back(uid);
}

bool PeerAccessPolicy::Admits(uid_t uid) const {
  return std::find(allowed_.begin(), allowed_.end(), uid) != allowed_.end();
}

int ConnectToPipeAddress(const std::string& address, std::string* error, const PeerAccessPolicy& servers) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    if (error) *error = std::string("socket: ") + std::strerror(errno);
    return -1;
  }
  const SocketAddress addr(address);
  if (!addr.Valid()) {
    close(fd);
    errno = ENAMETOOLONG;
    if (error) *error = "pipe name too long";
    return -1;
  }
  if (connect(fd, addr.Get(), addr.Length()) != 0) {
    const int e = errno;
    close(fd);
    errno = e;
    if (error) *error = ShownAddress(address) + ": " + std::strerror(e);
    return -1;
  }
  // A process of another user could have taken the name first: talk only to a server the policy admits.
  auto peer = GetPeerCredentials(fd);
  if (!peer || !servers.Admits(*peer)) {
    close(fd);
    errno = EACCES;
    if (error) {
      *error = ShownAddress(address) + " is served by a process of another user" +
               (peer ? " (uid " + std::to_string(peer->uid) + ")" : std::string());
    }
    return -1;
  }
  return fd;
}

int ConnectToPipe(std::string_view pipe_name, std::string* error) {
  // The private sockets first: no other user can have made them, whoever holds the abstract names. A socket file
  // that nobody serves any more (ECONNREFUSED) or that is not there (ENOENT) is passed over.
  const auto passed_over = [] { return errno == ECONNREFUSED || errno == ENOENT; };
  if (const auto own_path = UserPipePath(pipe_name)) {
    const int fd = ConnectToPipeAddress(*own_path, error);
    if (fd >= 0 || !passed_over()) return fd;
  }
  const std::string service_path = ServicePipePath(pipe_name);
  if (IsServiceRuntimeFolder(kServiceRuntimeFolder)) {
    const int fd = ConnectToPipeAddress(service_path, error, PeerAccessPolicy::RootOnly());
    if (fd >= 0 || !passed_over()) return fd;
  }
  const std::string own = UserPipeAddress(pipe_name, geteuid());
  const int fd = ConnectToPipeAddress(own, error);
  // Nobody listens on this user's name (ECONNREFUSED): the installed service may serve the pipe.
  if (fd >= 0 || errno != ECONNREFUSED) return fd;
  // Anyone can bind the installed service's name; the service itself listens as root.
  const std::string service = ServicePipeAddress(pipe_name);
  const int service_fd = ConnectToPipeAddress(service, error, PeerAccessPolicy::RootOnly());
  const int e = errno;
  if (service_fd < 0 && e == ECONNREFUSED && error) {
    *error = "nobody serves the pipe (neither " + ShownAddress(own) + " nor " + ShownAddress(service) + ")";
  }
  errno = e;
  return service_fd;
}

int MaxListenBacklog() {
  // The kernel cuts a larger backlog down to this value; asking for it names the limit instead of guessing.
  int value = 0;
  std::ifstream in("/proc/sys/net/core/somaxconn");
  if (in >> value && value > 0) return value;
  return SOMAXCONN;
}

int BindPathListener(const std::string& path, int backlog, mode_t mode) {
  const SocketAddress addr(path);
  if (!addr.Valid()) {
    errno = ENAMETOOLONG;
    return -1;
  }
  // A socket file left by an earlier process of this name (whose lock the caller now holds) gives way; nothing
  // else that has the name does.
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) unlink(path.c_str());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // Made with the mode asked for, whatever the umask; nobody connects before it listens.
  if (bind(fd, addr.Get(), addr.Length()) != 0 || chmod(path.c_str(), mode) != 0 || listen(fd, backlog) != 0) {
    const int e = errno;
    close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

int BindAbstractListener(const std::string& address, int backlog) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const SocketAddress addr(address);
  if (!addr.Valid()) {
    close(fd);
    errno = ENAMETOOLONG;
    return -1;
  }
  if (bind(fd, addr.Get(), addr.Length()) != 0 || listen(fd, backlog) != 0) {
    const int e = errno;
    close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

GlobalMutex::GlobalMutex(std::string_view name) {
  fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  const SocketAddress addr(MutexSocketAddress(name));
  // It listens (and never accepts) only so that a process that finds the name taken can learn the holder's uid.
  if (!addr.Valid() || bind(fd_, addr.Get(), addr.Length()) != 0 || listen(fd_, 16) != 0) {
    close(fd_);
    fd_ = -1;
  }
}

std::optional<PeerCredentials> GlobalMutex::Holder(std::string_view name) {
  return ListenerCredentials(MutexSocketAddress(name));
}

GlobalMutex::~GlobalMutex() {
  if (fd_ >= 0) close(fd_);
}

}  // namespace orv::platform

#include "platform/local_socket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>

namespace orv::platform {
namespace {

bool FillAddress(const std::string& address, sockaddr_un& addr, socklen_t& len) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (address.size() > sizeof(addr.sun_path)) return false;
  std::memcpy(addr.sun_path, address.data(), address.size());
  len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address.size());
  return true;
}

}  // namespace

std::string UserPipeAddress(std::string_view pipe_name, uid_t uid) {
  return std::string(1, '\0') + "orvanel-pipe-" + std::to_string(uid) + "/" + std::string(pipe_name);
}

std::string ServicePipeAddress(std::string_view pipe_name) {
  return std::string(1, '\0') + "orvanel-pipe/" + std::string(pipe_name);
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
  sockaddr_un addr;
  socklen_t len;
  if (!FillAddress(address, addr, len)) return std::nullopt;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::nullopt;
  // A Unix listener takes the connection at once, or refuses it (EAGAIN: its queue is full): no waiting.
  std::optional<PeerCredentials> peer;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0) peer = GetPeerCredentials(fd);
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
  sockaddr_un addr;
  socklen_t len;
  if (!FillAddress(address, addr, len)) {
    close(fd);
    errno = ENAMETOOLONG;
    if (error) *error = "pipe name too long";
    return -1;
  }
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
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

int BindAbstractListener(const std::string& address, int backlog) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un addr;
  socklen_t len;
  if (!FillAddress(address, addr, len)) {
    close(fd);
    errno = ENAMETOOLONG;
    return -1;
  }
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd, backlog) != 0) {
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
  sockaddr_un addr;
  socklen_t len;
  // It listens (and never accepts) only so that a process that finds the name taken can learn the holder's uid.
  if (!FillAddress(MutexSocketAddress(name), addr, len) || bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      listen(fd_, 16) != 0) {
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

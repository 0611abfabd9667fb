#include "service/pipe_endpoints.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/local_socket.h"
#include "platform/runtime_folder.h"

namespace orv::service {

namespace {

namespace fs = std::filesystem;

// The lock file taken without waiting, and still the file of that name once taken: a copy that stopped removes
// its lock file, so a lock taken on a file removed meanwhile is let go and the name is tried again. -1 with errno
// EWOULDBLOCK when another process holds it.
base::UniqueFd TakeLock(const fs::path& path) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    base::UniqueFd fd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.Valid()) return fd;
    if (flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      fd.Reset();
      errno = error;
      return fd;
    }
    struct stat held {}, named {};
    if (fstat(fd.Get(), &held) == 0 && stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino) {
      return fd;
    }
  }
  errno = EWOULDBLOCK;
  return base::UniqueFd();
}

}  // namespace

PipeEndpoints::~PipeEndpoints() {
  // While the lock is still held, so that no other copy's files go: the socket file, then the lock file.
  if (!lock.Valid()) return;
  if (path) unlink(path->c_str());
  if (lock_path) unlink(lock_path->c_str());
}

std::vector<int> PipeEndpoints::Fds() const {
  std::vector<int> fds;
  for (const auto& fd : listeners) fds.push_back(fd.Get());
  return fds;
}

std::string PipeEndpoints::DescribeHolder(const std::string& address) {
  // Any local user can bind an abstract name first: say who did.
  const auto holder = platform::ListenerCredentials(address);
  if (!holder) return "its holder does not accept connections";
  const std::string who = "uid " + std::to_string(holder->uid) + ", pid " + std::to_string(holder->pid);
  return holder->uid == geteuid() ? who : "a process of another user, " + who;
}

std::optional<PipeEndpoints> PipeEndpoints::Bind(const std::string& pipe_name, bool service_mode, std::string& failure,
                                                 const base::Logger& log,
                                                 const std::filesystem::path& service_folder) {
  const uid_t uid = geteuid();
  const std::string address =
      service_mode ? platform::ServicePipeAddress(pipe_name) : platform::UserPipeAddress(pipe_name, uid);
  const std::size_t room = sizeof(sockaddr_un::sun_path) - (address.size() - pipe_name.size());
  if (pipe_name.size() > room) {
    failure = "The pipe name is too long for a socket address: ORV_PIPE_NAME has " + std::to_string(pipe_name.size()) +
              " bytes, at most " + std::to_string(room) + " fit; stopping";
    return std::nullopt;
  }
  PipeEndpoints endpoints;
  const int backlog = platform::MaxListenBacklog();

  const auto folder = service_mode ? platform::MakeServiceRuntimeFolder(service_folder) : platform::UserRuntimeFolder();
  if (!folder) {
    log.Warn("No private runtime folder for the pipe's socket file (neither $XDG_RUNTIME_DIR nor the cache folder "
             "can be had as a folder of this user's alone); serving {Pipe} alone",
             fmt::arg("Pipe", platform::ShownAddress(address)));
  } else {
    const std::string file = platform::PipeSocketFileName(pipe_name);
    const std::string path = (*folder / file).string();
    const fs::path lock_path = *folder / (file + ".lock");
    base::UniqueFd lock = TakeLock(lock_path);
    if (!lock.Valid() && errno != EWOULDBLOCK) {
      failure = path + " cannot be served: its lock: " + std::strerror(errno) + "; stopping";
      return std::nullopt;
    }
    if (!lock.Valid()) {
      // Another copy of this user's serves the pipe: named as the pipe is everywhere else.
      failure = platform::ShownAddress(address) + " is owned by another instance (" + DescribeHolder(path) +
                "); stopping";
      return std::nullopt;
    }
    // The service's folder is root's and open to all: the socket too, so that the user it is to serve can connect.
    base::UniqueFd listener(platform::BindPathListener(path, backlog, service_mode ? 0666 : 0600));
    if (!listener.Valid()) {
      failure = path + " cannot be served: " + std::strerror(errno) + "; stopping";
      return std::nullopt;
    }
    endpoints.listeners.push_back(std::move(listener));
    endpoints.path = path;
    endpoints.lock_path = lock_path.string();
    endpoints.lock = std::move(lock);
  }

  base::UniqueFd listener(platform::BindAbstractListener(address, backlog));
  if (listener.Valid()) {
    endpoints.listeners.push_back(std::move(listener));
    endpoints.shown = platform::ShownAddress(address);
    return endpoints;
  }
  const int error = errno;
  if (error != EADDRINUSE) {
    failure = platform::ShownAddress(address) + " cannot be served: " + std::strerror(error) + "; stopping";
    return std::nullopt;
  }
  // Abstract names have no owner: a name another user took first changes nothing for the socket file.
  const auto holder = platform::ListenerCredentials(address);
  if (!endpoints.path || (holder && holder->uid == uid)) {
    failure = platform::ShownAddress(address) + " is owned by another instance (" + DescribeHolder(address) +
              "); stopping";
    return std::nullopt;
  }
  log.Warn("{Pipe} is held by another process ({Holder}); serving {Path} alone",
           fmt::arg("Pipe", platform::ShownAddress(address)), fmt::arg("Holder", DescribeHolder(address)),
           fmt::arg("Path", *endpoints.path));
  endpoints.shown = *endpoints.path;
  return endpoints;
}

}  // namespace orv::service

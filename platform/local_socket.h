#pragma once
// The machine-local channel that stands in for named pipes: abstract-namespace Unix stream sockets, which exist
// only while the process that bound them lives. Every peer is identified by the kernel (SO_PEERCRED), so access
// is decided by uid rather than by a file mode.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime_folder.h"

namespace orv::platform {

// The sockaddr_un paths (leading NUL included) of the pipe called name. Abstract names are machine-wide, so a
// console copy's pipe carries its user: "orvanel-pipe-" + uid + "/" + name, and each user's copy and front end
// meet their own. The installed service serves one user per machine: its pipe is "orvanel-pipe/" + name.
std::string UserPipeAddress(std::string_view pipe_name, uid_t uid);
std::string ServicePipeAddress(std::string_view pipe_name);
// Besides its abstract name, which any user can bind first, a pipe is served on a socket file in its server's
// runtime folder (platform/runtime_folder.h), which no other user can make: "pipe-" + the name, every byte but
// ASCII letters, digits, ".", "_" and "-" written as %XX.
std::string PipeSocketFileName(std::string_view pipe_name);
// This user's console copy's socket file, when this user's runtime folder exists.
std::optional<std::string> UserPipePath(std::string_view pipe_name);
// The installed service's socket file (in /run/orvanel).
std::string ServicePipePath(std::string_view pipe_name,
                            const std::filesystem::path& folder = kServiceRuntimeFolder);
// The longest pipe name whose abstract address, for this uid, fits a socket address.
std::size_t MaxPipeNameLength(uid_t uid);
// An address (abstract or a socket file's path) as logs and errors show it: "@" in place of the leading NUL.
std::string ShownAddress(std::string_view address);
// The address of the global mutex called name.
std::string MutexSocketAddress(std::string_view mutex_name);

struct PeerCredentials {
  pid_t pid = 0;
  uid_t uid = 0;
  gid_t gid = 0;
};

// The kernel's record of who is at the other end of a connected Unix socket.
std::optional<PeerCredentials> GetPeerCredentials(int fd);

// The credentials of whoever listens on an abstract address (as recorded when it began to listen), learnt by
// connecting without waiting; nullopt when nothing listens there or it cannot be told.
std::optional<PeerCredentials> ListenerCredentials(const std::string& address);

// Which uids may talk to the service: its own uid and root, plus any added (the bound user).
class PeerAccessPolicy {
 public:
  PeerAccessPolicy();
  // Root alone: the installed service's name is served by a process root started.
  static PeerAccessPolicy RootOnly();
  void Allow(uid_t uid);
  bool Admits(uid_t uid) const;
  bool Admits(const PeerCredentials& peer) const { return Admits(peer.uid); }

 private:
  std::vector<uid_t> allowed_;
};

// Blocking client connection to the pipe: this user's console copy when one listens, else the installed
// service; for each, its socket file first, then its abstract name. Returns -1 and sets errno on failure. The
// server's uid is checked before the descriptor is returned: this user's must be served by this user or root, the
// installed service's by root (the service listens before it takes on its client's user); any other server is
// refused with EACCES and an error that names its uid.
int ConnectToPipe(std::string_view pipe_name, std::string* error);
// The same on one address, with the servers the policy admits (by default this user and root).
int ConnectToPipeAddress(const std::string& address, std::string* error,
                         const PeerAccessPolicy& servers = PeerAccessPolicy());

// The largest listen backlog the system grants (net.core.somaxconn), so that a burst of connections waits
// in the queue instead of being refused.
int MaxListenBacklog();

// Binds and listens on an abstract address; returns the descriptor, or -1 with errno set
// (EADDRINUSE when another process holds the name).
int BindAbstractListener(const std::string& address, int backlog);
// Binds and listens on a socket file with the given mode, replacing a socket file an earlier process left: the
// caller holds the lock that makes the name its own. -1 with errno set on failure.
int BindPathListener(const std::string& path, int backlog, mode_t mode);

// Holds a machine-wide named mutex for the life of the object (an abstract socket that listens, so that a
// process that finds the name taken can ask who holds it). Any user can take such a name first.
class GlobalMutex {
 public:
  explicit GlobalMutex(std::string_view name);
  ~GlobalMutex();
  GlobalMutex(const GlobalMutex&) = delete;
  GlobalMutex& operator=(const GlobalMutex&) = delete;
  // False when another process holds the name.
  bool Acquired() const { return fd_ >= 0; }
  // Who holds the name: nullopt when nobody does or the holder does not listen.
  static std::optional<PeerCredentials> Holder(std::string_view name);

 private:
  int fd_ = -1;
};

}  // namespace orv::platform

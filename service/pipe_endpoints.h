#pragma once
// The sockets a pipe is served on: its socket file in the server's runtime folder, which no other user can make
// or take (this user's private folder for a console copy, root's /run/orvanel for the installed service), and its
// abstract name, which existing clients know and which any user can bind first. The socket file's name is this
// process's by a lock file beside it, held for the process's life and removed with the socket file at the end.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/unique_fd.h"

namespace orv::service {

struct PipeEndpoints {
  PipeEndpoints() = default;
  PipeEndpoints(PipeEndpoints&&) = default;
  PipeEndpoints& operator=(PipeEndpoints&&) = default;
  ~PipeEndpoints();  // removes the socket file and the lock file it made (while the lock is held), when it can

  std::vector<base::UniqueFd> listeners;
  // As logs show them: the abstract name when it is served, else the socket file.
  std::string shown;
  // The socket file, when it is served, and the lock file beside it that makes its name this process's.
  std::optional<std::string> path;
  std::optional<std::string> lock_path;
  base::UniqueFd lock;

  std::vector<int> Fds() const;

  // Who listens on an address, for the log: by uid and pid, or that its holder does not accept connections.
  static std::string DescribeHolder(const std::string& address);

  // Binds the pipe's endpoints now: a console copy's (as this user) or the installed service's (as root, socket
  // file mode 0666 in service_folder: the served user connects as itself; the uid of every peer is checked).
  // When another user holds the abstract name, the socket file is served alone and one warning names the holder.
  // nullopt on failure, with the line that says why (the name taken by another copy of this user, or too long).
  static std::optional<PipeEndpoints> Bind(const std::string& pipe_name, bool service_mode, std::string& failure,
                                           const base::Logger& log,
                                           const std::filesystem::path& service_folder = "/run/orvanel");
};

}  // namespace orv::service

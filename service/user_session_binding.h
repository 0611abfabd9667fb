#pragma once
// The installed service's only background service: it listens on the pipe itself (as root, so that clients
// see a root server), reads the first request of every local client that connects, of any uid, each on a thread
// of its own (service/pipe_acceptors.h), binds the process to the user of the first whose request is complete
// (environment, then the user's uid and groups), builds and starts the data host, hands it the listening sockets
// and the other connections, and answers the client's first request on the connection it came on. A client that
// sends nothing, or only part of a request, holds nobody up: it is closed after a few seconds, and one uid's
// connections being read are limited, so that no uid takes what the others need. When the data host ends, the
// service ends.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/log.h"
#include "platform/local_socket.h"
#include "service/dispatcher.h"
#include "service/host.h"
#include "service/pipe_endpoints.h"
#include "service/pipe_server.h"

namespace orv::service {

struct BoundUser {
  std::string User;     // account name
  std::string AppData;  // the user's roaming application-data folder after the binding
  uid_t Uid = 0;
};

struct BuiltDataHost {
  std::unique_ptr<Host> host;
  std::shared_ptr<const Dispatcher> dispatcher;
};

// What the binding hands to the data host's pipe server: its listening sockets and the connections it had
// accepted besides the one that bound it.
struct PipeHandOver {
  PipeEndpoints endpoints;
  std::vector<AdoptedConnection> connections;
};

// Binds the process to the client's user: passwd entry, session variables from the client's
// process, privilege drop; keeps the session for UserSessionProcess; then ends that user's other
// copies. Throws when not possible.
BoundUser BindProcessToClient(const platform::PeerCredentials& client);
// BuildDataHost in service mode, with the pipe open to the bound user, serving the handed-over socket.
BuiltDataHost BuildServiceDataHost(const BoundUser& user, PipeHandOver hand_over);
// Waits until the data host's pipe serves, then ends the user's copies that appeared meanwhile.
void EndCopiesOnceListening();

struct UserSessionBindingOptions {
  std::chrono::milliseconds first_client_wait = std::chrono::minutes(5);
  std::function<BoundUser(const platform::PeerCredentials&)> bind = BindProcessToClient;
  std::function<BuiltDataHost(const BoundUser&, PipeHandOver)> build = BuildServiceDataHost;
  // After the data host was started, before the first request is answered.
  std::function<void()> started = EndCopiesOnceListening;
  // Times the waits (the first client, each connection's time limit); the system clock when null.
  base::Clock* clock = nullptr;
  // Nobody has been served yet: a connection whose request is not complete this long after it was accepted
  // (whether it sent a part or nothing) is closed.
  std::chrono::seconds frame_timeout{5};
  // At most this many connections of one uid are read at once; more of that uid are closed.
  std::size_t per_uid_limit = 64;
  // Where the service's socket file goes (root's, 0755).
  std::filesystem::path runtime_folder = platform::kServiceRuntimeFolder;
};

class UserSessionBinding : public BackgroundService {
 public:
  explicit UserSessionBinding(ApplicationLifetime& lifetime);
  UserSessionBinding(ApplicationLifetime& lifetime, UserSessionBindingOptions options);

  std::string Name() const override { return "binding"; }
  void Execute(std::stop_token stop) override;

  // Answers the frame on the connection (a stream through its frames), then shuts the connection
  // down; the caller closes the descriptor.
  static void AnswerAsync(const Dispatcher& dispatcher, int fd, const Bytes& frame, std::stop_token stop,
                          const base::Logger& log);

 private:
  ApplicationLifetime& lifetime_;
  UserSessionBindingOptions options_;
  base::SystemClock system_clock_;
  base::Logger log_{"UserSessionBinding"};
};

}  // namespace orv::service

#pragma once
// The installed service's only background service: it listens on the pipe itself, admits the
// first local client of any uid, binds the process to that client's user (environment, then the
// user's uid and groups), builds and starts the data host, and answers the client's first request
// on the connection it came on. When the data host ends, the service ends.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "base/log.h"
#include "platform/local_socket.h"
#include "service/dispatcher.h"
#include "service/host.h"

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

// Binds the process to the client's user: passwd entry, session variables from the client's
// process, privilege drop; keeps the session for UserSessionProcess. Throws when not possible.
BoundUser BindProcessToClient(const platform::PeerCredentials& client);
// BuildDataHost in service mode, with the pipe open to the bound user.
BuiltDataHost BuildServiceDataHost(const BoundUser& user);
// Waits until the data host's pipe listens, then ends copies that appeared meanwhile.
void EndCopiesOnceListening();

struct UserSessionBindingOptions {
  std::chrono::milliseconds first_client_wait = std::chrono::minutes(5);
  std::function<BoundUser(const platform::PeerCredentials&)> bind = BindProcessToClient;
  std::function<BuiltDataHost(const BoundUser&)> build = BuildServiceDataHost;
  // After the data host was started, before the first request is answered.
  std::function<void()> started = EndCopiesOnceListening;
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
  base::Logger log_{"UserSessionBinding"};
};

}  // namespace orv::service

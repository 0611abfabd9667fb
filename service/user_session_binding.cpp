#include "service/user_session_binding.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/cancel.h"
#include "core/library/user_profile.h"
#include "platform/user_identity.h"
#include "service/data_host.h"
#include "service/frame_protocol.h"
#include "service/pipe_server.h"
#include "service/single_instance.h"
#include "service/user_session_process.h"

namespace orv::service {
namespace {

using Clock = std::chrono::steady_clock;

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      Reset();
      fd_ = o.fd_;
      o.fd_ = -1;
    }
    return *this;
  }
  int get() const { return fd_; }
  int Release() { return std::exchange(fd_, -1); }
  void Reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// A connection whose first request is being read.
struct Pending {
  Fd fd;
  FrameAssembler frame;
  Bytes received;  // every byte read so far, for the data host's pipe server should it take the connection over
  std::chrono::steady_clock::time_point accepted;
};

std::chrono::steady_clock::time_point LimitOf(const Pending& p) {
  return p.accepted + (p.received.empty() ? std::chrono::steady_clock::duration(PipeServer::kIdleTimeout)
                                          : std::chrono::steady_clock::duration(PipeServer::kFrameTimeout));
}

}  // namespace

BoundUser BindProcessToClient(const platform::PeerCredentials& client) {
  const auto account = platform::LookupUser(client.uid);
  if (!account) throw std::runtime_error("the pipe client could not be identified");
  // Read while still root: another user's process environment is closed to everyone else.
  const auto session = platform::ReadSessionEnvironment(client.pid, client.uid);
  platform::BindProcessToUser(*account, session);
  // The profile's four values, replaced as a whole from the bound user's environment.
  library::UserProfile::Replace(library::UserProfile::ForProcessUser());
  UserSessionProcess::SetClientSession(*account, session);
  // The user's console copy gives way before the data host opens the same folders; nobody else's is touched.
  SingleInstanceInstalledServiceWins::EndOtherCopies(account->uid);
  return BoundUser{account->name, library::UserProfile::RoamingAppData().string(), account->uid};
}

BuiltDataHost BuildServiceDataHost(const BoundUser& user, PipeHandOver hand_over) {
  DataHostOptions options;
  options.service_mode = true;
  options.bound_user = user.Uid;
  options.pipe_listen_fd = hand_over.listen_fd;
  options.pipe_connections = std::move(hand_over.connections);
  BuiltDataHost built;
  options.dispatcher_out = &built.dispatcher;
  built.host = BuildDataHost({}, options);
  return built;
}

void EndCopiesOnceListening() {
  // The pipe server already has the listening socket: this waits for its acceptors, not for the name.
  const std::string pipe = PipeServer::ResolvePipeName();
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (Clock::now() < deadline) {
    const int fd = platform::ConnectToPipeAddress(platform::ServicePipeAddress(pipe), nullptr,
                                                  platform::PeerAccessPolicy::RootOnly());
    if (fd >= 0) {
      close(fd);
      SingleInstanceInstalledServiceWins::EndOtherCopies(geteuid());
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

UserSessionBinding::UserSessionBinding(ApplicationLifetime& lifetime)
    : UserSessionBinding(lifetime, UserSessionBindingOptions{}) {}

UserSessionBinding::UserSessionBinding(ApplicationLifetime& lifetime, UserSessionBindingOptions options)
    : lifetime_(lifetime), options_(std::move(options)) {}

void UserSessionBinding::AnswerAsync(const Dispatcher& dispatcher, int fd, const Bytes& frame, std::stop_token stop,
                                     const base::Logger& log) {
  try {
    const EmitFn emit = [fd](const Bytes& envelope) { FrameProtocol::WriteFrame(fd, envelope); };
    if (!dispatcher.TryDispatchStreamAsync(frame, emit, stop)) {
      FrameProtocol::WriteFrame(fd, dispatcher.DispatchAsync(frame, stop));
    }
  } catch (const base::OperationCancelled&) {
  } catch (const std::exception& e) {
    if (!stop.stop_requested()) log.LogError(base::LogLevel::Error, e, "First request after binding failed");
  }
  // One request on this connection: the client's next one reaches the data host's acceptors.
  shutdown(fd, SHUT_RDWR);
}

void UserSessionBinding::Execute(std::stop_token stop) {
  base::Clock& clock = options_.clock ? *options_.clock : system_clock_;
  const std::string pipe = PipeServer::ResolvePipeName();
  Fd wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  std::stop_callback wake_on_stop(stop, [&] {
    const std::uint64_t one = 1;
    (void)!write(wake.get(), &one, sizeof one);
  });
  const auto deadline = clock.Now() + options_.first_client_wait;

  Fd client;
  Fd listener;
  Bytes first;
  BoundUser user;
  std::vector<Pending> pending;
  try {
    if (wake.get() < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
    // Any local uid may connect: that is how the user is learnt. Made while root, the socket shows clients a
    // root server for the rest of its life, also once the data host serves it as the user.
    const std::string address = platform::ServicePipeAddress(pipe);
    listener = Fd(platform::BindAbstractListener(address, platform::MaxListenBacklog()));
    if (listener.get() < 0) {
      throw std::system_error(errno, std::generic_category(),
                              "listen on " + platform::ShownAddress(address) + " (" +
                                  PipeServer::DescribeHolder(address) + ")");
    }
    std::optional<platform::PeerCredentials> peer;
    std::uint8_t buf[65536];
    while (!peer) {
      // Connections past their time limit are closed; the first client's wait counts from the start.
      const auto now = clock.Now();
      std::erase_if(pending, [&](const Pending& p) {
        if (now < LimitOf(p)) return false;
        log_.Debug("A pipe client sent no complete request in time; closed");
        return true;
      });
      if (now >= deadline) {
        log_.Info("No program connected for {Minutes} minutes; stopping",
                  fmt::arg("Minutes", std::chrono::duration_cast<std::chrono::minutes>(options_.first_client_wait).count()));
        lifetime_.RequestStop();
        return;
      }
      auto next = deadline;
      for (const auto& p : pending) next = std::min(next, LimitOf(p));
      std::vector<pollfd> polls = {{wake.get(), POLLIN, 0}};
      const bool accepting = pending.size() < options_.max_pending;
      if (accepting) polls.push_back({listener.get(), POLLIN, 0});
      const std::size_t first_pending = polls.size();
      for (const auto& p : pending) polls.push_back({p.fd.get(), POLLIN, 0});
      const auto slice = std::chrono::duration_cast<std::chrono::milliseconds>(clock.WaitSlice(next)).count();
      const int timeout = static_cast<int>(std::clamp<long long>(slice, 0, 60'000));
      if (poll(polls.data(), polls.size(), timeout) < 0) {
        if (errno == EINTR) continue;
        throw std::system_error(errno, std::generic_category(), "poll");
      }
      if (polls[0].revents) return;  // the service stops
      // Reads first (the vector may grow below), each connection as far as it has sent.
      std::vector<std::size_t> closed;
      for (std::size_t k = first_pending; k < polls.size() && !peer; ++k) {
        if (polls[k].revents == 0) continue;
        Pending& p = pending[k - first_pending];
        const ssize_t n = recv(p.fd.get(), buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) {
          closed.push_back(k - first_pending);  // closed before a whole frame: it binds nothing
          continue;
        }
        p.received.insert(p.received.end(), buf, buf + n);
        try {
          p.frame.Feed({buf, static_cast<std::size_t>(n)});
        } catch (const FrameError& e) {
          // One client's broken request is that client's affair: the others are still heard.
          log_.LogError(base::LogLevel::Warning, e, "A pipe client's first request was refused");
          closed.push_back(k - first_pending);
          continue;
        }
        if (!p.frame.Complete()) continue;
        peer = platform::GetPeerCredentials(p.fd.get());
        if (!peer) throw std::runtime_error("the pipe client could not be identified");
        first = p.frame.TakePayload();
        client = std::move(p.fd);
        closed.push_back(k - first_pending);
      }
      for (auto it = closed.rbegin(); it != closed.rend(); ++it) {
        pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(*it));
      }
      if (peer || !accepting || !polls[1].revents) continue;
      const int conn = accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) {
        if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) continue;
        throw std::system_error(errno, std::generic_category(), "accept");
      }
      pending.push_back(Pending{Fd(conn), {}, {}, clock.Now()});
    }
    user = options_.bind(*peer);
  } catch (const std::exception& e) {
    if (stop.stop_requested()) return;
    log_.LogError(base::LogLevel::Error, e, "Could not bind to the connecting user; stopping");
    lifetime_.RequestFailureStop();
    return;
  }
  log_.Info("Serving {User}; profile bound (AppData {AppData})", fmt::arg("User", user.User),
            fmt::arg("AppData", user.AppData));

  // The data host's pipe server serves the socket from here on, and the other clients' connections with it.
  PipeHandOver hand_over;
  hand_over.listen_fd = listener.Release();
  for (auto& p : pending) hand_over.connections.push_back({p.fd.Release(), std::move(p.received), p.accepted});
  pending.clear();
  BuiltDataHost built;
  try {
    built = options_.build(user, std::move(hand_over));
  } catch (...) {
    lifetime_.RequestFailureStop();  // the service ends with its data host, here before it began
    throw;
  }
  Host& data_host = *built.host;
  std::stop_source answer_stop;
  std::thread runner([&data_host] { data_host.Run(); });
  std::stop_callback stop_data_host(stop, [&] {
    data_host.Lifetime().RequestStop();
    answer_stop.request_stop();
  });
  // Before the first answer: a client that sends its next request as soon as it has the answer must find the data
  // host's pipe listening, not the name unbound between the two listeners.
  if (options_.started) {
    try {
      options_.started();
    } catch (const std::exception& e) {
      log_.LogError(base::LogLevel::Warning, e, "Ending other copies failed");
    }
  }
  std::thread answer([&, token = answer_stop.get_token()] {
    AnswerAsync(*built.dispatcher, client.get(), first, token, log_);
  });
  runner.join();
  answer_stop.request_stop();
  shutdown(client.get(), SHUT_RDWR);
  answer.join();
  client.Reset();
  built.dispatcher.reset();
  const int data_host_exit = data_host.Lifetime().ExitCode();
  built.host.reset();
  // The data host ended by itself ("shutdown", owners gone, a library change, a failure): so does the service.
  if (data_host_exit != 0) {
    lifetime_.RequestFailureStop();
  } else if (!stop.stop_requested()) {
    lifetime_.RequestStop();
  }
}

}  // namespace orv::service

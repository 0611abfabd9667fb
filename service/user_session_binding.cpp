#include "service/user_session_binding.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>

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
  void Reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

enum class Wait { Ready, Stopped, TimedOut };

// Waits for fd to become readable, for the stop (wake readable) or for the deadline.
Wait WaitReadable(int fd, int wake, std::optional<Clock::time_point> deadline) {
  while (true) {
    int timeout = -1;
    if (deadline) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      if (left <= 0) return Wait::TimedOut;
      timeout = static_cast<int>(std::min<long long>(left, 60'000));
    }
    pollfd p[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    const int r = poll(p, 2, timeout);
    if (r < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "poll");
    }
    if (p[1].revents) return Wait::Stopped;
    if (p[0].revents) return Wait::Ready;
  }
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
  return BoundUser{account->name, library::UserProfile::RoamingAppData().string(), account->uid};
}

BuiltDataHost BuildServiceDataHost(const BoundUser& user) {
  DataHostOptions options;
  options.service_mode = true;
  options.bound_user = user.Uid;
  BuiltDataHost built;
  options.dispatcher_out = &built.dispatcher;
  built.host = BuildDataHost({}, options);
  return built;
}

void EndCopiesOnceListening() {
  const std::string pipe = PipeServer::ResolvePipeName();
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (Clock::now() < deadline) {
    const int fd = platform::ConnectToPipeAddress(platform::ServicePipeAddress(pipe), nullptr);
    if (fd >= 0) {
      close(fd);
      SingleInstanceInstalledServiceWins::EndOtherCopies();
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
  const std::string pipe = PipeServer::ResolvePipeName();
  Fd wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  std::stop_callback wake_on_stop(stop, [&] {
    const std::uint64_t one = 1;
    (void)!write(wake.get(), &one, sizeof one);
  });
  const auto deadline = Clock::now() + options_.first_client_wait;

  Fd client;
  Bytes first;
  BoundUser user;
  try {
    if (wake.get() < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
    // Any local uid may connect: that is how the user is learnt.
    const std::string address = platform::ServicePipeAddress(pipe);
    Fd listener(platform::BindAbstractListener(address, 16));
    if (listener.get() < 0) {
      throw std::system_error(errno, std::generic_category(), "listen on " + platform::ShownAddress(address));
    }
    std::optional<platform::PeerCredentials> peer;
    while (true) {
      const Wait waited = WaitReadable(listener.get(), wake.get(), deadline);
      if (waited == Wait::Stopped) return;
      if (waited == Wait::TimedOut) {
        log_.Info("No program connected for {Minutes} minutes; stopping",
                  fmt::arg("Minutes", std::chrono::duration_cast<std::chrono::minutes>(options_.first_client_wait).count()));
        lifetime_.RequestStop();
        return;
      }
      Fd conn(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (conn.get() < 0) {
        if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) continue;
        throw std::system_error(errno, std::generic_category(), "accept");
      }
      // The first frame; only the service's stop cuts this wait short.
      FrameAssembler frame;
      bool closed = false;
      std::uint8_t buf[65536];
      while (!frame.Complete()) {
        if (WaitReadable(conn.get(), wake.get(), std::nullopt) == Wait::Stopped) return;
        const ssize_t n = recv(conn.get(), buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          closed = true;
          break;
        }
        frame.Feed({buf, static_cast<std::size_t>(n)});
      }
      if (closed) continue;  // a fresh listen; the wait limit still counts from the start
      peer = platform::GetPeerCredentials(conn.get());
      if (!peer) throw std::runtime_error("the pipe client could not be identified");
      first = frame.TakePayload();
      client = std::move(conn);
      break;
    }
    user = options_.bind(*peer);
    // listener closes here: the data host's pipe server takes the name next.
  } catch (const std::exception& e) {
    if (stop.stop_requested()) return;
    log_.LogError(base::LogLevel::Error, e, "Could not bind to the connecting user; stopping");
    lifetime_.RequestFailureStop();
    return;
  }
  log_.Info("Serving {User}; profile bound (AppData {AppData})", fmt::arg("User", user.User),
            fmt::arg("AppData", user.AppData));

  BuiltDataHost built;
  try {
    built = options_.build(user);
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

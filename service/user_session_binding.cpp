#include "service/user_session_binding.h"

#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "base/cancel.h"
#include "base/unique_fd.h"
#include "core/library/app_file_locator.h"
#include "core/library/user_profile.h"
#include "platform/user_identity.h"
#include "service/data_host.h"
#include "service/data_root_lock.h"
#include "service/frame_protocol.h"
#include "service/pipe_acceptors.h"
#include "service/pipe_server.h"
#include "service/single_instance.h"
#include "service/user_session_process.h"

namespace orv::service {

using Clock = std::chrono::steady_clock;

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
  // The user's console copies of the default pipe have gone; one on another name may still use the data root.
  const auto data_root = library::AppFileLocator::DataRoot();
  auto data_root_lock = std::make_shared<DataRootLock>(data_root, hand_over.endpoints.shown);
  if (data_root_lock->HeldByAnother()) {
    base::Logger("UserSessionBinding")
        .Warn("The data root {Root} is in use by another copy ({Holder}) as well; both keep their indexes there",
              fmt::arg("Root", data_root.string()), fmt::arg("Holder", data_root_lock->Holder()));
  }
  DataHostOptions options;
  options.service_mode = true;
  options.bound_user = user.Uid;
  options.pipe_endpoints = std::make_shared<PipeEndpoints>(std::move(hand_over.endpoints));
  options.pipe_connections = std::move(hand_over.connections);
  BuiltDataHost built;
  options.dispatcher_out = &built.dispatcher;
  built.host = BuildDataHost({}, options);
  built.host->Hold(std::move(data_root_lock));
  return built;
}

void EndCopiesOnceListening() {
  // The pipe server already has the listening sockets: this waits for its acceptors, not for the names (the
  // socket file first: another user may hold the abstract name).
  const std::string pipe = PipeServer::ResolvePipeName();
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (Clock::now() < deadline) {
    for (const auto& address : {platform::ServicePipePath(pipe), platform::ServicePipeAddress(pipe)}) {
      const int fd = platform::ConnectToPipeAddress(address, nullptr, platform::PeerAccessPolicy::RootOnly());
      if (fd < 0) continue;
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
  const auto deadline = clock.Now() + options_.first_client_wait;

  // Any local uid may connect: that is how the user is learnt. Made while root, the sockets show clients a root
  // server for the rest of their life, also once the data host serves them as the user.
  std::string failure;
  auto endpoints = PipeEndpoints::Bind(pipe, /*service_mode=*/true, failure, log_, options_.runtime_folder);
  if (!endpoints) {
    log_.LogError(base::LogLevel::Error, std::runtime_error(failure),
                  "Could not bind to the connecting user; stopping");
    lifetime_.RequestFailureStop();
    return;
  }

  // The first connection whose request is complete binds; the others wait for the data host.
  struct Arrivals {
    std::mutex mu;  // guards the members below
    std::condition_variable_any arrived;
    base::UniqueFd client;
    platform::PeerCredentials peer;
    Bytes first;
    std::vector<AdoptedConnection> later;
  } arrivals;
  PipeAcceptorOptions acceptor_options;
  acceptor_options.clock = &clock;
  acceptor_options.admit = [](const platform::PeerCredentials&) { return true; };
  acceptor_options.per_uid_limit = options_.per_uid_limit;
  acceptor_options.idle_timeout = options_.frame_timeout;
  acceptor_options.frame_timeout = options_.frame_timeout;
  acceptor_options.keep_unread = true;
  // One client's broken request is that client's affair: the others are still heard.
  acceptor_options.bad_frame_line = "A pipe client's first request was refused";
  acceptor_options.bad_frame_level = base::LogLevel::Warning;
  acceptor_options.thread_name = "orv-binding";
  std::vector<AdoptedConnection> hand_over_connections;
  {
    PipeAcceptors acceptors(
        endpoints->Fds(), std::move(acceptor_options),
        [&](int fd, const platform::PeerCredentials& peer, Bytes payload) {
          std::lock_guard lock(arrivals.mu);
          if (!arrivals.client.Valid()) {
            arrivals.client = base::UniqueFd(fd);
            arrivals.peer = peer;
            arrivals.first = std::move(payload);
            arrivals.arrived.notify_all();
            return;
          }
          Bytes frame = FrameProtocol::Header(payload.size());
          frame.insert(frame.end(), payload.begin(), payload.end());
          arrivals.later.push_back({fd, std::move(frame), clock.Now()});
        },
        log_);
    try {
      acceptors.Start();
    } catch (const std::exception& e) {
      log_.LogError(base::LogLevel::Error, e, "Could not bind to the connecting user; stopping");
      lifetime_.RequestFailureStop();
      return;
    }
    {
      std::unique_lock lock(arrivals.mu);
      while (!arrivals.client.Valid() && !stop.stop_requested() && clock.Now() < deadline) {
        arrivals.arrived.wait_for(lock, stop, clock.WaitSlice(deadline), [&] { return arrivals.client.Valid(); });
      }
    }
    acceptors.Stop();
    acceptors.Wait();
    hand_over_connections = acceptors.TakeUnread();
  }
  for (auto& c : arrivals.later) hand_over_connections.push_back(std::move(c));
  const auto close_all = [&] {
    for (const auto& c : hand_over_connections) close(c.fd);
    hand_over_connections.clear();
  };
  if (stop.stop_requested()) return close_all();
  if (!arrivals.client.Valid()) {
    close_all();
    const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(options_.first_client_wait).count();
    log_.Info("No program connected for {Minutes} minutes; stopping", fmt::arg("Minutes", minutes));
    lifetime_.RequestStop();
    return;
  }
  base::UniqueFd client = std::move(arrivals.client);
  const Bytes first = std::move(arrivals.first);
  BoundUser user;
  try {
    user = options_.bind(arrivals.peer);
  } catch (const std::exception& e) {
    close_all();
    log_.LogError(base::LogLevel::Error, e, "Could not bind to the connecting user; stopping");
    lifetime_.RequestFailureStop();
    return;
  }
  log_.Info("Serving {User}; profile bound (AppData {AppData})", fmt::arg("User", user.User),
            fmt::arg("AppData", user.AppData));

  // The data host's pipe server serves the sockets from here on, and the other clients' connections with them.
  PipeHandOver hand_over;
  hand_over.endpoints = std::move(*endpoints);
  hand_over.connections = std::move(hand_over_connections);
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
    AnswerAsync(*built.dispatcher, client.Get(), first, token, log_);
  });
  runner.join();
  answer_stop.request_stop();
  shutdown(client.Get(), SHUT_RDWR);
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

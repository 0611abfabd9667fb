#pragma once
// The pipe's acceptors: threads that wait for connections on the pipe's listening sockets, each of which reads the
// request frame of the connection it took and then runs the handler itself, as an echo server would, with no hand-
// over to another thread. So no client waits for another client's bytes, and a waiting thread costs nothing: it
// sleeps in the kernel, in an epoll set of its own to which the listening sockets are added exclusively, so that
// one connection wakes one thread. kAcceptors threads wait while the server is idle; when the last one takes a
// connection, another is started, and a thread whose connection is done waits again only while fewer wait.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/elastic_pool.h"
#include "base/log.h"
#include "base/log_throttle.h"
#include "base/unique_fd.h"
#include "platform/local_socket.h"
#include "service/frame_protocol.h"

namespace orv::service {

// A connection accepted before the acceptors ran (by the installed service's binding), with the bytes it sent so far.
struct AdoptedConnection {
  int fd = -1;
  Bytes received;
  std::chrono::steady_clock::time_point accepted;  // on the acceptors' clock
};

struct PipeAcceptorOptions {
  // Times the connections' limits; the system clock when null.
  base::Clock* clock = nullptr;
  // Whose connections are read; the others are closed at once (a line per interval in the log).
  std::function<bool(const platform::PeerCredentials&)> admit;
  // At most this many connections of one uid are read at once; more of that uid are closed at once, so that no
  // uid fills what the others need (0: no limit).
  std::size_t per_uid_limit = 0;
  // A connection that has sent nothing for idle_timeout after it was accepted is closed, and so is one whose frame
  // is not complete frame_timeout after it was accepted.
  std::chrono::steady_clock::duration idle_timeout = std::chrono::seconds(15);
  std::chrono::steady_clock::duration frame_timeout = std::chrono::seconds(60);
  // Connections still being read when the acceptors stop are kept, with what they sent, for TakeUnread; else
  // they are closed.
  bool keep_unread = false;
  // The line (and its level) for a frame refused for its length.
  std::string bad_frame_line = "Pipe client handler error";
  base::LogLevel bad_frame_level = base::LogLevel::Error;
  std::string thread_name = "orv-pipe-client";
};

class PipeAcceptors {
 public:
  static constexpr int kAcceptors = 4;
  // The lines a client can cause are written at most once per interval each, with the number held back.
  static constexpr std::chrono::seconds kLogInterval{10};

  // Gets each connection whose frame is complete, on the thread that read it, and owns the descriptor from then
  // on.
  using FrameHandler = std::function<void(int fd, const platform::PeerCredentials& peer, Bytes payload)>;

  // The listening sockets stay the caller's.
  PipeAcceptors(std::vector<int> listen_fds, PipeAcceptorOptions options, FrameHandler handler,
                const base::Logger& log);
  ~PipeAcceptors();  // stops, and waits for every thread
  PipeAcceptors(const PipeAcceptors&) = delete;
  PipeAcceptors& operator=(const PipeAcceptors&) = delete;

  // Starts the waiting threads; throws when the stop's event cannot be made.
  void Start();
  // Reads a connection accepted elsewhere (checked like any other) on a thread of its own.
  void Adopt(AdoptedConnection connection);
  // Ends the waits for connections and the reads of frames; handlers that run are not stopped by it.
  void Stop();
  // Waits until every thread has ended (after Stop).
  void Wait();
  // After Wait: the connections that were still being read (keep_unread).
  std::vector<AdoptedConnection> TakeUnread();

 private:
  enum class ReadEnd { Complete, Closed, Silent, Incomplete, Refused, Stopped };

  void AcceptLoop();
  void Serve(base::UniqueFd fd, Bytes received, std::chrono::steady_clock::time_point accepted);
  // Reads until the frame is complete; `any`: bytes of it came before (an adopted connection's).
  ReadEnd ReadFrame(int fd, FrameAssembler& frame, Bytes* kept, std::chrono::steady_clock::time_point accepted,
                    bool any);
  // Sleeps until the event of the stop or the time; true when stopping.
  bool PauseUnlessStopped(std::chrono::milliseconds pause) const;

  const std::vector<int> listen_fds_;
  const PipeAcceptorOptions options_;
  const FrameHandler handler_;
  const base::Logger& log_;
  base::SystemClock system_clock_;
  base::Clock& clock_;
  base::UniqueFd stop_event_;  // readable once stopping: every wait polls it

  base::LogThrottle refusals_;
  base::LogThrottle bad_frames_;
  base::LogThrottle slow_clients_;
  base::LogThrottle accept_errors_;

  std::mutex mu_;  // guards the members below
  bool stopping_ = false;
  int waiting_ = 0;                   // threads waiting for a connection
  std::map<uid_t, std::size_t> reading_;  // connections being read, by uid (per_uid_limit only)
  std::vector<AdoptedConnection> unread_;

  base::ElasticPool threads_;  // last: its threads end before the rest goes
};

}  // namespace orv::service

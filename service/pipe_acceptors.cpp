/*
 * Accepts clients on the listening sockets, reads one request frame from each and passes the
 * connection with its payload to the handler. Start posts the accept loops; the thread that
 * accepts a connection also serves it, and starts a replacement when nobody else is waiting. Adopt
 * feeds connections that were already accepted into the same Serve path. Stop sets stopping_ and
 * signals an event that the loops and the reads poll, Wait lets the threads finish, and TakeUnread
 * then yields the connections whose requests were cut off, if the options keep them. Start must
 * come first, as it creates that event.
 */
#include "service/pipe_acceptors.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

namespace orv::service {

PipeAcceptors::PipeAcceptors(std::vector<int> listen_fds, PipeAcceptorOptions options, FrameHandler handler,
                             const base::Logger& log)
    : listen_fds_(std::move(listen_fds)),
      options_(std::move(options)),
      handler_(std::move(handler)),
      log_(log),
      clock_(options_.clock ? *options_.clock : system_clock_),
      refusals_(clock_, kLogInterval),
      bad_frames_(clock_, kLogInterval),
      slow_clients_(clock_, kLogInterval),
      accept_errors_(clock_, kLogInterval),
      threads_(options_.thread_name) {}

PipeAcceptors::~PipeAcceptors() {
  Stop();
  Wait();
  // No thread is left to add to the list after Wait, so what nobody took is closed here without
  // the lock.
  for (auto& c : unread_) close(c.fd);
}

void PipeAcceptors::Start() {
  stop_event_ = base::UniqueFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!stop_event_.Valid()) throw std::system_error(errno, std::generic_category(), "eventfd");
  if (listen_fds_.empty()) return;
  // Several threads may wake for one connection: those that find it taken go back to waiting.
  for (int fd : listen_fds_) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  for (int i = 0; i < kAcceptors; ++i) threads_.Post([this] { AcceptLoop(); });
}

void PipeAcceptors::Adopt(AdoptedConnection connection) {
  threads_.Post([this, c = std::move(connection)]() mutable {
    Serve(base::UniqueFd(c.fd), std::move(c.received), c.accepted);
  });
}

void PipeAcceptors::Stop() {
  {
    std::lock_guard lock(mu_);
    if (stopping_) return;
    stopping_ = true;
  }
  if (stop_event_.Valid()) {
    // The event is never read back, so it stays readable and wakes each thread that polls it, now
    // or later.
    const std::uint64_t one = 1;
    (void)!write(stop_event_.Get(), &one, sizeof one);
  }
}

void PipeAcceptors::Wait() { threads_.WaitIdle(); }

std::vector<AdoptedConnection> PipeAcceptors::TakeUnread() {
  std::lock_guard lock(mu_);
  // The caller now owns these descriptors; the emptied list keeps the destructor from closing
  // them.
  return std::exchange(unread_, {});
}

bool PipeAcceptors::PauseUnlessStopped(std::chrono::milliseconds pause) const {
  pollfd p{stop_event_.Get(), POLLIN, 0};
  return poll(&p, 1, static_cast<int>(pause.count())) > 0;
}

void PipeAcceptors::AcceptLoop() {
  // An epoll set of this thread's own, the listening sockets in it exclusively: a connection wakes one waiting
  // thread, not all of them; the stop's event wakes every one.
  base::UniqueFd epoll(epoll_create1(EPOLL_CLOEXEC));
  const auto add = [&](int fd, std::uint32_t events) {
    epoll_event ev{};
    ev.events = events;
    ev.data.fd = fd;
    return epoll_ctl(epoll.Get(), EPOLL_CTL_ADD, fd, &ev) == 0;
  };
  bool ready = epoll.Valid() && add(stop_event_.Get(), EPOLLIN);
  for (int fd : listen_fds_) ready = ready && add(fd, EPOLLIN | EPOLLEXCLUSIVE);
  if (!ready) {
    const std::system_error error(errno, std::generic_category(), "epoll");
    base::LogThrottled(accept_errors_, log_, base::LogLevel::Error, &error, "Pipe accept error");
    return;
  }
  for (;;) {
    {
      std::lock_guard lock(mu_);
      if (stopping_) return;
      ++waiting_;
    }
    epoll_event events[4];
    const int n = epoll_wait(epoll.Get(), events, 4, -1);
    // Stays -1 when only the stop's event fired. If several listeners are ready the last one is
    // served, and the others are reported again by a later wait, since the set is level-triggered.
    int listener = -1;
    for (int k = 0; k < n; ++k) {
      if (events[k].data.fd != stop_event_.Get()) listener = events[k].data.fd;
    }
    const int fd = listener >= 0 ? accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK) : -1;
    // Saved at once, because the calls between here and its use may change errno.
    const int accept_errno = errno;
    bool another = false;
    {
      std::lock_guard lock(mu_);
      --waiting_;
      if (stopping_) {
        if (fd >= 0) close(fd);
        return;
      }
      // This thread serves the connection itself: another waits for the next one while it does.
      if (fd >= 0 && waiting_ == 0) {
        another = true;
        ++waiting_;  // counted now, so that two threads that take connections at once start one each
      }
    }
    if (another) {
      threads_.Post([this] {
        {
          std::lock_guard lock(mu_);
          // Gives back the place counted for this thread before it was posted; AcceptLoop counts
          // it again itself.
          --waiting_;
        }
        AcceptLoop();
      });
    }
    if (fd < 0) {
      // These leave no connection to serve, such as one that another thread took first; none of
      // them calls for a pause or a log line.
      if (n < 0 || listener < 0 || accept_errno == EAGAIN || accept_errno == EINTR || accept_errno == ECONNABORTED) {
        continue;
      }
      // Out of descriptors, for instance: the connection stays queued, so the next look waits a moment.
      const std::system_error error(accept_errno, std::generic_category(), "accept");
      base::LogThrottled(accept_errors_, log_, base::LogLevel::Error, &error, "Pipe accept error");
      if (PauseUnlessStopped(std::chrono::milliseconds(200))) return;
      continue;
    }
    Serve(base::UniqueFd(fd), {}, clock_.Now());
    {
      std::lock_guard lock(mu_);
      if (stopping_ || waiting_ >= kAcceptors) return;  // enough others wait: this thread is let go
    }
  }
}

void PipeAcceptors::Serve(base::UniqueFd fd, Bytes received, std::chrono::steady_clock::time_point accepted) {
  const auto peer = platform::GetPeerCredentials(fd.Get());
  if (!peer || !options_.admit || !options_.admit(*peer)) {
    // A flood of connections from another user costs a line per interval.
    base::LogThrottled(refusals_, log_, base::LogLevel::Warning, nullptr, "Refused a pipe client of uid {Uid}",
                       fmt::arg("Uid", peer ? static_cast<long>(peer->uid) : -1L));
    return;
  }
  // A place is held only while the request is being read, not while the handler runs. With a limit
  // of 2, a user's third connection is refused until one of the two has ended its read; 0 means no
  // limit.
  if (options_.per_uid_limit > 0) {
    std::lock_guard lock(mu_);
    std::size_t& reading = reading_[peer->uid];
    if (reading >= options_.per_uid_limit) {
      base::LogThrottled(refusals_, log_, base::LogLevel::Warning, nullptr,
                         "Refused a pipe client of uid {Uid}: {Count} of its connections are being read already",
                         fmt::arg("Uid", static_cast<long>(peer->uid)), fmt::arg("Count", reading));
      return;
    }
    ++reading;
  }
  FrameAssembler frame;
  Bytes kept;
  // Stands when a FrameError cuts the read short, so the connection gets no answer.
  ReadEnd end = ReadEnd::Refused;
  try {
    const bool any = !received.empty();  // an adopted connection's bytes
    if (any) frame.Feed(received);
    if (options_.keep_unread) kept = std::move(received);
    end = ReadFrame(fd.Get(), frame, options_.keep_unread ? &kept : nullptr, accepted, any);
  } catch (const FrameError& e) {
    base::LogThrottled(bad_frames_, log_, options_.bad_frame_level, &e, options_.bad_frame_line);
  }
  if (options_.per_uid_limit > 0) {
    std::lock_guard lock(mu_);
    // Entries at zero are removed, so the map holds only users with a read in progress.
    if (--reading_[peer->uid] == 0) reading_.erase(peer->uid);
  }
  switch (end) {
    case ReadEnd::Complete:
      handler_(fd.Release(), *peer, frame.TakePayload());
      return;
    case ReadEnd::Stopped:
      if (options_.keep_unread) {
        std::lock_guard lock(mu_);
        // The bytes read so far and the original accept time go along, so whoever adopts the
        // connection can continue the frame under the same time limits.
        unread_.push_back({fd.Release(), std::move(kept), accepted});
      }
      return;
    case ReadEnd::Silent:
      base::LogThrottled(slow_clients_, log_, base::LogLevel::Debug, nullptr,
                         "Pipe client sent nothing for {Seconds} s; closed",
                         fmt::arg("Seconds", std::chrono::duration_cast<std::chrono::seconds>(options_.idle_timeout).count()));
      return;
    case ReadEnd::Incomplete:
      base::LogThrottled(slow_clients_, log_, base::LogLevel::Debug, nullptr,
                         "Pipe client's request was not complete after {Seconds} s; closed",
                         fmt::arg("Seconds", std::chrono::duration_cast<std::chrono::seconds>(options_.frame_timeout).count()));
      return;
    case ReadEnd::Closed:
    case ReadEnd::Refused:
      return;  // closed before or inside a frame, or refused: nothing to answer
  }
}

PipeAcceptors::ReadEnd PipeAcceptors::ReadFrame(int fd, FrameAssembler& frame, Bytes* kept,
                                                std::chrono::steady_clock::time_point accepted, bool any) {
  while (!frame.Complete()) {
    // Straight into the frame, never past its end: one request per connection.
    const auto room = frame.Room();
    const ssize_t n = recv(fd, room.data(), room.size(), MSG_DONTWAIT);
    if (n > 0) {
      if (kept) kept->insert(kept->end(), room.data(), room.data() + n);
      any = true;
      frame.Commit(static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) return ReadEnd::Closed;
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return ReadEnd::Closed;
    // Both limits count from the accept, not from the last byte, so a client that trickles bytes
    // gains no time. With 5 s for idle and 30 s for the frame, a silent client ends at 5 s and one
    // that sent a single byte at 30 s.
    const auto limit = accepted + (any ? options_.frame_timeout : options_.idle_timeout);
    if (clock_.Now() >= limit) return any ? ReadEnd::Incomplete : ReadEnd::Silent;
    // Rounded up and held to at least 1 ms: a rest of 0.4 ms cut down to 0 would make the poll
    // return at once and spin until the limit.
    const auto slice = std::chrono::ceil<std::chrono::milliseconds>(clock_.WaitSlice(limit));
    pollfd polls[2] = {{fd, POLLIN, 0}, {stop_event_.Get(), POLLIN, 0}};
    if (poll(polls, 2, static_cast<int>(std::clamp<std::int64_t>(slice.count(), 1, 60'000))) < 0 && errno != EINTR) {
      return ReadEnd::Closed;
    }
    // Bytes that arrived together with the stop are left in the socket for whoever takes the
    // connection over.
    if (polls[1].revents) return ReadEnd::Stopped;
  }
  return ReadEnd::Complete;
}

}  // namespace orv::service

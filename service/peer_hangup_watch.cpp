#include "service/peer_hangup_watch.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

#include "base/thread_name.h"

namespace orv::service {

PeerHangupWatch::Scope::Scope(std::shared_ptr<Entry> entry, std::stop_token also)
    : entry_(std::move(entry)), link_(std::move(also), Forward{entry_.get()}) {}

PeerHangupWatch::Scope::~Scope() {
  // The watcher closes its duplicate when it next wakes, at the latest when the server shuts the connection down.
  entry_->done = true;
}

PeerHangupWatch::PeerHangupWatch() : wakeFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (wakeFd_ < 0) throw std::system_error(errno, std::generic_category(), "PeerHangupWatch: eventfd");
  thread_ = std::jthread([this](std::stop_token stop) { Loop(stop); });
}

PeerHangupWatch::~PeerHangupWatch() {
  thread_.request_stop();
  Wake();
  thread_.join();
  for (const auto& entry : entries_) {
    if (entry->fd >= 0) close(entry->fd);
  }
  close(wakeFd_);
}

std::unique_ptr<PeerHangupWatch::Scope> PeerHangupWatch::Watch(int fd, std::stop_token also) {
  auto entry = std::make_shared<Entry>();
  // Without a duplicate (out of descriptors) the connection keeps only the host's stop.
  entry->fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (entry->fd >= 0) {
    std::lock_guard lock(mu_);
    entries_.push_back(entry);
  }
  Wake();
  return std::make_unique<Scope>(std::move(entry), std::move(also));
}

void PeerHangupWatch::Wake() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = write(wakeFd_, &one, sizeof one);
}

void PeerHangupWatch::Loop(std::stop_token stop) {
  base::SetThreadName("orv-hangups");
  std::vector<pollfd> polled;
  std::vector<std::shared_ptr<Entry>> watched;
  while (!stop.stop_requested()) {
    polled.assign(1, pollfd{wakeFd_, POLLIN, 0});
    watched.clear();
    {
      std::lock_guard lock(mu_);
      std::erase_if(entries_, [](const std::shared_ptr<Entry>& entry) {
        if (!entry->done) return false;
        close(entry->fd);  // only this thread polls or closes the duplicates
        return true;
      });
      for (const auto& entry : entries_) {
        polled.push_back(pollfd{entry->fd, POLLRDHUP, 0});
        watched.push_back(entry);
      }
    }
    if (poll(polled.data(), polled.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (polled[0].revents != 0) {
      std::uint64_t count = 0;
      [[maybe_unused]] const auto read_back = read(wakeFd_, &count, sizeof count);
    }
    for (std::size_t i = 0; i < watched.size(); ++i) {
      const short events = polled[i + 1].revents;
      // Only a closed peer wakes the poll: bytes sent after the request are not asked for.
      if (events & (POLLRDHUP | POLLHUP | POLLERR)) watched[i]->source.request_stop();
      if (events != 0) watched[i]->done = true;
    }
  }
}

}  // namespace orv::service

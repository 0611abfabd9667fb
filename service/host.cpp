/*
 * Runs each service on its own thread until a stop is requested, then joins the threads from last
 * to first while a watchdog keeps the time. The stop comes from a signal taken in Run or from
 * another thread through the lifetime. Run and the destructor both end in StopServices, which does
 * its work once, as it leaves no threads behind.
 */
#include "service/host.h"

#include <signal.h>

#include <cstdlib>
#include <ctime>

#include "base/error_text.h"
#include "base/thread_name.h"

namespace orv::service {

void ApplicationLifetime::RequestStop() {
  stopping_.request_stop();  // first and outside the lock: the token's callbacks run here
  // Notified under the lock, so that a waiter that then ends the lifetime's owner finds this call done with it.
  std::lock_guard lock(mu_);
  // Set under mu_, so that it cannot fall between a waiter's check and its sleep, which would lose
  // the wake-up.
  stop_requested_.store(true);
  cv_.notify_all();
}

void ApplicationLifetime::RequestStop(std::string_view reason) {
  if (!stop_requested_.load() && !reason_logged_.exchange(true)) {
    base::Logger("Host").Info("Stopping: {Reason}", fmt::arg("Reason", reason));
  }
  RequestStop();
}

void ApplicationLifetime::RequestFailureStop() {
  // Set before the stop, so that whoever the stop wakes already reads 1.
  exit_code_.store(1);
  RequestStop();
}

bool ApplicationLifetime::WaitForStop(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return stop_requested_.load(); });
}

// The thread is detached and keeps a plain this, so the lifetime must outlast the delay.
void ApplicationLifetime::RequestStopAfter(std::chrono::milliseconds delay, std::string reason) {
  std::thread([this, delay, reason = std::move(reason)] {
    std::this_thread::sleep_for(delay);
    RequestStop(reason);
  }).detach();
}

Host::Host() = default;

Host::~Host() {
  StopServices();
  // Newest singleton first, as they were built on top of each other.
  while (!singletons_.empty()) singletons_.pop_back();
}

void Host::AddService(std::unique_ptr<BackgroundService> service) { services_.push_back(std::move(service)); }

void Host::Run() {
  for (auto& service : services_) {
    BackgroundService* s = service.get();
    // threads_[i] runs services_[i]; StopServices relies on the shared index.
    threads_.emplace_back([this, s](std::stop_token stop) {
      base::SetThreadName("orv-" + s->Name());
      try {
        s->Execute(stop);
      } catch (const std::exception& e) {
        // A failed service ends alone: the others and the host go on.
        log_.LogError(base::LogLevel::Error, e, "Background service {Service} failed", fmt::arg("Service", s->Name()));
      }
    });
  }

  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  sigset_t current;
  // With a null set this only reads the mask.
  pthread_sigmask(SIG_BLOCK, nullptr, &current);
  const bool signals_blocked = sigismember(&current, SIGTERM) == 1;
  while (!lifetime_.StopRequested()) {
    if (signals_blocked) {
      // Another thread's stop request does not wake sigtimedwait, so the wait is cut into 50 ms
      // slices to see the flag soon.
      timespec wait{0, 50'000'000};
      siginfo_t info;
      if (const int sig = sigtimedwait(&set, &info, &wait); sig > 0) {
        lifetime_.RequestStop(sig == SIGINT ? "SIGINT received" : sig == SIGTERM ? "SIGTERM received" : "SIGHUP received");
      }
    } else {
      lifetime_.WaitForStop(std::chrono::milliseconds(200));
    }
  }
  StopServices();
}

void Host::StopServices() {
  lifetime_.RequestStop();
  // Also ensures that services_.back() below has an element.
  if (threads_.empty()) return;
  for (const auto& hook : stopping_hooks_) {
    try {
      hook();
    } catch (const std::exception& e) {
      log_.LogError(base::LogLevel::Warning, e, "A stopping step failed");
    }
  }

  // The watchdog: past the limit it names the service still stopping and ends the process.
  const std::shared_ptr<base::Clock> clock =
      stop_limit_.clock ? stop_limit_.clock : std::make_shared<base::SystemClock>();
  std::mutex mu;  // guards finished and stopping
  std::condition_variable cv;
  bool finished = false;
  std::string stopping = services_.back()->Name();  // the first to stop
  // One deadline for all services together, set after the hooks have run.
  std::thread watchdog([&, deadline = clock->Now() + stop_limit_.limit] {
    std::unique_lock lock(mu);
    while (!finished) {
      if (clock->Now() >= deadline) {
        const std::string service = stopping;
        // Released first, so that the stopping loop can still take mu during the log call and
        // overrun.
        lock.unlock();
        log_.Error("Background service {Service} has not stopped within {Seconds} s; ending the process",
                   fmt::arg("Service", service),
                   fmt::arg("Seconds", std::chrono::duration_cast<std::chrono::seconds>(stop_limit_.limit).count()));
        if (!stop_limit_.overrun) std::_Exit(EXIT_FAILURE);
        stop_limit_.overrun(service);
        return;
      }
      cv.wait_for(lock, clock->WaitSlice(deadline));
    }
  });
  for (std::size_t i = threads_.size(); i-- > 0;) {
    {
      std::lock_guard lock(mu);
      stopping = services_[i]->Name();
    }
    threads_[i].request_stop();
    if (threads_[i].joinable()) threads_[i].join();
  }
  {
    std::lock_guard lock(mu);
    finished = true;
  }
  cv.notify_all();
  // Joined before mu and cv, which it uses by reference, go out of scope.
  watchdog.join();
  threads_.clear();
}

void PrepareProcessSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // A write to a closed connection then fails with EPIPE instead of ending the process.
  signal(SIGPIPE, SIG_IGN);
}

}  // namespace orv::service

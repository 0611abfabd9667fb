/*
 * Decides when an update pass runs and keeps the time of the last successful one. Execute waits
 * out a first delay, then loops: it runs a pass if a check request was taken or IsDue says so, and
 * sleeps in Wait until a request or the next test. RunPassAsync catches what the updater throws,
 * so a failed pass leaves the stamp alone and the schedule goes on. Deadlines and stamps both come
 * from the clock in the options.
 */
#include "service/updater_service.h"

#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "base/cancel.h"
#include "base/utc_stamp.h"
#include "core/library/app_settings_registry.h"
#include "service/windows_service_mode.h"

namespace orv::service {
namespace fs = std::filesystem;
using base::LogLevel;
using std::chrono::system_clock;


UpdaterService::UpdaterService(std::shared_ptr<Updater> updater, UpdaterServiceOptions options)
    : updater_(std::move(updater)), options_(std::move(options)) {
  if (!options_.clock) options_.clock = std::make_shared<SystemUpdateClock>();
}

void UpdaterService::Log(LogLevel level, const std::string& text, const std::exception* error) const {
  if (options_.log) {
    options_.log(level, text, error);
  } else {
    log_.Write(level, text, error);
  }
}

fs::path UpdaterService::StampPath() { return Updater::UpdatesFolder() / "last-check.txt"; }

bool UpdaterService::IsDue() const {
  try {
    const fs::path stamp = StampPath();
    std::error_code ec;
    // A failed existence test also reads as absent, so the pass counts as due.
    if (!fs::exists(stamp, ec)) return true;
    std::ifstream in(stamp, std::ios::binary);
    if (!in) return true;
    std::string text((std::istreambuf_iterator<char>(in)), {});
    if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    const auto when = base::ParseUtcStamp(text);
    if (!when) return true;
    // A stamp later than now is a clock that moved: waiting for it to be a week old could take years.
    const auto now = options_.clock->UtcNow();
    // A stamp 6 days 18 hours old is not due; one exactly 7 days old is.
    return *when > now || now - *when >= kStampAge;
  } catch (const std::exception&) {
    return true;
  }
}

void UpdaterService::WriteStamp() const {
  try {
    const fs::path stamp = StampPath();
    fs::create_directories(stamp.parent_path());
    // The temporary file sits beside the stamp, so the rename replaces it in one step and a reader
    // never meets half a stamp.
    const fs::path tmp = stamp.string() + ".tmp";
    {
      std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
      out << base::FormatUtcStamp(options_.clock->UtcNow());
      // A failed write returns before the rename and keeps the previous stamp.
      if (!out.flush()) return;
    }
    fs::rename(tmp, stamp);
  } catch (const std::exception&) {
    // A stamp that cannot be written only makes the next test find the pass due.
  }
}

void UpdaterService::RunPassAsync(std::stop_token stop) {
  if (library::AppSettingsRegistry::GetTurnOffUpdates()) {
    Log(LogLevel::Information, "Update check skipped: automatic updates are turned off");
    return;
  }
  try {
    if (auto installer = updater_->FindOrDownloadNewerInstallerAsync(stop)) {
      Log(LogLevel::Information,
          fmt::format("Update ready to install: {Installer}", fmt::arg("Installer", installer->string())));
    }
    // Reached also when nothing newer was found; an exception skips it, so the pass stays due.
    WriteStamp();
  } catch (const base::OperationCancelled&) {
  } catch (const std::exception& e) {
    // An error that surfaces while stopping is not reported as a failed check.
    if (stop.stop_requested()) return;
    Log(LogLevel::Warning, "Update check failed", &e);
  }
}

bool UpdaterService::Wait(std::chrono::steady_clock::duration d, bool take_requests, std::stop_token stop) {
  UpdateClock& clock = *options_.clock;
  const auto deadline = clock.Now() + d;
  while (!stop.stop_requested()) {
    const auto now = clock.Now();
    if (now >= deadline) return false;
    const auto slice = clock.WaitSlice(deadline);
    if (take_requests) {
      if (updater_->Requests().WaitFor(slice, stop)) return true;
    } else {
      // A plain delay: requests stay pending for the test after it.
      std::mutex mu;
      std::condition_variable_any cv;
      std::unique_lock lock(mu);
      // The predicate never holds, so only the end of the slice or a stop ends this wait.
      cv.wait_for(lock, stop, slice, [] { return false; });
    }
  }
  return false;
}

void UpdaterService::Execute(std::stop_token stop) {
  const bool service_mode = options_.service_mode.value_or(WindowsServiceMode::IsWindowsService());
  if (!service_mode) return;
  Wait(kFirstWait, false, stop);
  if (stop.stop_requested()) return;
  // Takes a request made during the first delay, so the first pass serves it and the next Wait
  // does not return for it again.
  bool requested = updater_->Requests().TryTake();
  while (!stop.stop_requested()) {
    if (requested || IsDue()) RunPassAsync(stop);
    if (stop.stop_requested()) return;
    requested = Wait(kRequestWait, true, stop);
  }
}

}  // namespace orv::service

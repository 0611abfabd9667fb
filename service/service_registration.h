#pragma once
// Installing and removing the service with the system's service manager (a systemd unit started
// on demand as root, and a polkit rule that lets local users start it).
#include <chrono>
#include <ostream>
#include <string>
#include <string_view>

#include "platform/service_manager.h"

namespace orv::service {

struct ServiceRegistration {
  // The machine's service manager, this executable, standard output and error.
  static int Install();
  static int Uninstall();

  // executable: the full path of the program to register; empty when it cannot be told.
  static int Install(const platform::ServiceManager& manager, const std::string& executable, std::ostream& out,
                     std::ostream& err);
  static int Uninstall(const platform::ServiceManager& manager, std::ostream& out, std::ostream& err);

  // Writes step + " failed: " + detail to err and returns 1.
  static int Fail(std::ostream& err, std::string_view step, std::string_view detail);
  // Polls until the service is stopped, gone or cannot be queried, or the timeout has passed.
  static void WaitUntilStopped(const platform::ServiceManager& manager, std::chrono::milliseconds timeout);
};

}  // namespace orv::service

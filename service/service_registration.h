#pragma once
// Installing and removing the service with the system's service manager.
namespace orv::service {

struct ServiceRegistration {
  static int Install();
  static int Uninstall();
};

}  // namespace orv::service

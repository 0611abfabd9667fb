#include "service/service_registration.h"

#include <cstdio>

namespace orv::service {

int ServiceRegistration::Install() {
  std::fputs("Service installation is not available in this build.\n", stderr);
  return 1;
}

int ServiceRegistration::Uninstall() {
  std::fputs("Service removal is not available in this build.\n", stderr);
  return 1;
}

}  // namespace orv::service

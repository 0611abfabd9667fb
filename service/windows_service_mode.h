#pragma once
// The process's fixed run mode and the operations that need the user's desktop.
#include <string>
#include <string_view>

namespace orv::service {

struct WindowsServiceMode {
  // True when the process runs as the installed service (its parent is the service manager).
  static bool IsWindowsService();
  static bool IsDesktopOnlyOp(std::string_view op);
  static std::string DesktopOnlyOpError(std::string_view op);
};

}  // namespace orv::service

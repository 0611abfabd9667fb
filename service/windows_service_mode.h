#pragma once
// The process's fixed run mode and the operations that need the user's desktop.
#include <sys/types.h>

#include <string>
#include <string_view>

namespace orv::service {

struct WindowsServiceMode {
  // True when the process runs as the installed service: its parent is the system's service
  // manager (a process named "systemd", in any letter case, running as root). Fixed at first use.
  static bool IsWindowsService();
  static bool ParentIsServiceManager(pid_t parent);
  static bool IsDesktopOnlyOp(std::string_view op);
  static std::string DesktopOnlyOpError(std::string_view op);
};

}  // namespace orv::service

#pragma once
// The process's fixed run mode and the operations that need the user's desktop.
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace orv::service {

struct WindowsServiceMode {
  static constexpr std::string_view kUnitName = "OrvanelSvc.service";

  // What decides the mode, as the process finds it.
  struct Evidence {
    uid_t real_uid = 0;
    uid_t effective_uid = 0;
    std::optional<std::string> invocation_id;  // INVOCATION_ID
    std::string cgroups;                       // /proc/self/cgroup
    bool parent_is_manager = false;            // ParentIsServiceManager(getppid())
  };

  // True when the process runs as the installed service: it runs as root and the system's service manager
  // started it for the unit (fixed at first use). A user's process can be orphaned to the manager, so the
  // parent alone proves nothing: the manager gives each process it starts for a unit an INVOCATION_ID and the
  // unit's control group, and only root can put a process into that group.
  static bool IsWindowsService();
  static bool IsServiceProcess(const Evidence& evidence);
  // A line of /proc/self/cgroup names the unit: the last component of its path is kUnitName.
  static bool InUnitControlGroup(std::string_view cgroups);
  // The parent is a root process named "systemd" (in any letter case); a user's own manager runs as that user.
  static bool ParentIsServiceManager(pid_t parent);
  static bool IsDesktopOnlyOp(std::string_view op);
  static std::string DesktopOnlyOpError(std::string_view op);
};

}  // namespace orv::service

#include "service/windows_service_mode.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>

#include "platform/process_info.h"

namespace orv::service {

bool WindowsServiceMode::ParentIsServiceManager(pid_t parent) {
  if (parent <= 0) return false;
  const auto name = platform::ProcessNameOf(parent);
  const auto uids = platform::ProcessUidsOf(parent);
  if (!name || !uids) return false;
  std::string lower = *name;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  // A user's own manager (systemd --user) runs as that user: only the system manager starts the service.
  return lower == "systemd" && uids->real == 0;
}

bool WindowsServiceMode::IsWindowsService() {
  static const bool service = ParentIsServiceManager(getppid());
  return service;
}

bool WindowsServiceMode::IsDesktopOnlyOp(std::string_view op) {
  static constexpr std::array<std::string_view, 7> kOps = {"pickLocalFile", "pickFolder",     "pickSeforimDbPath",
                                                           "exportToWord",  "pasteIntoWord", "openFileInDefaultApp",
                                                           "revealFileInFolder"};
  for (auto o : kOps) {
    if (o == op) return true;
  }
  return false;
}

std::string WindowsServiceMode::DesktopOnlyOpError(std::string_view op) {
  return "'" + std::string(op) +
         "' needs the user's desktop and is not available from the Windows service; the host application does it.";
}

}  // namespace orv::service

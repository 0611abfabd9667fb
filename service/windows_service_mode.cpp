#include "service/windows_service_mode.h"

#include <array>

namespace orv::service {

bool WindowsServiceMode::IsWindowsService() {
  // Console mode only until the installed-service road is built.
  return false;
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

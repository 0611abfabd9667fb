/*
 * Decides whether the process runs as the installed service, and names the operations that need
 * the user's desktop. IsWindowsService gathers the evidence from the user ids, the environment,
 * /proc and the parent process, and IsServiceProcess judges it without touching the system. Every
 * piece of evidence must agree, and whatever cannot be read counts against service mode.
 */
#include "service/windows_service_mode.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <iterator>

#include "base/env.h"
#include "platform/process_info.h"

namespace orv::service {

bool WindowsServiceMode::ParentIsServiceManager(pid_t parent) {
  if (parent <= 0) return false;
  // Either lookup can come back empty, for instance when the parent has already exited; the answer
  // is then false.
  const auto name = platform::ProcessNameOf(parent);
  const auto uids = platform::ProcessUidsOf(parent);
  if (!name || !uids) return false;
  std::string lower = *name;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower == "systemd" && uids->real == 0;
}

bool WindowsServiceMode::InUnitControlGroup(std::string_view cgroups) {
  // Lines "hierarchy-id:controllers:path"; the unit's own group is "…/OrvanelSvc.service".
  while (!cgroups.empty()) {
    const auto end = cgroups.find('\n');
    std::string_view line = cgroups.substr(0, end);
    // A last line without a newline is still examined: the view is emptied, which ends the loop
    // after this pass.
    cgroups = end == std::string_view::npos ? std::string_view() : cgroups.substr(end + 1);
    const auto colon = line.find(':');
    const auto second = colon == std::string_view::npos ? colon : line.find(':', colon + 1);
    if (second == std::string_view::npos) continue;
    // Only the first two colons separate fields, so a path may contain more. In
    // "0::/system.slice/OrvanelSvc.service" the path starts at index 3 and its last component
    // matches; a group nested below the unit does not.
    const std::string_view path = line.substr(second + 1);
    const auto slash = path.rfind('/');
    if (slash != std::string_view::npos && path.substr(slash + 1) == kUnitName) return true;
  }
  return false;
}

bool WindowsServiceMode::IsServiceProcess(const Evidence& evidence) {
  return evidence.real_uid == 0 && evidence.effective_uid == 0 && evidence.invocation_id &&
         !evidence.invocation_id->empty() && InUnitControlGroup(evidence.cgroups) && evidence.parent_is_manager;
}

bool WindowsServiceMode::IsWindowsService() {
  // The static runs this once, even with concurrent first callers, so a later change of parent or
  // environment does not alter the answer.
  static const bool service = [] {
    Evidence evidence;
    evidence.real_uid = getuid();
    evidence.effective_uid = geteuid();
    evidence.invocation_id = base::GetEnv("INVOCATION_ID");
    std::ifstream in("/proc/self/cgroup");
    // If the file could not be opened, the text stays empty and no unit is found in it.
    evidence.cgroups.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    evidence.parent_is_manager = ParentIsServiceManager(getppid());
    return IsServiceProcess(evidence);
  }();
  return service;
}

bool WindowsServiceMode::IsDesktopOnlyOp(std::string_view op) {
  static constexpr std::array<std::string_view, 7> kOps = {"pickLocalFile", "pickFolder",     "pickSeforimDbPath",
                                                           "exportToWord",  "pasteIntoWord", "openFileInDefaultApp",
                                                           "revealFileInFolder"};
  // Names are compared exactly, including letter case.
  for (auto o : kOps) {
    if (o == op) return true;
  }
  return false;
}

std::string WindowsServiceMode::DesktopOnlyOpError(std::string_view op) {
  return "'" + std::string(op) +
         "' needs the user's desktop and is not available from the installed service; the host application does it.";
}

}  // namespace orv::service

/*
 * Looks up a local account, gathers chosen variables from one of that user's running processes,
 * and turns the current process into that user. ReadSessionEnvironment filters what it finds
 * through the two name lists, and BindProcessToUser walks the same lists to set or remove each
 * variable. The environment is changed first and the ids after it, and the ids are then read back
 * to confirm the switch.
 */
#include "platform/user_identity.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "platform/process_info.h"

namespace orv::platform {
namespace {

// Folders: carried only as absolute paths.
constexpr std::array<std::string_view, 4> kFolderVariables = {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_DOCUMENTS_DIR",
                                                              "XDG_RUNTIME_DIR"};
// The desktop session, its locale and its proxy (which the HTTP client reads).
constexpr std::array<std::string_view, 18> kSessionVariables = {
    "DISPLAY",          "WAYLAND_DISPLAY",  "XAUTHORITY",          "DBUS_SESSION_BUS_ADDRESS",
    "XDG_SESSION_ID",   "XDG_SESSION_TYPE", "XDG_SESSION_CLASS",   "XDG_SESSION_DESKTOP",
    "XDG_CURRENT_DESKTOP", "XDG_SEAT",      "XDG_VTNR",            "DESKTOP_SESSION",
    "LANG",             "LANGUAGE",         "PATH",                "http_proxy",
    "https_proxy",      "no_proxy"};

bool IsFolderVariable(std::string_view name) {
  for (auto v : kFolderVariables) {
    if (v == name) return true;
  }
  return false;
}

// Appends the text of errno, so call it directly after the failed call, or set errno first when no
// system call has failed.
[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error("UserIdentity: " + what + ": " + std::strerror(errno));
}

}  // namespace

std::optional<UserAccount> LookupUser(uid_t uid) {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf may return -1 for "no fixed limit"; 16384 is then the starting size.
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  while (true) {
    const int r = getpwuid_r(uid, &pw, buf.data(), buf.size(), &found);
    // The buffer was too small for the entry, so it is doubled and the lookup repeated.
    if (r == ERANGE) {
      buf.resize(buf.size() * 2);
      continue;
    }
    // A return of 0 with a null result means that no such account exists.
    if (r != 0 || !found) return std::nullopt;
    break;
  }
  // The strings in pw point into buf, so they are copied before it goes out of scope.
  UserAccount account;
  account.uid = pw.pw_uid;
  account.gid = pw.pw_gid;
  account.name = pw.pw_name ? pw.pw_name : "";
  account.home = pw.pw_dir ? pw.pw_dir : "/";
  account.shell = pw.pw_shell ? pw.pw_shell : "";
  return account;
}

bool SessionEnvironment::HasDesktop() const {
  // A variable that is set but empty counts as no display.
  const auto* x = Find("DISPLAY");
  const auto* w = Find("WAYLAND_DISPLAY");
  return (x && !x->empty()) || (w && !w->empty());
}

const std::string* SessionEnvironment::Find(const std::string& name) const {
  auto it = variables.find(name);
  return it == variables.end() ? nullptr : &it->second;
}

SessionEnvironment ReadSessionEnvironment(pid_t pid, uid_t uid) {
  SessionEnvironment session;
  const auto uids = ProcessUidsOf(pid);
  if (!uids || uids->real != uid || uids->effective != uid) return session;
  const auto env = EnvironmentOf(pid);
  // The process could have ended and its pid gone to someone else between the two reads.
  const auto again = ProcessUidsOf(pid);
  if (!env || !again || again->real != uid || again->effective != uid) return session;
  for (const auto& [name, value] : *env) {
    if (IsFolderVariable(name)) {
      // A relative folder is left out, and BindProcessToUser then unsets the variable.
      if (!value.empty() && value[0] == '/') session.variables[name] = value;
      continue;
    }
    for (auto v : kSessionVariables) {
      if (v == name) session.variables[name] = value;
    }
  }
  return session;
}

void BindProcessToUser(const UserAccount& user, const SessionEnvironment& session) {
  setenv("HOME", user.home.c_str(), 1);
  setenv("USER", user.name.c_str(), 1);
  setenv("LOGNAME", user.name.c_str(), 1);
  if (!user.shell.empty()) setenv("SHELL", user.shell.c_str(), 1);
  auto carry = [&](std::string_view name) {
    const std::string key(name);
    if (const auto* v = session.Find(key)) {
      // PATH alone keeps its present value when the session has none, so that programs can still
      // be found by name.
      setenv(key.c_str(), v->c_str(), 1);
    } else if (key != "PATH") {
      unsetenv(key.c_str());
    }
  };
  for (auto v : kFolderVariables) carry(v);
  for (auto v : kSessionVariables) carry(v);

  uid_t ruid, euid, suid;
  getresuid(&ruid, &euid, &suid);
  // All three uids already match, so the groups and gid are left as they are.
  if (ruid == user.uid && euid == user.uid && suid == user.uid) return;
  if (euid != 0) {
    errno = EPERM;
    Fail("this process cannot act as uid " + std::to_string(user.uid));
  }
  // glibc applies these to every thread of the process.
  if (initgroups(user.name.c_str(), user.gid) != 0) Fail("initgroups for " + user.name);
  // Supplementary groups and gid must change before the uid: once setresuid has given up root, the
  // process may no longer change them.
  if (setresgid(user.gid, user.gid, user.gid) != 0) Fail("setresgid " + std::to_string(user.gid));
  if (setresuid(user.uid, user.uid, user.uid) != 0) Fail("setresuid " + std::to_string(user.uid));
  gid_t rgid, egid, sgid;
  // Reads the ids back instead of relying on the return values alone.
  getresuid(&ruid, &euid, &suid);
  getresgid(&rgid, &egid, &sgid);
  if (ruid != user.uid || euid != user.uid || suid != user.uid || rgid != user.gid || egid != user.gid ||
      sgid != user.gid) {
    errno = EPERM;
    Fail("the switch to uid " + std::to_string(user.uid) + " did not take");
  }
  // Root must be out of reach for good.
  if (user.uid != 0 && setuid(0) == 0) {
    // Reached only when setuid(0) succeeded, which is the failure here. That call leaves no error
    // behind, so errno is set by hand.
    errno = EPERM;
    Fail("root could be taken back after the switch");
  }
}

}  // namespace orv::platform

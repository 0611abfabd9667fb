#pragma once
// Who a local user is (the passwd entry), the variables of that user's desktop session as one of the
// session's processes carries them, and binding this process to the user: the user's folders in
// the environment, then the user's uid and groups in place of root's.
#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace orv::platform {

struct UserAccount {
  uid_t uid = 0;
  gid_t gid = 0;  // primary group
  std::string name;
  std::filesystem::path home;
  std::string shell;
};

// The passwd entry of the uid; nothing when there is none.
std::optional<UserAccount> LookupUser(uid_t uid);

// Variables of a user's session worth carrying into the service and into programs it starts for
// that user: the desktop (display, bus, runtime folder, session ids), the XDG folders, locale, PATH and the
// proxy variables.
struct SessionEnvironment {
  std::map<std::string, std::string> variables;
  // True when a display server (X11 or Wayland) of the session is known.
  bool HasDesktop() const;
  const std::string* Find(const std::string& name) const;
};

// The session variables of process pid, when it runs as the uid (checked, so that a reused pid of
// another user's process gives nothing); an empty set when it cannot be read.
SessionEnvironment ReadSessionEnvironment(pid_t pid, uid_t uid);

// Sets HOME, USER, LOGNAME and SHELL from the account, the XDG folders and desktop variables from
// the session (absolute paths only; unset ones are removed so that the service's own values never
// stand in for the user's), then, when the process is not already that user, takes the user's
// groups, gid and uid (real, effective and saved). Throws std::runtime_error "UserIdentity: ..."
// when the switch is not possible or not complete; the environment may then be changed already.
void BindProcessToUser(const UserAccount& user, const SessionEnvironment& session);

}  // namespace orv::platform

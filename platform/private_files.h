#pragma once
// One user's own folders and files, which the service keeps so that only that user may read them: it makes them
// 0700 / 0600 (its umask is 077) and takes the group's and others' rights from those it finds open.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace orv::platform {

// Removes the group's and others' rights from a folder or file of this user: never through a link, never on what
// another user owns, never on a sticky folder (a shared one such as /tmp). The mode it had, when it changed.
std::optional<mode_t> MakePrivate(const std::filesystem::path& path);

// Why this user cannot create a file in the folder (the system's text), nullopt when it can; the probe file is
// removed again.
std::optional<std::string> WriteProblem(const std::filesystem::path& folder);

}  // namespace orv::platform

#pragma once
// The folders that hold what lives only while the service runs (its private pipe sockets, its console lock, the
// scratch space of conversions), made so that no other user can have made them first nor change them later.
#include <filesystem>
#include <optional>

namespace orv::platform {

// This user's runtime folder, made 0700 when missing: $XDG_RUNTIME_DIR/orvanel when XDG_RUNTIME_DIR is an
// absolute folder of this user's that nobody else may enter, else <$XDG_CACHE_HOME, or ~/.cache>/orvanel/run.
// The folder must be this user's and open to nobody else, and its parent this user's or root's and writable by
// nobody else, so that no other user made it or can put another in its place. nullopt when it cannot be had so.
std::optional<std::filesystem::path> UserRuntimeFolder();
// The same folder when it exists as such, without making anything: where a client looks for the service.
std::optional<std::filesystem::path> ExistingUserRuntimeFolder();

// The installed service's runtime folder, root's and 0755, so that every user can reach the service's socket there
// and nobody but root can change it.
inline constexpr const char* kServiceRuntimeFolder = "/run/orvanel";
// Makes it (as root) when missing; nullopt when it exists but is not such a folder, or cannot be made.
std::optional<std::filesystem::path> MakeServiceRuntimeFolder(const std::filesystem::path& folder = kServiceRuntimeFolder);
// The folder when it is such a folder of root's.
bool IsServiceRuntimeFolder(const std::filesystem::path& folder);

}  // namespace orv::platform

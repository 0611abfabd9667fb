#pragma once
// Names of the files that the Word automation writes: safe names cut at a code-point boundary, new GUIDs, and the
// per-user private folder that export pages go to.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orv::word {

// 32 lower-case hexadecimal digits of a new random GUID.
std::string NewGuidHex();
// Every character that file names on the desktop platform forbid (0-31, " < > | : * ? \ /) as "_".
std::string ReplaceForbiddenFileNameCharacters(std::string_view name);
// The first `units` UTF-16 code units of the text, one fewer when the cut would split a surrogate pair.
std::string CutToUtf16Units(std::string_view text, std::size_t units);
// A folder of the calling user's own (mode 0700) in the user's runtime folder (platform/runtime_folder.h): <name>
// in $XDG_RUNTIME_DIR/orvanel, or in the cache folder's orvanel/run without one. Created when missing; throws
// base::AccessDeniedError when it exists but is not a private folder of this user, or there is no such runtime
// folder.
std::filesystem::path PrivateUserFolder(const std::string& name);

}  // namespace orv::word

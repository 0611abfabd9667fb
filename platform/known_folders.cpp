/*
 * Looks up each folder in the environment first and otherwise builds it on Home(), so HOME moves
 * all the defaults; Documents also consults a file in the RoamingAppData folder.
 */
#include "platform/known_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace orv::platform {
namespace {

// An unset, empty or relative value gives an empty path, which callers take as the cue to fall
// back.
std::filesystem::path AbsoluteEnv(const char* name) {
  const char* v = std::getenv(name);
  if (v && *v && v[0] == '/') return v;
  return {};
}

}  // namespace

std::filesystem::path KnownFolders::Home() {
  if (auto h = AbsoluteEnv("HOME"); !h.empty()) return h;
  if (const passwd* pw = getpwuid(geteuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

std::filesystem::path KnownFolders::LocalAppData() {
  if (auto p = AbsoluteEnv("XDG_DATA_HOME"); !p.empty()) return p;
  return Home() / ".local" / "share";
}

std::filesystem::path KnownFolders::RoamingAppData() {
  if (auto p = AbsoluteEnv("XDG_CONFIG_HOME"); !p.empty()) return p;
  return Home() / ".config";
}

std::filesystem::path KnownFolders::Documents() {
  if (auto p = AbsoluteEnv("XDG_DOCUMENTS_DIR"); !p.empty()) return p;
  // user-dirs.dirs holds lines such as XDG_DOCUMENTS_DIR="$HOME/Documents".
  std::ifstream in(RoamingAppData() / "user-dirs.dirs");
  std::string line;
  const std::string key = "XDG_DOCUMENTS_DIR=";
  while (std::getline(in, line)) {
    // The key must start the line, so commented-out entries are skipped.
    if (line.rfind(key, 0) != 0) continue;
    std::string value = line.substr(key.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    // With Home() at /home/a, "$HOME/Docs" loses its first 5 characters and becomes /home/a/Docs.
    if (value.rfind("$HOME", 0) == 0) return Home().string() + value.substr(5);
    if (!value.empty() && value[0] == '/') return value;
  }
  // Also reached when the file cannot be opened, since the first getline then fails.
  return Home() / "Documents";
}

}  // namespace orv::platform

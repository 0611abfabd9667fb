#include "service/local_file_grants.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "core/localfiles/local_file_open_rules.h"
#include "service/http_host_state.h"

namespace orv::service {
namespace {

namespace fs = std::filesystem;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string TrimTrailingSlashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

bool Contains(const std::string& folder, const std::string& path) {
  if (path == folder) return true;
  const std::string prefix = folder == "/" ? folder : folder + "/";
  return path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0;
}

std::optional<std::string> RealPath(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

// Steps shared by both validators; the type test is the caller's.
PathCheck CheckPath(const std::optional<std::string>& given) {
  PathCheck check;
  std::string_view s = given ? std::string_view(*given) : std::string_view();
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  if (!s.empty() && (s.front() == '"' || s.back() == '"')) {
    while (!s.empty() && s.front() == '"') s.remove_prefix(1);
    while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  }
  const std::string text(s);
  bool blank = true;
  for (char c : text) blank = blank && IsSpace(c);
  if (blank) {
    check.error = "empty path";
    return check;
  }
  if (text.front() != '/') {
    check.error = "not an absolute path";
    return check;
  }
  if (text.size() > 1 && text[1] == '/') {
    check.error = "UNC/device paths are not allowed";
    return check;
  }
  if (text.find('\0') != std::string::npos) {
    check.error = "invalid path";
    return check;
  }
  const std::string full = fs::path(text).lexically_normal().string();
  if (full != text) {
    check.error = "non-canonical path";
    return check;
  }
  check.full_path = full;
  check.ok = true;
  return check;
}

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::string LocalFileGrants::Grant(const std::string& full_path) {
  std::string handle = HttpHostState::RandomHex(16);
  std::lock_guard lock(mu_);
  files_[handle] = full_path;
  order_.push_back(handle);
  EvictLocked();
  return handle;
}

std::string LocalFileGrants::GrantFolder(const std::string& folder) {
  const std::string trimmed = TrimTrailingSlashes(folder);
  if (trimmed.empty() || IsVolumeRoot(folder)) return "";
  std::string handle = HttpHostState::RandomHex(16);
  std::lock_guard lock(mu_);
  folders_[handle] = trimmed;
  order_.push_back(handle);
  EvictLocked();
  return handle;
}

void LocalFileGrants::EvictLocked() {
  while (order_.size() > kMaxHandles) {
    const std::string oldest = std::move(order_.front());
    order_.pop_front();
    files_.erase(oldest);
    folders_.erase(oldest);
  }
}

std::optional<std::string> LocalFileGrants::LookupFile(const std::string& handle) const {
  std::lock_guard lock(mu_);
  auto it = files_.find(handle);
  if (it == files_.end() || it->second.empty()) return std::nullopt;
  return it->second;
}

std::optional<std::string> LocalFileGrants::TryResolveFolder(const std::string& handle,
                                                             std::string_view relative_path) const {
  if (handle.empty() || relative_path.empty()) return std::nullopt;
  std::string folder_text;
  {
    std::lock_guard lock(mu_);
    auto it = folders_.find(handle);
    if (it == folders_.end()) return std::nullopt;
    folder_text = it->second;
  }
  if (folder_text.empty()) return std::nullopt;
  while (!relative_path.empty() && relative_path.front() == '/') relative_path.remove_prefix(1);
  if (relative_path.empty() || relative_path.find('\0') != std::string_view::npos) return std::nullopt;

  const std::string folder = TrimTrailingSlashes(fs::path(folder_text).lexically_normal().string());
  const std::string joined = fs::path(folder + "/" + std::string(relative_path)).lexically_normal().string();
  if (!Contains(folder.empty() ? "/" : folder, TrimTrailingSlashes(joined))) return std::nullopt;

  // The same test after resolving links: a link inside the folder may point anywhere.
  const auto real_folder = RealPath(folder);
  const auto real_target = RealPath(joined);
  if (!real_folder || !real_target || !Contains(*real_folder, *real_target)) return std::nullopt;
  return real_target;
}

bool LocalFileGrants::IsVolumeRoot(const std::string& path) {
  if (path.find('\0') != std::string::npos) return true;
  std::error_code ec;
  const fs::path full = fs::absolute(fs::path(path), ec);
  if (ec) return true;
  return TrimTrailingSlashes(full.lexically_normal().string()).empty();
}

PathCheck LocalFileGrants::TryValidateSource(const std::optional<std::string>& path) {
  PathCheck check = CheckPath(path);
  if (!check.ok) return check;
  const localfiles::SupportedType type = localfiles::LocalFileOpenRules::IsSupported(check.full_path);
  if (!type.supported) return PathCheck{false, "", false, "file type not allowed"};
  if (!IsRegularFile(check.full_path)) return PathCheck{false, "", false, "file not found"};
  check.needs_conversion = type.needs_conversion;
  return check;
}

PathCheck LocalFileGrants::TryValidateForShellOpen(const std::optional<std::string>& path) {
  PathCheck check = CheckPath(path);
  if (!check.ok) return check;
  if (!IsRegularFile(check.full_path)) return PathCheck{false, "", false, "file not found"};
  return check;
}

}  // namespace orv::service

#include "service/local_file_grants.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <cerrno>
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

// Opens the path below the folder descriptor; the kernel refuses every step that would leave it (an absolute
// link too). Without openat2 (kernels before 5.6) the path is walked one name at a time, following no link.
int OpenBeneath(int folder, const std::string& relative) {
  constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;  // a FIFO swapped in must not block
  open_how how{};
  how.flags = kFlags;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  const long fd = syscall(SYS_openat2, folder, relative.c_str(), &how, sizeof how);
  if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return static_cast<int>(fd);

  base::UniqueFd current;
  int at = folder;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = relative.find('/', start);
    const std::string name = relative.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (slash == std::string::npos) return openat(at, name.c_str(), kFlags | O_NOFOLLOW);
    if (!name.empty() && name != ".") {
      current = base::UniqueFd(openat(at, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!current.Valid()) return -1;
      at = current.Get();
    }
    start = slash + 1;
  }
}

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::string LocalFileGrants::Grant(const std::string& full_path) {
  FileGrant grant{full_path, "", 0, 0};
  struct stat st {};
  if (const auto real = RealPath(full_path); real && stat(real->c_str(), &st) == 0) {
    grant.real_path = *real;
    grant.device = st.st_dev;
    grant.inode = st.st_ino;
  }
  std::string handle = HttpHostState::RandomHex(16);
  std::lock_guard lock(mu_);
  files_[handle] = std::move(grant);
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
  if (it == files_.end() || it->second.path.empty()) return std::nullopt;
  return it->second.path;
}

std::optional<OpenedGrant> LocalFileGrants::OpenFile(const std::string& handle) const {
  FileGrant grant;
  {
    std::lock_guard lock(mu_);
    auto it = files_.find(handle);
    if (it == files_.end()) return std::nullopt;
    grant = it->second;
  }
  if (grant.real_path.empty()) return std::nullopt;
  base::UniqueFd fd(open(grant.real_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
  struct stat st {};
  if (!fd.Valid() || fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != grant.device ||
      st.st_ino != grant.inode) {
    return std::nullopt;
  }
  return OpenedGrant{std::move(fd), grant.path};
}

std::optional<OpenedGrant> LocalFileGrants::OpenInFolder(const std::string& handle,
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
  if (folder.empty()) return std::nullopt;
  const std::string joined =
      TrimTrailingSlashes(fs::path(folder + "/" + std::string(relative_path)).lexically_normal().string());
  if (!Contains(folder, joined)) return std::nullopt;
  const std::string inside = joined == folder ? "." : joined.substr(folder.size() + 1);

  const base::UniqueFd dir(open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir.Valid()) return std::nullopt;
  base::UniqueFd fd(OpenBeneath(dir.Get(), inside));
  struct stat st {};
  if (!fd.Valid() || fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return OpenedGrant{std::move(fd), joined};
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

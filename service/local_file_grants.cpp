/*
 * Hands out random handles for files and folders and later turns a handle back into an open
 * descriptor, or into nothing when a check fails. Grant and GrantFolder store an entry under the
 * mutex; OpenFile and OpenInFolder copy that entry out under the same mutex and do their disk work
 * after releasing it. Files and folders sit in two maps but share one age queue, which EvictLocked
 * trims. The two TryValidate functions are static and use none of this state.
 */
#include "service/local_file_grants.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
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

// "/" becomes an empty string, and the callers below treat an empty result as the root or as no
// folder at all.
std::string TrimTrailingSlashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// Compares text only, so both paths must already be in normal form. The added slash keeps
// "/data/ab" out of "/data/a"; "/" gets none, because "//" would match no normal path.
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
  // Runs after the quotes are gone, so a pair of quotes around nothing also counts as empty. The
  // text.front() below needs at least one character.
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
  // A path that is not in normal form is refused, not corrected: "/a/../b.pdf" becomes "/b.pdf",
  // differs from the input and fails.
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
  // Only ENOSYS and EPERM lead to the walk below. Any other error, such as a step that would leave
  // the folder, is final and returns -1.
  if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return static_cast<int>(fd);

  base::UniqueFd current;
  int at = folder;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = relative.find('/', start);
    const std::string name = relative.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    // The last name is opened for reading, relative to the folder reached so far: for "img/a.png"
    // the loop first opens "img" as a path descriptor, then "a.png" here. The walk does not test
    // for "..", so the caller must have ruled it out.
    if (slash == std::string::npos) return openat(at, name.c_str(), kFlags | O_NOFOLLOW);
    if (!name.empty() && name != ".") {
      current = base::UniqueFd(openat(at, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!current.Valid()) return -1;
      at = current.Get();
    }
    start = slash + 1;
  }
}

// A name beginning with "." is hidden (".ssh", ".config", ".git"): nothing of a folder grant's is served from one.
bool HasHiddenComponent(std::string_view relative) {
  std::size_t start = 0;
  while (start <= relative.size()) {
    const std::size_t slash = relative.find('/', start);
    const std::string_view name = relative.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // "." and ".." count as hidden too, while empty names between slashes do not.
    if (!name.empty() && name.front() == '.') return true;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return false;
}

// Where the descriptor leads, with every link resolved, as the kernel knows it.
std::optional<std::string> DescriptorPath(int fd) {
  char buf[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = readlink(link.c_str(), buf, sizeof buf);
  // readlink adds no terminator and cuts silently, so a result that fills the buffer may be
  // incomplete and is refused.
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return std::nullopt;
  return std::string(buf, static_cast<std::size_t>(n));
}

// The existing path's check result: "access denied" when a folder on the way may not be entered (or the file
// not examined), "file not found" when it is missing or not a regular file.
std::optional<std::string> RegularFileProblem(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return errno == EACCES || errno == EPERM ? "access denied" : "file not found";
  if (!S_ISREG(st.st_mode)) return "file not found";
  if (faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) != 0 && errno == EACCES) return "access denied";
  return std::nullopt;
}

}  // namespace

std::string LocalFileGrants::Grant(const std::string& full_path) {
  FileGrant grant{full_path, "", 0, 0};
  struct stat st {};
  // A path that cannot be resolved still gets a handle: real_path stays empty, LookupFile returns
  // the path, and OpenFile refuses it.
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
  // The trimmed text catches "" and "/"; IsVolumeRoot catches other spellings of the root, such as
  // "/usr/..".
  if (trimmed.empty() || IsVolumeRoot(folder)) return "";
  std::string handle = HttpHostState::RandomHex(16);
  std::lock_guard lock(mu_);
  folders_[handle] = trimmed;
  order_.push_back(handle);
  EvictLocked();
  return handle;
}

// Call with mu_ held. The queue does not say which kind a handle is, so it is erased from both
// maps, and the one without it stays unchanged. Age counts from the grant, not from the last use:
// the 513th grant drops the first.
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
  // O_NOFOLLOW covers only the last name; a link swapped in higher up is caught by the device and
  // inode test below.
  base::UniqueFd fd(open(grant.real_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
  struct stat st {};
  // Editing the file in place keeps its inode and the handle working; replacing it by a rename
  // brings a new inode, and the file needs a new grant.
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
  // With the folder "/data/a", "img/../b.css" becomes "/data/a/b.css" and passes, while "../x"
  // becomes "/data/x" and is refused below.
  const std::string joined =
      TrimTrailingSlashes(fs::path(folder + "/" + std::string(relative_path)).lexically_normal().string());
  if (!Contains(folder, joined)) return std::nullopt;
  // A path that comes back to the folder itself becomes ".", which the hidden-name test then
  // refuses.
  const std::string inside = joined == folder ? "." : joined.substr(folder.size() + 1);
  // A page saved in the home folder must not reach ~/.ssh or ~/.config through its folder's grant.
  if (HasHiddenComponent(inside)) return std::nullopt;

  const base::UniqueFd dir(open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir.Valid()) return std::nullopt;
  base::UniqueFd fd(OpenBeneath(dir.Get(), inside));
  struct stat st {};
  if (!fd.Valid() || fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  // Nor through a link inside the folder that leads into a hidden folder below it.
  const auto real_folder = DescriptorPath(dir.Get());
  // Both paths come from open descriptors, so a granted folder that is itself reached through a
  // link is compared at its real place.
  const auto real_file = DescriptorPath(fd.Get());
  if (!real_folder || !real_file || !Contains(*real_folder, *real_file)) return std::nullopt;
  if (HasHiddenComponent(std::string_view(*real_file).substr(std::min(real_file->size(), real_folder->size() + 1)))) {
    return std::nullopt;
  }
  return OpenedGrant{std::move(fd), joined};
}

bool LocalFileGrants::IsVolumeRoot(const std::string& path) {
  // Input that cannot be judged counts as the root, so GrantFolder refuses it.
  if (path.find('\0') != std::string::npos) return true;
  std::error_code ec;
  const fs::path full = fs::absolute(fs::path(path), ec);
  if (ec) return true;
  return TrimTrailingSlashes(full.lexically_normal().string()).empty();
}

PathCheck LocalFileGrants::TryValidateSource(const std::optional<std::string>& path) {
  PathCheck check = CheckPath(path);
  if (!check.ok) return check;
  // The type test comes before RegularFileProblem, so a missing file of an unsupported type
  // reports the type.
  const localfiles::SupportedType type = localfiles::LocalFileOpenRules::IsSupported(check.full_path);
  if (!type.supported) return PathCheck{false, "", false, "file type not allowed"};
  if (auto problem = RegularFileProblem(check.full_path)) return PathCheck{false, "", false, std::move(*problem)};
  check.needs_conversion = type.needs_conversion;
  return check;
}

// Makes no type test, so needs_conversion stays false.
PathCheck LocalFileGrants::TryValidateForShellOpen(const std::optional<std::string>& path) {
  PathCheck check = CheckPath(path);
  if (!check.ok) return check;
  if (auto problem = RegularFileProblem(check.full_path)) return PathCheck{false, "", false, std::move(*problem)};
  return check;
}

}  // namespace orv::service

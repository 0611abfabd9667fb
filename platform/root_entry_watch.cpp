#include "platform/root_entry_watch.h"

#include <sys/stat.h>

#include <algorithm>
#include <utility>

namespace orv::platform {
namespace {

// The folders above a path, nearest first ("/a/b/c" gives "/a/b", "/a", "/").
std::vector<std::string> FoldersAbove(const std::string& path) {
  std::vector<std::string> out;
  std::string at = path;
  while (at.size() > 1) {
    const auto slash = at.rfind('/');
    if (slash == std::string::npos) break;
    at = slash == 0 ? std::string("/") : at.substr(0, slash);
    out.push_back(at);
  }
  return out;
}

constexpr std::uint32_t kMoved = IN_MOVE_SELF | IN_DELETE_SELF | IN_ONLYDIR;
constexpr std::uint32_t kArrivals = IN_CREATE | IN_MOVED_TO | kMoved;

}  // namespace

RootEntryWatch::RootEntryWatch(std::string root) : root_(std::move(root)) {}

std::optional<RootEntryWatch::Identity> RootEntryWatch::LookAt(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return Identity{st.st_dev, st.st_ino};
}

std::optional<RootEntryWatch::Identity> RootEntryWatch::Look() const { return LookAt(root_); }

bool RootEntryWatch::Owns(int wd) const {
  return std::any_of(watches_.begin(), watches_.end(), [wd](const Watch& w) { return w.Wd == wd; });
}

bool RootEntryWatch::Concerns(int wd, std::uint32_t mask, const std::string& name) const {
  const auto w = std::find_if(watches_.begin(), watches_.end(), [wd](const Watch& x) { return x.Wd == wd; });
  if (w == watches_.end() || (mask & IN_IGNORED) != 0) return false;
  if (mask & (IN_CREATE | IN_MOVED_TO)) return !w->Next.empty() && name == w->Next;
  return (mask & (IN_MOVE_SELF | IN_DELETE_SELF)) != 0;
}

void RootEntryWatch::Disarm(int inotify_fd) {
  for (const Watch& w : watches_) ::inotify_rm_watch(inotify_fd, w.Wd);
  watches_.clear();
}

bool RootEntryWatch::Arm(int inotify_fd, bool present) {
  Disarm(inotify_fd);
  if (inotify_fd < 0) return false;
  const std::vector<std::string> above = FoldersAbove(root_);
  const auto watch = [&](const std::string& folder, std::uint32_t mask, std::string next) {
    const int wd = ::inotify_add_watch(inotify_fd, folder.c_str(), mask);
    if (wd >= 0 && !Owns(wd)) watches_.push_back({wd, std::move(next)});
    return wd >= 0;
  };
  if (present) {
    // A folder above that moves takes the root's path with it; the root's own watch sees nothing of it.
    for (const auto& folder : above) watch(folder, kMoved, {});
    return true;
  }
  // The nearest folder above that exists, watched for what arrives in it. A folder on the way to the root that
  // arrives while the watch is being added is looked for afterwards, so that nothing between the look and the
  // watch is missed.
  for (int attempt = 0; attempt < 64; ++attempt) {
    std::size_t nearest = 0;
    while (nearest < above.size() && !LookAt(above[nearest])) ++nearest;
    if (nearest == above.size()) return false;
    const std::string& next = nearest == 0 ? root_ : above[nearest - 1];
    if (!watch(above[nearest], kArrivals, next.substr(next.rfind('/') + 1))) return false;
    if (nearest > 0 && LookAt(next)) {
      Disarm(inotify_fd);
      continue;
    }
    for (std::size_t i = nearest + 1; i < above.size(); ++i) watch(above[i], kMoved, {});
    return true;
  }
  return false;
}

}  // namespace orv::platform

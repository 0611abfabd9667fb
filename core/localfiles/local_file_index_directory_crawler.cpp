/*
 * Gathers the full paths of indexable files below a folder, either by walking directories or by
 * asking a volume layer first. The walk keeps its own stack of folders still to read, takes raw
 * batches of entries from one open folder at a time and hands each accepted file to a sink. The
 * list-returning functions are thin wrappers whose sink appends to a vector. Name and extension
 * rules come from the MFT crawler.
 */
#include "core/localfiles/local_file_index_directory_crawler.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>

#include "base/cancel.h"
#include "core/localfiles/local_file_index_mft_crawler.h"

namespace orv::localfiles {
namespace {

using Rules = LocalFileIndexMftCrawler;

// One open folder, closed with the object.
class Folder {
 public:
  explicit Folder(const std::string& path)
      : fd_(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) {}
  ~Folder() {
    if (fd_ >= 0) ::close(fd_);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Adds a slash only where one is missing, so "/" and "home" give "/home", not "//home". The lookup
// among the other roots compares whole strings and depends on this spelling.
std::string Join(const std::string& folder, const char* name) {
  std::string path;
  path.reserve(folder.size() + 1 + std::char_traits<char>::length(name));
  path = folder;
  if (path.empty() || path.back() != '/') path.push_back('/');
  path += name;
  return path;
}

}  // namespace

void LocalFileIndexDirectoryCrawler::Walk(const std::string& root_path, const WalkOptions& options,
                                          const PathSink& sink, const ProgressCallback& progress,
                                          const std::stop_token& token) {
  std::string root = root_path;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  std::int32_t count = 0;
  std::int32_t threshold = 1000;
  struct stat root_stat {};
  // The root itself may be reached through a link (a mount point often is); below it nothing is followed.
  if (::stat(root.c_str(), &root_stat) != 0 || !S_ISDIR(root_stat.st_mode) ||
      (options.Device && root_stat.st_dev != *options.Device)) {
    if (progress) progress(count);
    return;
  }
  // System names are skipped only directly below "/"; the same name deeper down, or under another
  // root, is walked.
  const bool below_slash = root == "/";
  std::vector<std::string> other_roots;
  for (const auto& r : options.OtherRoots) {
    std::string trimmed = r;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    if (trimmed != root) other_roots.push_back(std::move(trimmed));
  }
  // The binary search below needs sorted roots.
  std::sort(other_roots.begin(), other_roots.end());

  struct Pending {
    std::string path;
    bool top;  // the root itself
  };
  std::vector<Pending> stack;
  stack.push_back({root, true});
  // One buffer serves every folder, since each is read to its end before the next is opened.
  // Entries are read in place, hence the alignment.
  alignas(8) std::array<char, 64 * 1024> buffer;
  while (!stack.empty()) {
    base::ThrowIfCancelled(token);
    Pending current = std::move(stack.back());
    stack.pop_back();
    // The root is opened through what it names; every folder below must not be a link.
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (current.top ? 0 : O_NOFOLLOW);
    const int fd = ::open(current.path.c_str(), flags);
    if (fd < 0) continue;  // unreadable, gone or replaced by a link: skipped silently
    // Closes the descriptor on every way out, including the continue below and an exception from
    // cancellation or the sink.
    struct Closer {
      int fd;
      ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat folder_stat {};
    if (::fstat(fd, &folder_stat) != 0 || folder_stat.st_dev != root_stat.st_dev) continue;  // another mount
    for (;;) {
      const ssize_t n = ::getdents64(fd, buffer.data(), buffer.size());
      if (n <= 0) break;  // end, or a folder that cannot be read further
      for (ssize_t at = 0; at < n;) {
        const auto* entry = reinterpret_cast<const struct dirent64*>(buffer.data() + at);
        // Records vary in length, so the step comes from the record itself, and is taken before
        // any continue that would otherwise read the same entry forever.
        at += entry->d_reclen;
        const char* name = entry->d_name;
        // Drops only "." and "..", which would send the walk round in circles; other dot names go
        // on to the usual rules.
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
        base::ThrowIfCancelled(token);
        unsigned char type = entry->d_type;
        // Some file systems do not give the type here, so it is looked up without following links.
        // Anything neither folder nor regular file becomes DT_LNK, which both branches below
        // ignore.
        if (type == DT_UNKNOWN) {
          struct stat st {};
          if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
          type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
        }
        if (type == DT_DIR) {
          if (Rules::IsSkippedDirectoryName(name)) continue;
          if (current.top && below_slash && Rules::IsSystemTopLevelName(name)) continue;
          std::string path = Join(current.path, name);
          if (!other_roots.empty() && std::binary_search(other_roots.begin(), other_roots.end(), path)) continue;
          stack.push_back({std::move(path), false});
        } else if (type == DT_REG) {
          if (!Rules::HasIndexedExtension(name)) continue;
          ++count;
          // With 2,500 files the calls carry 1,000, 2,000 and, after the loop, 2,500. The count
          // already includes the file about to reach the sink.
          if (count >= threshold) {
            if (progress) progress(count);
            threshold = count + 1000;
          }
          sink(Join(current.path, name));
        }
      }
    }
  }
  if (progress) progress(count);
}

std::vector<std::string> LocalFileIndexDirectoryCrawler::EnumeratePathsUnder(const std::string& root,
                                                                             const ProgressCallback& progress,
                                                                             const std::stop_token& token) {
  std::vector<std::string> paths;
  Walk(root, {}, [&paths](std::string&& p) { paths.push_back(std::move(p)); }, progress, token);
  return paths;
}

std::vector<std::string> LocalFileIndexDirectoryCrawler::EnumeratePathsWithFallback(
    platform::LocalVolumeLayer* layer, const LocalFileVolume& volume, const std::vector<LocalFileVolume>& all_volumes,
    const LogCallback& log, const ProgressCallback& progress, const std::stop_token& token) {
  if (layer) {
    try {
      std::vector<std::string> paths = Rules::EnumeratePaths(
          *layer, Rules::SpecOf(volume, all_volumes), progress, token);
      // An empty list counts as a failed crawl, so a volume without indexable files is walked as
      // well.
      if (!paths.empty()) return paths;
      if (log) log(volume.Root + ": MFT crawl returned no paths — falling back to directory walk");
    } catch (const base::OperationCancelled&) {
      // A stop must reach the caller, not be taken for a failure that starts the walk.
      throw;
    } catch (const std::exception& e) {
      if (log) log(volume.Root + ": MFT crawl blocked (" + e.what() + ") — falling back to directory walk");
    }
  }
  WalkOptions options;
  for (const auto& v : all_volumes) options.OtherRoots.push_back(v.Root);
  // Starts empty, so nothing from a failed crawl is mixed in or listed twice.
  std::vector<std::string> paths;
  Walk(volume.Root, options, [&paths](std::string&& p) { paths.push_back(std::move(p)); }, progress, token);
  return paths;
}

}  // namespace orv::localfiles

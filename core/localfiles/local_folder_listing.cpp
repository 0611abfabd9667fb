/*
 * Reads one directory into sorted lists of folders and openable files. List first settles whether
 * the path is a readable directory, then puts the entries into a list by their type, and hands
 * both lists to FillTitlesAndSort, which adds the titles and reorders names and titles together.
 * Failures travel in the Error field, and a read that stops midway still yields the entries it
 * got, sorted and titled.
 */
#include "core/localfiles/local_folder_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <numeric>

#include "core/localfiles/local_file_open_rules.h"
#include "core/localfiles/local_file_path_text.h"

namespace orv::localfiles {
namespace {

std::string ErrnoMessage(const std::string& folder, int error) {
  return "LocalFolderListing: cannot read " + folder + ": " + std::strerror(error);
}

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

}  // namespace

LocalFolderListing::Listing LocalFolderListing::List(const std::string& folder, const ToratEmetNames& names) {
  Listing listing;
  struct stat st {};
  // A path with a NUL would reach stat cut short at that byte and could name another folder.
  if (folder.empty() || folder.find('\0') != std::string::npos) {
    listing.Error = "notFound";
    return listing;
  }
  if (::stat(folder.c_str(), &st) != 0) {
    const int error = errno;
    const bool missing = error == ENOENT || error == ENOTDIR || error == ELOOP || error == ENAMETOOLONG;
    listing.Error = missing ? std::string("notFound") : ErrnoMessage(folder, error);  // EACCES: a parent is closed
    return listing;
  }
  if (!S_ISDIR(st.st_mode)) {
    listing.Error = "notFound";
    return listing;
  }
  std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
  if (!dir) {
    listing.Error = ErrnoMessage(folder, errno);
    return listing;
  }
  // This descriptor belongs to the stream and is closed with it, so it must not be closed
  // separately.
  const int dir_fd = ::dirfd(dir.get());
  for (;;) {
    // readdir returns null both at the end and on an error and sets errno only for the error, so a
    // stale value must be cleared before the call.
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (!entry) {
      if (errno != 0) listing.Error = ErrnoMessage(folder, errno);
      break;
    }
    const char* name = entry->d_name;
    if (name[0] == '.') continue;  // hidden, and "." and ".."
    unsigned char type = entry->d_type;
    if (type == DT_LNK || type == DT_UNKNOWN) {
      struct stat target {};
      // Flag 0 follows the link, so a link counts as what it points to; the name is resolved
      // against the open folder, not the working directory.
      if (::fstatat(dir_fd, name, &target, 0) != 0) continue;  // a dangling link
      type = S_ISDIR(target.st_mode) ? DT_DIR : S_ISREG(target.st_mode) ? DT_REG : DT_UNKNOWN;
    }
    if (type == DT_DIR) {
      listing.Folders.emplace_back(name);
    } else if (type == DT_REG &&
               (LocalFileOpenRules::IsSupported(name).supported || LocalFileOpenRules::IsWebArchive(name))) {
      listing.Files.emplace_back(name);
    }
  }
  FillTitlesAndSort(folder, listing.Folders, listing.FolderTitles, true, names);
  FillTitlesAndSort(folder, listing.Files, listing.FileTitles, false, names);
  return listing;
}

void LocalFolderListing::FillTitlesAndSort(const std::string& folder, std::vector<std::string>& entry_names,
                                           std::vector<std::string>& titles, bool folders,
                                           const ToratEmetNames& names) {
  titles.assign(entry_names.size(), std::string());
  // Only a path inside a Torat Emet install has titles; that the folder is not in one settles every entry.
  if (ToratEmetNames::IsToratEmetPath(folder)) {
    // back() needs a non-empty folder, which List has ensured before it calls here.
    const std::string prefix = folder.back() == '/' ? folder : folder + "/";
    for (std::size_t i = 0; i < entry_names.size(); ++i) {
      const std::string full = prefix + entry_names[i];
      titles[i] = (folders ? names.FolderTitle(full) : names.FileTitle(full)).value_or("");
    }
  }
  // Sort keys once: the invariant upper case of each name, its own bytes breaking ties so the order is fixed.
  std::vector<std::string> keys;
  keys.reserve(entry_names.size());
  for (const auto& n : entry_names) keys.push_back(UpperInvariant(n));
  std::vector<std::size_t> order(entry_names.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Indexes are sorted instead of the names, so one order can be applied to names and titles
  // alike: "b", "A" gives keys "B", "A" and order 1, 0.
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (const int c = keys[a].compare(keys[b]); c != 0) return c < 0;
    return entry_names[a] < entry_names[b];
  });
  std::vector<std::string> sorted_names, sorted_titles;
  sorted_names.reserve(order.size());
  sorted_titles.reserve(order.size());
  for (const std::size_t i : order) {
    // order holds each index once, so no string is moved from twice.
    sorted_names.push_back(std::move(entry_names[i]));
    sorted_titles.push_back(std::move(titles[i]));
  }
  entry_names = std::move(sorted_names);
  titles = std::move(sorted_titles);
}

}  // namespace orv::localfiles

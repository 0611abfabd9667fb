/*
 * Maps a local path to a title and a readable path by finding the root folder among its segments.
 * One looks for an install root first and for a personal one only if that fails, then rebuilds the
 * part below the root, replacing names by titles for installs only. Resolve applies One to a list
 * and keeps positions, so a path outside both roots still takes a place with two empty texts.
 */
#include "core/localfiles/local_path_display.h"

#include <optional>

#include "core/localfiles/local_file_path_text.h"
#include "core/localfiles/torat_emet_folders.h"
#include "core/localfiles/torat_emet_names.h"

namespace orv::localfiles {
namespace {

// The views point into path, which must outlive them; empty parts are dropped, so "/a//b/" gives
// "a" and "b".
std::vector<std::string_view> Segments(std::string_view path) {
  std::vector<std::string_view> segments;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t cut = path.find('/', start);
    const std::string_view part = path.substr(start, cut == std::string_view::npos ? cut : cut - start);
    if (!part.empty()) segments.push_back(part);
    if (cut == std::string_view::npos) break;
    start = cut + 1;
  }
  return segments;
}

}  // namespace

std::pair<std::string, std::string> LocalPathDisplay::One(std::string_view path, bool is_folder,
                                                          const ToratEmetNames& names) {
  if (!ToratEmetNames::IsToratEmetPath(path)) return {};
  const std::vector<std::string_view> segments = Segments(path);
  std::optional<std::size_t> root;
  bool personal = false;
  std::size_t install = 0;
  while (install < segments.size() &&
         !(ContainsIgnoreCase(segments[install], "ToratEmet") && !ContainsIgnoreCase(segments[install], "UserData"))) {
    ++install;
  }
  // Without an install segment, install equals the size and this loop does not run. In
  // "/x/ToratEmet/Books/001_tora" install is 1 and root becomes 2.
  for (std::size_t i = install + 1; i < segments.size(); ++i) {
    if (EqualsIgnoreCase(segments[i], "Books")) {
      root = i;
      break;
    }
  }
  if (!root) {
    // i + 1 is compared with the size because size() - 1 would wrap for an empty list.
    for (std::size_t i = 0; i + 1 < segments.size(); ++i) {
      if (ContainsIgnoreCase(segments[i], "ToratEmet") && ContainsIgnoreCase(segments[i], "UserData") &&
          EqualsIgnoreCase(segments[i + 1], "MyBooks")) {
        root = i + 1;
        personal = true;
        break;
      }
    }
  }
  if (!root) return {};
  const std::string label = personal ? ToratEmetFolders::kPersonalLabel : ToratEmetFolders::kInstallLabel;
  if (*root + 1 == segments.size()) return {is_folder ? label : std::string(), label};

  std::string display = label;
  for (std::size_t i = *root + 1; i < segments.size(); ++i) {
    std::string part(segments[i]);
    const bool last = i + 1 == segments.size();
    // A file's last part is left to the whole-path lookup below; a name without a title stays as
    // it is on disk.
    if (!personal && !(last && !is_folder)) {
      if (auto title = names.FolderNameTitle(segments[i])) part = std::move(*title);
    }
    if (!personal && last && !is_folder) {
      if (auto title = names.FileTitle(path)) part = std::move(*title);
    }
    display += "/" + part;
  }
  std::string title;
  if (!personal) title = (is_folder ? names.FolderTitle(path) : names.FileTitle(path)).value_or("");
  return {std::move(title), std::move(display)};
}

schema::LocalPathDisplayResult LocalPathDisplay::Resolve(const std::vector<std::string>& paths,
                                                         const std::vector<bool>& is_folder,
                                                         const ToratEmetNames& names) {
  schema::LocalPathDisplayResult result;
  result.Titles.reserve(paths.size());
  result.Paths.reserve(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    // The size test comes first because indexing past the end of is_folder is undefined.
    auto [title, display] = One(paths[i], i < is_folder.size() && is_folder[i], names);
    result.Titles.push_back(std::move(title));
    result.Paths.push_back(std::move(display));
  }
  return result;
}

}  // namespace orv::localfiles

/*
 * Decides from a path's last extension whether the viewer handles it: IsViewerPath cuts the
 * extension out, dot included, and Contains looks it up in a fixed lower-case list.
 */
#include "viewer/core/rove_diz_izur_file_types.h"

#include <string>

namespace orv::viewer {

bool RoveDizIzurFileTypes::Contains(std::string_view extension) {
  static constexpr std::string_view kTypes[] = {".doc", ".docx", ".docm", ".dot", ".dotx", ".dotm", ".odt",
                                                ".ott", ".fodt", ".rtf",  ".txt", ".mht",  ".mhtml"};
  std::string lower(extension);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (auto t : kTypes) {
    if (lower == t) return true;
  }
  return false;
}

bool RoveDizIzurFileTypes::IsViewerPath(std::string_view path) {
  // Dots in folder names must not count: "a.doc/readme" has no extension, while "a/x.tar.TXT"
  // gives ".TXT" and matches.
  const auto slash = path.find_last_of('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.find_last_of('.');
  return dot != std::string_view::npos && Contains(name.substr(dot));
}

}  // namespace orv::viewer

#pragma once
// The document types the fast viewer opens, by extension.
#include <string_view>

namespace orv::viewer {

class RoveDizIzurFileTypes {
 public:
  // ".doc", ".docx", ".docm", ".dot", ".dotx", ".dotm", ".odt", ".ott", ".fodt", ".rtf", ".txt" and the web
  // archives ".mht", ".mhtml", compared without regard to ASCII case.
  static bool Contains(std::string_view extension);
  // The path's extension is one of them.
  static bool IsViewerPath(std::string_view path);
};

}  // namespace orv::viewer

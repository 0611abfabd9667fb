#pragma once
// Which local files the service opens for viewing, under which name they are served, and handing a
// file to the desktop.
#include <optional>
#include <string>
#include <string_view>

#include "platform/desktop_open.h"

namespace orv::localfiles {

struct SupportedType {
  bool supported = false;
  bool needs_conversion = false;  // a word-processing document, rendered before it is served
};

class LocalFileOpenRules {
 public:
  // ".html" or ".htm", any case.
  static bool IsHtml(std::string_view file_name);
  // ".mht" or ".mhtml", any case: a web archive, which the viewer opens (not served as a file).
  static bool IsWebArchive(std::string_view file_name);
  // The folder holds a file "manifest.json".
  static bool IsZodizarAddinFolder(const std::string& folder);
  // Word-processing types (".doc", ".docx", ".docm", ".dot", ".dotx", ".dotm", ".odt", ".rtf") need
  // conversion; ".pdf", ".htm", ".html", ".txt" are served as they are; nothing else is supported.
  static SupportedType IsSupported(std::string_view path);
  // The source's file name; for a converted file its name without extension plus ".html" or ".pdf".
  static std::string ServedFileName(std::string_view source_path, bool converted, bool is_html);
  // nullopt on success, else an error text.
  static std::optional<std::string> OpenInDefaultApp(const std::string& full_path, const platform::DesktopOpen& desktop);
  static std::optional<std::string> RevealInFolder(const std::string& full_path, const platform::DesktopOpen& desktop);
};

}  // namespace orv::localfiles

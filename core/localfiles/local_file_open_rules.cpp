/*
 * Sorts local files by their lower-cased extension into those served as they are, those converted
 * first and those not supported, and derives the name a file is served under. The decisions on
 * types look at the name alone; only the manifest check touches the disk. Opening and revealing
 * are passed on to the desktop object, whose result is returned unchanged.
 */
#include "core/localfiles/local_file_open_rules.h"

#include <sys/stat.h>

#include "core/localfiles/local_file_content_types.h"

namespace orv::localfiles {
namespace {

std::string_view FileName(std::string_view path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool LocalFileOpenRules::IsHtml(std::string_view file_name) {
  const std::string ext = LocalFileContentTypes::LowerExtension(file_name);
  return ext == ".html" || ext == ".htm";
}

bool LocalFileOpenRules::IsWebArchive(std::string_view file_name) {
  const std::string ext = LocalFileContentTypes::LowerExtension(file_name);
  return ext == ".mht" || ext == ".mhtml";
}

bool LocalFileOpenRules::IsZodizarAddinFolder(const std::string& folder) {
  struct stat st {};
  // stat follows symbolic links, so a link to a regular file counts; a folder of that name, or a
  // failing stat, gives false.
  return stat((folder + "/manifest.json").c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

SupportedType LocalFileOpenRules::IsSupported(std::string_view path) {
  static const char* const kConverted[] = {".doc", ".docx", ".docm", ".dot", ".dotx", ".dotm", ".odt", ".rtf"};
  static const char* const kDirect[] = {".pdf", ".htm", ".html", ".txt"};
  const std::string ext = LocalFileContentTypes::LowerExtension(path);
  for (const char* e : kConverted) {
    // The flags are supported, then needs_conversion.
    if (ext == e) return {true, true};
  }
  for (const char* e : kDirect) {
    if (ext == e) return {true, false};
  }
  return {};
}

std::string LocalFileOpenRules::ServedFileName(std::string_view source_path, bool converted, bool is_html) {
  const std::string_view name = FileName(source_path);
  if (!converted) return std::string(name);
  const auto dot = name.find_last_of('.');
  // A leading dot does not start an extension here: "a.b.docx" becomes "a.b.pdf", but a converted
  // ".rtf" becomes ".rtf.pdf" rather than a bare ".pdf".
  const std::string_view stem = dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
  return std::string(stem) + (is_html ? ".html" : ".pdf");
}

std::optional<std::string> LocalFileOpenRules::OpenInDefaultApp(const std::string& full_path,
                                                                const platform::DesktopOpen& desktop) {
  return desktop.OpenInDefaultApp(full_path);
}

std::optional<std::string> LocalFileOpenRules::RevealInFolder(const std::string& full_path,
                                                              const platform::DesktopOpen& desktop) {
  return desktop.RevealInFolder(full_path);
}

}  // namespace orv::localfiles

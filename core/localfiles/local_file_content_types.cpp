/*
 * Maps a file path to the content type it is served with. For asks TextBaseType first and, on a
 * match, adds the character set detected in the sample; otherwise it looks among the binary types.
 * Both lookups compare with the result of LowerExtension, so table keys must be lower-case and
 * start with the dot.
 */
#include "core/localfiles/local_file_content_types.h"

#include <utility>

#include "core/library/text_encoding_detector.h"

namespace orv::localfiles {

std::string LocalFileContentTypes::LowerExtension(std::string_view path) {
  const auto slash = path.find_last_of('/');
  // Cut to the last path component first, so that "/a.txt/b" gives "" and not ".txt/b".
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.find_last_of('.');
  if (dot == std::string_view::npos) return {};
  std::string ext(name.substr(dot));
  for (char& c : ext) {
    // ASCII letters alone, whatever the locale; the bytes of a multi-byte UTF-8 character lie
    // outside this range and pass unchanged.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext == "." ? std::string() : ext;
}

std::optional<std::string> LocalFileContentTypes::TextBaseType(std::string_view path) {
  static const std::pair<const char*, const char*> kText[] = {
      {".html", "text/html"},       {".htm", "text/html"},          {".css", "text/css"},
      {".js", "text/javascript"},   {".mjs", "text/javascript"},    {".json", "application/json"},
      {".svg", "image/svg+xml"},    {".txt", "text/plain"},
  };
  const std::string ext = LowerExtension(path);
  for (const auto& [e, type] : kText) {
    if (ext == e) return type;
  }
  return std::nullopt;
}

std::string LocalFileContentTypes::For(std::string_view path, std::span<const std::uint8_t> sample, bool truncated) {
  if (auto text = TextBaseType(path)) {
    return *text + "; charset=" + library::TextEncodingDetector::DetectCharset(sample, truncated);
  }
  static const std::pair<const char*, const char*> kBinary[] = {
      {".pdf", "application/pdf"}, {".png", "image/png"},   {".jpg", "image/jpeg"},   {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},       {".webp", "image/webp"}, {".ico", "image/x-icon"}, {".woff", "font/woff"},
      {".woff2", "font/woff2"},    {".ttf", "font/ttf"},
  };
  const std::string ext = LowerExtension(path);
  for (const auto& [e, type] : kBinary) {
    if (ext == e) return type;
  }
  return "application/octet-stream";
}

}  // namespace orv::localfiles

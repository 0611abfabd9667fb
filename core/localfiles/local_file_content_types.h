#pragma once
// The content type a served local file goes out with, by its extension; text types carry the
// character set found in a sample of the file.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orv::localfiles {

class LocalFileContentTypes {
 public:
  // The text type of ".html", ".htm", ".css", ".js", ".mjs", ".json", ".svg" and ".txt" (any case),
  // else nullopt.
  static std::optional<std::string> TextBaseType(std::string_view path);
  // A text type plus "; charset=" and the sample's character set; else the type by extension, or
  // "application/octet-stream". truncated: the sample is the head of a longer file.
  static std::string For(std::string_view path, std::span<const std::uint8_t> sample, bool truncated);
  // The extension with its dot, lower-cased (ASCII); "" when the file name has none.
  static std::string LowerExtension(std::string_view path);
};

}  // namespace orv::localfiles

#pragma once
// A .docx (.docm, .dotx, .dotm) package as one self-contained UTF-8 HTML page in Hebrew right-to-left layout,
// without Word: paragraphs and headings, list labels, runs as pooled CSS classes, tables with spans, links and
// bookmarks, pictures as data URIs, and the footnotes and endnotes in one section at the end.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "viewer/core/seekable_read_stream.h"

namespace orv::word::ooxml {

class OoxmlHtmlConverter {
 public:
  static constexpr std::size_t kMaxPartBytes = std::size_t{256} << 20;  // an inflated XML part
  static constexpr std::size_t kMaxPictureBytes = 12'000'000;           // one embedded picture
  static constexpr std::size_t kMaxPagePictureBytes = 128'000'000;     // all pictures of one page
  static constexpr int kMaxRenderDepth = 256;

  // The file at path; an absent title is the file name without its extension. A missing or unparsable
  // word/document.xml is an InvalidDataError "Not a Word document (no word/document.xml)."; a file that is no
  // zip archive an InvalidDataError beginning "Zip: ".
  static std::string ConvertToHtml(const std::filesystem::path& path, std::optional<std::string_view> title);
  // The package in a stream, read from its start; the stream stays the caller's. An absent title gives an empty
  // title element.
  static std::string ConvertToHtml(viewer::ISeekableReadStream& stream, std::optional<std::string_view> title);
};

}  // namespace orv::word::ooxml

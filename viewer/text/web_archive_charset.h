#pragma once
// The code page of a web archive's page when its part names no charset: a byte-order mark, else the page's own
// <meta> declaration within its first 1,024 bytes (before </head>, as browsers prescan), else UTF-8 when the
// page's start is valid UTF-8 holding non-ASCII text, else windows-1255. Stateless.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "viewer/core/seekable_read_stream.h"
#include "viewer/text/web_archive_container.h"

namespace orv::viewer {

struct WebArchiveCharsetChoice {
  std::int32_t CodePage = 1255;
  std::string Description;  // "byte-order mark UTF-8", "meta charset=UTF-8", "valid UTF-8", ...
  bool operator==(const WebArchiveCharsetChoice&) const = default;
};

class WebArchiveCharset {
 public:
  static constexpr std::size_t kMetaPrescanBytes = 1024;
  static constexpr std::size_t kSampleBytes = 65536;

  // The first kSampleBytes of the part's decoded page (fewer when the part ends first); leaves the stream's
  // position anywhere.
  static std::vector<std::uint8_t> ReadSample(ISeekableReadStream& stream, const WebArchiveHtmlPart& part);
  // The charset a <meta charset> or <meta http-equiv="Content-Type" content="...; charset=..."> names, as
  // written, when one stands in the first kMetaPrescanBytes before </head>.
  static std::optional<std::string> MetaCharset(std::span<const std::uint8_t> page);
  // The choice for a part without a charset parameter, from the start of its decoded page.
  static WebArchiveCharsetChoice Choose(std::span<const std::uint8_t> sample);
};

}  // namespace orv::viewer

#pragma once
// Finds the page of a MIME web archive: the first text/html part in file order, through nested multiparts (at
// most 64 open; a deeper one is read as the body of its parent). Reads headers with RFC 5322 unfolding and
// Content-Type parameters without RFC 2047/2231 decoding. Stateless.
#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "viewer/core/seekable_read_stream.h"
#include "viewer/text/markup_line_reader.h"
#include "viewer/text/mime_transfer_decoder.h"

namespace orv::viewer {

struct WebArchiveHtmlPart {
  std::int64_t BodyStart = 0;  // the first byte after the part's header block
  MimeTransferEncoding TransferEncoding = MimeTransferEncoding::Identity;
  std::optional<std::string> Charset;   // as written
  std::optional<std::string> Boundary;  // of the multipart that holds the part; none for a single-part archive
  bool operator==(const WebArchiveHtmlPart&) const = default;
};
std::ostream& operator<<(std::ostream& out, const WebArchiveHtmlPart& part);
std::string_view MimeTransferEncodingName(MimeTransferEncoding encoding);

class WebArchiveContainer {
 public:
  static constexpr std::size_t kMaxOpenMultiparts = 64;
  using Headers = std::map<std::string, std::string>;  // lower-case name → value; the first occurrence wins

  // InvalidDataError "Web archive: no text/html part." or "Web archive: no multipart boundary and no text/html
  // content.".
  static WebArchiveHtmlPart LocateHtmlPart(ISeekableReadStream& stream);
  static bool IsBoundaryLine(std::span<const std::uint8_t> line, std::string_view boundary, bool& is_close);
  static Headers ReadHeaders(MarkupLineReader& reader);
  static MimeTransferEncoding TransferEncodingOf(const Headers& headers);
  static std::string MediaType(std::string_view content_type);
  static std::optional<std::string> Parameter(std::string_view content_type, std::string_view name);
};

}  // namespace orv::viewer

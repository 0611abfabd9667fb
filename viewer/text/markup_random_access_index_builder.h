#pragma once
// What the markup index pass and its rescans share: the encoding that a code page gives the scanner, and full
// reads of a stream.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "viewer/core/seekable_read_stream.h"
#include "viewer/encoding/text_encoding.h"
#include "viewer/text/markup_block_scanner.h"
#include "viewer/text/web_archive_container.h"

namespace orv::viewer {

struct MarkupStreamEncoding {
  TextEncoding Encoding;
  std::int32_t CodePage = 0;
  int UnitWidth = 1;  // 2 for UTF-16 (1200, 1201)
  bool BigEndian = false;
};

class MarkupRandomAccessIndexBuilder {
 public:
  // Throws as MarkupTextEncoding::FromCodePage for an unknown page.
  static MarkupStreamEncoding PlainTextEncoding(std::int32_t code_page);
  static constexpr std::size_t kResumeRing = 16384;
  // The code page of a web archive's page: its part's charset parameter ("charset=" and the name; 1255 when no
  // table knows it), else what WebArchiveCharset reads from the start of the page (its description). Without a
  // parameter it reads the page's start, leaving the stream's position anywhere.
  static MarkupStreamEncoding WebArchiveEncoding(ISeekableReadStream& stream, const WebArchiveHtmlPart& part,
                                                 std::string& description);
  // Gives each held block that has no resume point yet and starts before the decoded count the ring's point of
  // its start. InvalidDataError "Web archive: block start fell out of the resume window." for a start more than
  // the ring behind.
  static void MapResumePoints(const MarkupBlockScanner& scanner, std::vector<std::int64_t>& block_resume,
                              const std::vector<std::int64_t>& ring, std::int64_t decoded_count);
  // Reads from the stream's position until the buffer is full or the stream ends; the bytes read.
  static std::size_t ReadFully(ISeekableReadStream& stream, std::span<std::uint8_t> buffer);
};

}  // namespace orv::viewer

/*
 * Stateless helpers for the code that scans markup. They settle which encoding the scanner gets,
 * tie block starts in decoded text to resume points in the stream, and fill buffers from streams
 * that may return less than asked.
 */
#include "viewer/text/markup_random_access_index_builder.h"

#include "base/errors.h"
#include "viewer/encoding/markup_text_encoding.h"
#include "viewer/text/web_archive_charset.h"

namespace orv::viewer {

MarkupStreamEncoding MarkupRandomAccessIndexBuilder::PlainTextEncoding(std::int32_t code_page) {
  const bool utf16 = code_page == 1200 || code_page == 1201;
  return {MarkupTextEncoding::FromCodePage(code_page), code_page, utf16 ? 2 : 1, code_page == 1201};
}

MarkupStreamEncoding MarkupRandomAccessIndexBuilder::WebArchiveEncoding(ISeekableReadStream& stream,
                                                                      const WebArchiveHtmlPart& part,
                                                                      std::string& description) {
  if (!part.Charset) {
    WebArchiveCharsetChoice choice = WebArchiveCharset::Choose(WebArchiveCharset::ReadSample(stream, part));
    description = std::move(choice.Description);
    return PlainTextEncoding(choice.CodePage);
  }
  // The fallback stays unless the name maps to a page that the scanner can read; the description
  // keeps the declared name either way.
  std::int32_t code_page = 1255;
  description = "charset=" + *part.Charset;
  if (const std::optional<std::int32_t> known = MarkupTextEncoding::CodePageOfCharsetName(*part.Charset)) {
    try {
      if (MarkupTextEncoding::IsScannable(*known)) code_page = *known;
    } catch (const base::NotSupportedError&) {
      // A page no table serves reads as the fallback.
    }
  }
  return PlainTextEncoding(code_page);
}

void MarkupRandomAccessIndexBuilder::MapResumePoints(const MarkupBlockScanner& scanner,
                                                     std::vector<std::int64_t>& block_resume,
                                                     const std::vector<std::int64_t>& ring,
                                                     std::int64_t decoded_count) {
  // Continues at the first block without a resume point, so repeated calls extend block_resume in
  // step with the starts.
  const std::vector<std::int64_t>& starts = scanner.BlockStarts();
  while (block_resume.size() < starts.size()) {
    const std::int64_t start = starts[block_resume.size()];
    // This start is not decoded yet, so it waits for a later call.
    if (start >= decoded_count) return;
    // The ring reuses a slot after 16384 positions. Start 20000 sits in slot 3616 and is still
    // valid at a decoded count of 36384, but not at 36385.
    if (decoded_count - start > static_cast<std::int64_t>(kResumeRing)) {
      throw base::InvalidDataError("Web archive: block start fell out of the resume window.");
    }
    block_resume.push_back(ring[static_cast<std::size_t>(start) % kResumeRing]);
  }
}

std::size_t MarkupRandomAccessIndexBuilder::ReadFully(ISeekableReadStream& stream, std::span<std::uint8_t> buffer) {
  std::size_t total = 0;
  while (total < buffer.size()) {
    const std::size_t n = stream.Read(buffer.subspan(total));
    if (n == 0) break;
    total += n;
  }
  return total;
}

}  // namespace orv::viewer

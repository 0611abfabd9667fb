/*
 * Checks a span against the length of its stream before a buffer of that size is allocated, then
 * fills the buffer with repeated reads, so a damaged length is refused early.
 */
#include "viewer/doc/doc_binary_structure_reader.h"

namespace orv::viewer {

bool DocBinaryStructureReader::Fits(const ISeekableReadStream& stream, DocBinarySpan span) {
  // An Lcb of 0xFFFFFFFF becomes -1 here and is refused below.
  const std::int64_t lcb = static_cast<std::int32_t>(span.Lcb);
  const std::int64_t fc = span.Fc;
  const std::int64_t length = stream.Length();
  return lcb >= 0 && fc <= length && lcb <= length - fc;
}

std::optional<std::vector<std::uint8_t>> DocBinaryStructureReader::TryRead(ISeekableReadStream& stream,
                                                                           DocBinarySpan span) {
  if (!Fits(stream, span)) return std::nullopt;
  std::vector<std::uint8_t> bytes(span.Lcb);
  if (DocReadFully(stream, span.Fc, bytes.data(), bytes.size()) != bytes.size()) return std::nullopt;
  return bytes;
}

std::size_t DocReadFully(ISeekableReadStream& stream, std::int64_t position, std::uint8_t* buffer,
                         std::size_t count) {
  stream.SetPosition(position);
  std::size_t done = 0;
  while (done < count) {
    // A read may return fewer bytes than asked, so each one continues behind the bytes already
    // received.
    const std::size_t n = stream.Read(std::span<std::uint8_t>(buffer + done, count - done));
    if (n == 0) break;
    done += n;
  }
  return done;
}

}  // namespace orv::viewer

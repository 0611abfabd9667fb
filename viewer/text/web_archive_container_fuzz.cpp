// The web-archive reader over arbitrary bytes: the part is located (or the archive refused with invalid data), its
// body decoded in small chunks into a destination of exactly count + 2 bytes with resume points, every resume
// point checked to lie within the body, and the decoded text scoped as a style sheet. Then the whole index pass
// runs over the archive, every block is rendered and every span rescanned through the block table (its own
// invalid-data errors are the only way out). Anything else aborts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/errors.h"
#include "testing/memory_read_stream.h"
#include "viewer/encoding/markup_text_encoding.h"
#include "viewer/text/markup_block_renderer.h"
#include "viewer/text/markup_compact_block_table.h"
#include "viewer/text/markup_incremental_index_builder.h"
#include "viewer/text/web_archive_container.h"
#include "viewer/text/web_archive_stylesheet.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orv::viewer;
  const std::span<const std::uint8_t> bytes(data, size);
  orv::testing::MemoryReadStream stream(bytes);
  WebArchiveHtmlPart part;
  try {
    part = WebArchiveContainer::LocateHtmlPart(stream);
  } catch (const orv::base::InvalidDataError&) {
    return 0;
  }
  if (part.BodyStart < 0 || part.BodyStart > static_cast<std::int64_t>(size)) std::abort();
  MimeTransferDecoder decoder(part.TransferEncoding);
  std::string decoded;
  constexpr std::size_t kChunk = 7;
  std::uint8_t destination[kChunk + 2];
  std::int64_t resume[kChunk + 2];
  for (std::size_t at = static_cast<std::size_t>(part.BodyStart); at < size; at += kChunk) {
    const std::size_t n = std::min(kChunk, size - at);
    std::size_t produced = 0;
    decoder.Feed(bytes.subspan(at, n), static_cast<std::int64_t>(at), destination, resume, produced);
    if (produced > n + 2) std::abort();
    for (std::size_t k = 0; k < produced; ++k) {
      const std::int64_t offset = MimeTransferDecoder::ResumeOffset(resume[k]);
      if (offset < part.BodyStart || offset >= static_cast<std::int64_t>(size)) std::abort();
    }
    decoded.append(reinterpret_cast<const char*>(destination), produced);
  }
  const std::string scoped = WebArchiveStylesheet::Scope(decoded);
  if (!decoded.empty() && scoped.find('<') != std::string::npos) std::abort();

  std::shared_ptr<const MarkupRandomAccessIndex> index;
  try {
    MarkupIncrementalIndexBuilder builder(true, stream, stream.Length(), 0, nullptr, {}, false);
    builder.AdvanceUntilKnown(std::numeric_limits<std::int32_t>::max());
    index = builder.DoneIndex();
  } catch (const orv::base::InvalidDataError&) {
    return 0;
  }
  if (!index || index->BlockCount < 0 || index->TextEnd < 0) std::abort();
  if (index->Stylesheet.find('<') != std::string::npos) std::abort();
  MarkupCompactBlockTable table(index, stream);
  const TextEncoding encoding = MarkupTextEncoding::FromCodePage(index->CodePage);
  for (std::int32_t b = 0; b < index->BlockCount; ++b) {
    const std::int64_t start = table.BlockStart(b);
    const std::int64_t end = table.BlockEnd(b);
    if (end < start || end > index->TextEnd) std::abort();
    if (MimeTransferDecoder::ResumeOffset(table.Resume(b)) < part.BodyStart) std::abort();
    const auto [span, local] = table.ScannedThrough(b);
    const auto stack = static_cast<std::size_t>(span->Scanner().BlockStackIds()[static_cast<std::size_t>(local)]);
    if (stack >= index->StackStrings.size()) std::abort();
    std::vector<std::uint8_t> text(static_cast<std::size_t>(std::min<std::int64_t>(end - start, 1 << 16)));
    table.TryCopyCollected(start, text);
    MarkupBlockRenderer::Render(index->StackStrings[stack], std::u16string_view(encoding.Decode(text)));
  }
  return 0;
}

// Torat Emet recognition over arbitrary bytes: the first byte picks the encoding (UTF-8, windows-1255, UTF-16),
// the rest is a file's first bytes. TryReadHead, the path rule and the head's accessors must end without a crash,
// and every head they give has its body start and notes inside the bytes, in order. The bytes then go through the
// plain-text pass as a book by its path, and every block is rendered as a book line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include <limits>

#include "testing/memory_read_stream.h"
#include "viewer/encoding/markup_text_encoding.h"
#include "viewer/text/markup_compact_block_table.h"
#include "viewer/text/markup_incremental_index_builder.h"
#include "viewer/text/torat_emet_format.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orv::viewer;
  if (size < 1) return 0;
  static const TextEncoding kEncodings[] = {MarkupTextEncoding::FromCodePage(65001),
                                            MarkupTextEncoding::FromCodePage(1255),
                                            MarkupTextEncoding::FromCodePage(1200)};
  const TextEncoding& encoding = kEncodings[data[0] % 3];
  const std::span<const std::uint8_t> bytes(data + 1, size - 1);
  const std::int64_t start = (data[0] >> 2) % 4;
  const auto check = [&](const std::optional<ToratEmetHead>& head, std::int64_t from) {
    if (!head) return;
    if (head->BodyStart < from || head->BodyStart > static_cast<std::int64_t>(bytes.size())) std::abort();
    std::int64_t previous = head->BodyStart;
    for (const ToratEmetNote& note : head->Notes) {
      if (note.Start < previous || note.End <= note.Start || note.End > static_cast<std::int64_t>(bytes.size())) {
        std::abort();
      }
      previous = note.End;
    }
    (void)head->BookName();
    (void)head->Author();
    (void)head->Number("LastLevelIndex", 0);
    (void)ToratEmetFormat::TitleOf(*head, {});
  };
  check(ToratEmetFormat::TryReadHead(bytes, start, encoding), start);
  check(ToratEmetPathRule::ReadHead(bytes, start, encoding), start);

  orv::testing::MemoryReadStream stream(bytes);
  MarkupIncrementalIndexBuilder builder(false, stream, stream.Length(), 0, nullptr, {}, (data[0] & 0x40) != 0);
  builder.AdvanceUntilKnown(std::numeric_limits<std::int32_t>::max());
  const auto index = builder.DoneIndex();
  if (!index) std::abort();
  if (index->ToratEmet) check(index->ToratEmet, 0);  // read from the text start
  MarkupCompactBlockTable table(index, stream);
  const TextEncoding text_encoding = MarkupTextEncoding::FromCodePage(index->CodePage);
  for (std::int32_t b = 0; b < index->BlockCount; ++b) {
    const std::int64_t from = table.BlockStart(b);
    const std::int64_t to = table.BlockEnd(b);
    if (to < from || to > static_cast<std::int64_t>(bytes.size())) std::abort();
    const std::u16string text = text_encoding.Decode(bytes.subspan(static_cast<std::size_t>(from),
                                                                   static_cast<std::size_t>(to - from)));
    (void)ToratEmetFormat::RenderLine("", text);
    (void)ToratEmetFormat::WithoutMark(text);
  }
  return 0;
}

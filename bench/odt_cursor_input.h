#pragma once
// For the ODT benchmarks' libxml2 references: an xmlInputReadCallback that hands libxml2 the inflated bytes of an
// entry from the same inflation cursor the viewer reads with, chunk by chunk.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "viewer/docx/docx_entry_inflation.h"

namespace orv::bench {

struct OdtCursorInput {
  viewer::DocxEntryInflationCursor* cursor;
  std::size_t at = 0, count = 0;

  // The callback; context is an OdtCursorInput.
  static int Read(void* context, char* buffer, int length) {
    auto& input = *static_cast<OdtCursorInput*>(context);
    if (input.at == input.count) {
      input.count = input.cursor->ReadNextChunk();
      input.at = 0;
      if (input.count == 0) return 0;
    }
    const std::size_t n = std::min(static_cast<std::size_t>(length), input.count - input.at);
    std::memcpy(buffer, input.cursor->Buffer().data() + input.at, n);
    input.at += n;
    return static_cast<int>(n);
  }
};

}  // namespace orv::bench

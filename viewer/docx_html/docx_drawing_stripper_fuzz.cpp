// Arbitrary bytes as a block for the drawing stripper: no crash, no read outside the input, the input itself
// when it holds no collapsed element, and an output bounded by the input (values are copied at most once per
// enclosing drawing, a double quote of a single-quoted value grows to "&quot;").
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "viewer/docx_html/docx_drawing_stripper.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  std::vector<std::uint8_t> buffer;
  const auto out = orv::viewer::DocxDrawingStripper::Strip(bytes, buffer);
  if (out.data() != bytes.data() && out.data() != buffer.data()) std::abort();
  const std::size_t bound = size * 6 * (orv::viewer::DocxDrawingStripper::kMaxNesting + 1) + 4096;
  if (out.size() > bound) std::abort();
  return 0;
}

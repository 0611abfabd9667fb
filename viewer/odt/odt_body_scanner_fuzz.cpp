// Arbitrary bytes as an OpenDocument body, fed to the block scanner whole and in chunks cut where the input's
// first bytes say: no crash, no read outside the input, the same blocks either way, and scan states that a new
// scanner can be seeded with. Only the scanner's own errors (a tag over 1 MB, a style section over 64 MB) end a
// pass.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "base/errors.h"
#include "viewer/odt/odt_body_block_scanner.h"
#include "viewer/odt/odt_style_cascade.h"

namespace {

using orv::viewer::OdtBodyBlockScanner;
using orv::viewer::OdtStyleCascade;

struct Pass {
  OdtStyleCascade cascade;
  OdtBodyBlockScanner scanner{cascade};
  std::vector<std::vector<std::uint8_t>> states;
  bool failed = false;
  Pass() {
    scanner.BlockStarting = [this](std::int32_t, std::int64_t) { states.push_back(scanner.ExportScanState()); };
  }
  void Feed(std::span<const std::uint8_t> bytes, std::uint32_t seed) {
    try {
      while (!bytes.empty()) {
        seed = seed * 1103515245u + 12345u;
        const std::size_t take = seed == 0 ? bytes.size() : std::min<std::size_t>(bytes.size(), 1 + (seed >> 16) % 97);
        scanner.Feed(bytes.first(take));
        bytes = bytes.subspan(take);
      }
      (void)scanner.KeepCompleteBlocks();
    } catch (const orv::base::InvalidDataError&) {
      failed = true;
    } catch (const orv::base::NotSupportedError&) {
      failed = true;
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::uint32_t seed = data[0] | (data[1] << 8) | (data[2] << 16) | (static_cast<std::uint32_t>(data[3]) << 24);
  const std::span<const std::uint8_t> body(data + 4, size - 4);
  Pass whole, split;
  whole.Feed(body, 0);
  split.Feed(body, seed | 1);
  if (!whole.failed && !split.failed) {
    if (whole.scanner.BlockStarts != split.scanner.BlockStarts || whole.scanner.BlockEnds != split.scanner.BlockEnds ||
        whole.scanner.BlockTextLengths != split.scanner.BlockTextLengths ||
        whole.scanner.ListLabels != split.scanner.ListLabels || whole.scanner.Headings != split.scanner.Headings ||
        whole.scanner.NoteReferences != split.scanner.NoteReferences || whole.states != split.states ||
        whole.scanner.InnerLabels != split.scanner.InnerLabels ||
        whole.scanner.ContinuationBlocks != split.scanner.ContinuationBlocks ||
        whole.scanner.BackgroundColors != split.scanner.BackgroundColors)
      std::abort();
  }
  // Resume at each recorded block start.
  for (std::size_t i = 0; i < whole.states.size() && i < whole.scanner.BlockStarts.size(); ++i) {
    OdtStyleCascade cascade;
    OdtBodyBlockScanner seeded(cascade);
    const auto offset = static_cast<std::size_t>(whole.scanner.BlockStarts[i]);
    try {
      seeded.SeedAt(whole.scanner.RootOpenTag, static_cast<std::int64_t>(offset), whole.states[i]);
      seeded.Feed(body.subspan(std::min(offset, body.size())));
    } catch (const orv::base::InvalidDataError&) {
    } catch (const orv::base::NotSupportedError&) {
    }
  }
  return 0;
}

// Index files (valid ones in the corpus, mutated by the fuzzer) through RtfRandomAccessIndex::Read, then the
// lookups a document makes of a loaded index: anchor states, estimates and the notes of a block.
#include <cstddef>
#include <cstdint>
#include <new>
#include <stdexcept>

#include "viewer/core/binary_reader.h"
#include "viewer/rtf/rtf_random_access_index.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orv::viewer;
  try {
    BinaryReader reader(std::span<const std::uint8_t>(data, size));
    const RtfRandomAccessIndex index = RtfRandomAccessIndex::Read(reader);
    for (std::size_t a = 0; a < index.Anchors().size() && a < 64; ++a) index.StateAt(static_cast<std::int32_t>(a));
    for (std::int32_t b = 0; b < index.BlockCount() && b < 64; ++b) {
      index.EstimatedTextLength(b);
      index.NoteReferencesInBlock(b);
    }
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
  }
  return 0;
}

// The markup index reader over damaged files. The first byte chooses: even, the rest is read as an index file;
// odd, the rest is a plain-text document that is indexed, written, and then damaged at the places and with the
// bytes that the input's tail names before it is read back. Either way the reader returns an index or fails with
// its own errors (invalid data, end of data, overflow), never anything else; an undamaged file reads back equal.
// Runs with a 64 MB allocation limit, so a count that sizes a buffer before it is checked shows up.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <span>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "testing/memory_read_stream.h"
#include "viewer/text/markup_incremental_index_builder.h"
#include "viewer/text/markup_random_access_index.h"

namespace {

using namespace orv::viewer;

// The index or none; aborts on any failure that is not the reader's own.
std::optional<MarkupRandomAccessIndex> ReadOrNone(std::span<const std::uint8_t> bytes) {
  BinaryReader reader(bytes);
  try {
    return MarkupRandomAccessIndex::Read(reader);
  } catch (const orv::base::InvalidDataError&) {
  } catch (const orv::base::EndOfDataError&) {
  } catch (const orv::base::OverflowError&) {
  }
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  if ((data[0] & 1) == 0) {
    if (const auto index = ReadOrNone(rest)) {
      // What was accepted writes and reads back the same.
      BinaryWriter writer;
      index->Write(writer);
      const auto again = ReadOrNone(writer.Bytes());
      if (!again || !(*again == *index)) std::abort();
    }
    return 0;
  }
  // Up to 8 damages of 3 bytes each (position high, position low, value) from the tail; the text before them.
  const std::size_t damages = std::min<std::size_t>(data[0] >> 5, rest.size() / 3);
  const std::size_t text_size = rest.size() - damages * 3;
  orv::testing::MemoryReadStream stream(
      std::string_view(reinterpret_cast<const char*>(rest.data()), text_size));
  MarkupIncrementalIndexBuilder builder(false, stream, stream.Length(), 638000000000000000, nullptr, {}, false);
  builder.AdvanceUntilKnown(std::numeric_limits<std::int32_t>::max());
  const MarkupRandomAccessIndex& built = *builder.DoneIndex();
  BinaryWriter writer;
  built.Write(writer);
  std::vector<std::uint8_t> bytes = writer.TakeBytes();
  if (damages == 0) {
    const auto back = ReadOrNone(bytes);
    if (!back || !(*back == built)) std::abort();
    return 0;
  }
  for (std::size_t d = 0; d < damages; ++d) {
    const std::uint8_t* t = rest.data() + text_size + d * 3;
    const std::size_t at = ((static_cast<std::size_t>(t[0]) << 8) | t[1]) % bytes.size();
    bytes[at] = t[2];
  }
  ReadOrNone(bytes);
  return 0;
}

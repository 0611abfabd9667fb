// Arbitrary bytes as a raw deflate stream, differential against zlib: where zlib inflates the input completely,
// our inflater gives the same bytes; where ours fails, it fails with one of its "Deflate: " errors. Then the
// stream is scanned again with a checkpoint about every eighth of its output, and resuming at each one (also
// after a round trip through the checkpoint table) gives the rest of the straight inflation. Output is capped,
// so that a small input cannot make the run slow.
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "base/errors.h"
#include "testing/memory_read_stream.h"
#include "viewer/deflate/deflate_checkpoint_inflater.h"
#include "viewer/deflate/deflate_checkpoint_selector.h"
#include "viewer/deflate/deflate_checkpoint_table.h"

namespace {

using namespace orv::viewer;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kCap = 1 << 20;
// Resuming at every checkpoint inflates the rest each time: only for outputs up to this size.
constexpr std::size_t kCheckpointCap = 256 << 10;

void Require(bool ok) {
  if (!ok) std::abort();
}

// zlib's output, and whether it reached the end of the stream within the cap.
bool ZlibInflate(std::span<const std::uint8_t> input, Bytes& out) {
  static Bytes buffer(kCap + 1);  // once: a fresh megabyte per run would be most of the run's time
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) std::abort();
  z.next_in = const_cast<Bytef*>(input.data());
  z.avail_in = static_cast<uInt>(input.size());
  z.next_out = buffer.data();
  z.avail_out = static_cast<uInt>(buffer.size());
  const int r = inflate(&z, Z_FINISH);
  out.assign(buffer.begin(), buffer.end() - z.avail_out);
  inflateEnd(&z);
  return r == Z_STREAM_END && out.size() <= kCap;
}

bool IsOurFailure(const std::exception& e) {
  const bool category = dynamic_cast<const orv::base::InvalidDataError*>(&e) != nullptr ||
                        dynamic_cast<const orv::base::EndOfDataError*>(&e) != nullptr;
  return category && std::string(e.what()).rfind("Deflate: ", 0) == 0;
}

// Ours, up to the cap; false when it failed.
bool OurInflate(std::span<const std::uint8_t> input, Bytes& out, std::int64_t span,
                std::shared_ptr<std::vector<DeflateCheckpoint>>* chosen) {
  orv::testing::MemoryReadStream stream(input);
  DeflateCheckpointInflater inflater(stream, 0, static_cast<std::int64_t>(input.size()));
  std::unique_ptr<DeflateCheckpointSelector> selector;
  if (span > 0) selector = std::make_unique<DeflateCheckpointSelector>(inflater, span);
  out.clear();
  Bytes chunk(7919);
  try {
    while (out.size() <= kCap) {
      const std::size_t n = inflater.Read(chunk);
      out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
      if (n < chunk.size()) break;
    }
  } catch (const std::exception& e) {
    Require(IsOurFailure(e));
    return false;
  }
  if (selector) {
    selector->Finish();
    *chosen = selector->Chosen();
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  Bytes reference;
  const bool zlib_done = ZlibInflate(input, reference);
  Bytes ours;
  const bool ours_done = OurInflate(input, ours, 0, nullptr);
  if (zlib_done) {
    Require(ours_done);
    Require(ours == reference);
  }
  if (!ours_done || ours.size() > kCheckpointCap) return 0;

  std::shared_ptr<std::vector<DeflateCheckpoint>> chosen;
  Bytes again;
  Require(OurInflate(input, again, std::max<std::int64_t>(1024, static_cast<std::int64_t>(ours.size() / 8)), &chosen));
  Require(again == ours);
  Require(!chosen->empty() && chosen->front().OutputOffset() == 0);
  orv::viewer::BinaryWriter writer;
  DeflateCheckpointTable::Write(writer, *chosen, 8, 1);
  orv::viewer::BinaryReader reader(writer.Bytes());
  const std::vector<DeflateCheckpoint> stored = DeflateCheckpointTable::Read(reader);
  Require(stored.size() == chosen->size());
  orv::testing::MemoryReadStream stream(input);
  DeflateCheckpointInflater inflater(stream, 0, static_cast<std::int64_t>(input.size()));
  static Bytes rest(kCheckpointCap + 1);
  const std::vector<DeflateCheckpoint>& live = *chosen;
  for (const auto* list : {&live, &stored}) {
    for (const DeflateCheckpoint& c : *list) {
      inflater.ResumeFrom(c);
      const std::size_t n = inflater.Read(rest);
      Require(n == ours.size() - static_cast<std::size_t>(c.OutputOffset()));
      Require(std::equal(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(n),
                         ours.begin() + c.OutputOffset()));
    }
  }
  return 0;
}

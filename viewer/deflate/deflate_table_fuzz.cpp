// Arbitrary bytes as a stored checkpoint table or window store (the first byte chooses), followed by a copy of
// every window: each read fails with one of its own errors (invalid data, end of data) or gives checkpoints whose
// windows are copied within their bounds, and what was read writes and reads back the same. Runs with a 64 MB
// allocation limit, so a count or length that sizes a buffer before it is checked shows up.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/errors.h"
#include "viewer/deflate/deflate_checkpoint_table.h"
#include "viewer/deflate/deflate_window_store.h"

namespace {

using namespace orv::viewer;

void Require(bool ok) {
  if (!ok) std::abort();
}

bool Expected(const std::exception& e) {
  return dynamic_cast<const orv::base::InvalidDataError*>(&e) != nullptr ||
         dynamic_cast<const orv::base::EndOfDataError*>(&e) != nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  BinaryReader reader(std::span(data + 1, size - 1));
  std::vector<std::uint8_t> window(DeflateCheckpoint::kWindowSize);
  try {
    if (data[0] % 2 == 0) {
      const std::vector<DeflateCheckpoint> checkpoints = DeflateCheckpointTable::Read(reader);
      bool readable = true;
      for (const DeflateCheckpoint& c : checkpoints) {
        try {
          c.InflateWindowInto(window);
        } catch (const std::exception& e) {
          Require(Expected(e));
          readable = false;
        }
      }
      // Offsets read as deltas always ascend, so what was read can be written again.
      if (readable) {
        BinaryWriter writer;
        DeflateCheckpointTable::Write(writer, checkpoints, 8, 0);
        BinaryReader again(writer.Bytes());
        const auto back = DeflateCheckpointTable::Read(again);
        Require(back.size() == checkpoints.size());
        for (std::size_t i = 0; i < back.size(); ++i) Require(back[i].Window() == checkpoints[i].Window());
      }
    } else {
      const auto store = DeflateWindowStore::Read(reader);
      for (std::int32_t i = 0; i < store->WindowCount(); ++i) {
        try {
          store->CopyWindow(i, window, store->StoredLength(i));
        } catch (const std::exception& e) {
          Require(Expected(e));
        }
      }
    }
  } catch (const std::exception& e) {
    Require(Expected(e));
  }
  return 0;
}

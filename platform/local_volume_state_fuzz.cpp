// Arbitrary bytes into the reader of a volume's state file: no crash, a damaged state reads as none, and what it
// reads is written back to the same state.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/local_volume_state.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using orv::platform::LocalVolumeState;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // Without the checksum test the fuzzer reaches the structure behind it.
  for (const bool verify : {true, false}) {
    const auto state = LocalVolumeState::Parse(bytes, verify);
    if (!state) continue;
    const auto again = LocalVolumeState::Parse(state->Serialize());
    if (!again || !(*again == *state)) std::abort();
  }
  return 0;
}

#pragma once
// The universal detector: single- and multi-byte charset probers, the Latin-1 model and the escape-sequence
// machines over one buffer, answering a charset name (empty when it names nothing) and a confidence 0–1.
#include <cstdint>
#include <span>
#include <string>

namespace orv::viewer {

struct UniversalDetection {
  std::string charset;
  float confidence = 0;
};

class UniversalDetector {
 public:
  // Safe on any number of threads at once; each keeps its own pair-count buffer.
  static UniversalDetection Detect(std::span<const uint8_t> bytes);
};

}  // namespace orv::viewer

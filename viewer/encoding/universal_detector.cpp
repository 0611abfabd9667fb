/*
 * Answers for one buffer in stages: a byte order mark decides at once, a high byte other than 0xA0
 * sends the text to three probers, and the rest reaches the escape machines only if it holds an
 * escape start. A prober that reports Found ends the search; otherwise the highest confidence must
 * pass the threshold.
 */
#include "viewer/encoding/universal_detector.h"

#include "viewer/encoding/charset_probers.h"

namespace orv::viewer {
namespace {

// High-byte text whose best prober is not above this names nothing.
constexpr float kReportThreshold = 0.60f;

bool HasEscapeStart(std::span<const uint8_t> bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == 0x1B) return true;
    // The test sits on the second byte, so i > 0 guards the look back.
    if (bytes[i] == '{' && i > 0 && bytes[i - 1] == '~') return true;
  }
  return false;
}

}  // namespace

UniversalDetection UniversalDetector::Detect(std::span<const uint8_t> bytes) {
  const size_t n = bytes.size();
  if (n == 0) return {};
  if (n > 2) {
    if (bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) return {"UTF-8", 1.0f};
    if ((bytes[0] == 0xFE && bytes[1] == 0xFF) || (bytes[0] == 0xFF && bytes[1] == 0xFE)) return {"UTF-16", 1.0f};
  }
  // A no-break space alone does not make text high-byte text.
  size_t high = Swar::SkipAscii(bytes, 0);
  while (high < n && bytes[high] == 0xA0) high = Swar::SkipAscii(bytes, high + 1);

  if (high < n) {
    MbcsGroupProber mbcs;
    SbcsGroupProber sbcs;
    Latin1Prober latin1;
    CharSetProber* probers[] = {&mbcs, &sbcs, &latin1};
    for (CharSetProber* p : probers) {
      if (p->HandleData(bytes) == ProbingState::Found) return {p->GetCharSetName(), p->GetConfidence()};
    }
    CharSetProber* best = nullptr;
    float best_confidence = 0;
    for (CharSetProber* p : probers) {
      const float c = p->GetConfidence();
      // A strict comparison keeps the earlier prober on a tie, so the array order is also the
      // priority.
      if (best == nullptr || c > best_confidence) {
        best = p;
        best_confidence = c;
      }
    }
    if (best_confidence > kReportThreshold) return {best->GetCharSetName(), best_confidence};
    // The confidence is returned even though no charset is named.
    return {"", best_confidence};
  }

  if (!HasEscapeStart(bytes)) return {};
  EscCharSetProber esc;
  if (esc.HandleData(bytes) == ProbingState::Found) return {esc.GetCharSetName(), 0.99f};
  return {};
}

}  // namespace orv::viewer

/*
 * Chooses between reading a document in memory and giving it an index file, and records the reason
 * as log text. The decision starts out as a sidecar, and the branches change it in order of
 * precedence.
 */
#include "viewer/core/word_document_index_policy.h"

#include <algorithm>

namespace orv::viewer {

const WordIndexPolicy& WordIndexPolicy::Default() {
  static const WordIndexPolicy policy;
  return policy;
}

WordIndexDecision WordIndexPolicy::Decide(const std::string& path, std::int64_t bodyBytes, bool hasCachedIndex,
                                          std::optional<std::int64_t> thresholdOverride) const {
  constexpr std::int64_t kMiB = 1'048'576;
  // An override can only lower the limit: 1 MiB takes effect, while 16 MiB leaves the default 8
  // MiB in place.
  const std::int64_t threshold =
      thresholdOverride ? std::min(InMemoryThresholdBytes, *thresholdOverride) : InMemoryThresholdBytes;
  const std::int64_t estimate = bodyBytes / 2048 + 8192;
  WordIndexDecision d{path, WordIndexMode::Sidecar, false, bodyBytes, estimate, {}, MaxBlocks};
  if (hasCachedIndex) {
    d.HasCachedIndex = true;
    d.Reason = "index already built";
  } else if (ForcedMode) {
    d.Mode = *ForcedMode;
    d.Reason = "forced by settings";
  } else if (bodyBytes < threshold) {
    d.Mode = WordIndexMode::InMemory;
    // Bodies under 2048 bytes, empty ones included, are reported as 1 KB, so the text never says 0
    // KB.
    const std::int64_t kilobytes = bodyBytes >= 2048 ? bodyBytes / 1024 : 1;
    d.Reason = "text " + std::to_string(kilobytes) + " KB < " + std::to_string(threshold / kMiB) +
               " MB \u2014 one pass is cheaper than an index";
  } else {
    d.Reason = "text " + std::to_string(bodyBytes / kMiB) + " MB \u2265 " + std::to_string(threshold / kMiB) + " MB";
  }
  // No index file is written for an in-memory decision, forced ones included.
  if (d.Mode == WordIndexMode::InMemory) d.EstimatedIndexBytes = 0;
  return d;
}

}  // namespace orv::viewer

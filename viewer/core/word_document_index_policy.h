#pragma once
// How a document is indexed: read in one pass and kept in memory, or given a random-access index file in the
// index cache (a sidecar). Every format's open asks WordIndexPolicy::Decide with the size of its text.
#include <cstdint>
#include <optional>
#include <string>

#include "viewer/core/word_document_limits.h"

namespace orv::viewer {

enum class WordIndexMode : std::int32_t { InMemory = 0, Sidecar = 1 };

struct WordIndexDecision {
  std::string FilePath;
  WordIndexMode Mode = WordIndexMode::InMemory;
  bool HasCachedIndex = false;
  std::int64_t BodyBytes = 0;            // the text bytes as the format measured them
  std::int64_t EstimatedIndexBytes = 0;  // 0 for an in-memory decision
  std::string Reason;                    // a short English explanation for logs
  std::int32_t MaxBlocks = WordDocumentLimits::kMaxBlocks;  // the policy's, for the index the format builds
  bool operator==(const WordIndexDecision&) const = default;
};

struct WordIndexPolicy {
  static constexpr std::int64_t kDefaultInMemoryThresholdBytes = 8'388'608;

  // The folder of index files; none in the shared default policy.
  std::optional<std::string> IndexFolder;
  // Documents whose text is smaller are read in memory.
  std::int64_t InMemoryThresholdBytes = kDefaultInMemoryThresholdBytes;
  // When a sidecar index is wanted and none is cached: open at once and build the index while the user reads,
  // instead of building it whole before returning.
  bool IndexOnDemand = false;
  // When set, every decision without a cached index takes this mode.
  std::optional<WordIndexMode> ForcedMode;
  // The blocks a new index keeps (WordDocumentLimits::kMaxBlocks; tests lower it to reach it with small inputs).
  std::int32_t MaxBlocks = WordDocumentLimits::kMaxBlocks;

  // The process-wide default (threshold 8 MiB, nothing else set), for formats opened without a policy.
  static const WordIndexPolicy& Default();

  // A cached index always wins; then the forced mode; then the size against the smaller of the threshold and
  // thresholdOverride.
  WordIndexDecision Decide(const std::string& path, std::int64_t bodyBytes, bool hasCachedIndex,
                           std::optional<std::int64_t> thresholdOverride = std::nullopt) const;

  bool operator==(const WordIndexPolicy&) const = default;
};

}  // namespace orv::viewer

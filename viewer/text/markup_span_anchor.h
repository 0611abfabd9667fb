#pragma once
// A restart point of the markup index: where a scanner resumes (ScanPosition) and the scanner's state there. The
// first anchor of an index has no state: it is the start of the text. For web archives the anchor also holds the
// resume points of the transfer decoder (4 x the source offset + the decoded bytes to drop); plain text keeps 0.
#include <cstdint>
#include <optional>
#include <string>

#include "viewer/text/markup_scan_state.h"

namespace orv::viewer {

struct MarkupSpanAnchor {
  std::optional<MarkupScanState> State;
  std::int64_t ScanPosition = 0;
  std::int64_t ScanResume = 0;
  std::int64_t BlockResume = 0;

  std::int32_t FirstBlock() const { return State ? State->Block : 0; }
  std::int64_t FirstBlockStart() const { return State ? State->BlockStart : ScanPosition; }

  bool operator==(const MarkupSpanAnchor&) const = default;
  std::string ToString() const;
};

}  // namespace orv::viewer

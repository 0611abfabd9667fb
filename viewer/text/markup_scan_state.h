#pragma once
// The exportable state of the markup block scanner at a span point: what a new scanner needs to continue the scan
// from there (the current block, the open element stack and the flags that decide the next block). Stored in every
// anchor of the markup index but the first.
#include <cstdint>
#include <string>
#include <vector>

namespace orv::viewer {

struct MarkupScanState {
  std::int32_t Block = 0;             // absolute number of the current block
  std::int64_t BlockStart = 0;        // its start offset
  std::int32_t BlockStackId = 0;      // the stack id recorded for it
  std::int32_t BlockTextLength = 0;   // its text units so far
  std::int32_t LiveStackId = 0;       // the stack id of the elements open now
  std::vector<std::int32_t> TagLengths;  // UTF-16 units of each open element's start tag, bottom first
  std::int32_t UnpushedDepth = 0;     // start tags counted beyond the 32-entry stack
  std::int32_t TableDepth = 0;        // open tables (markup mode)
  bool BlockHasContent = false;
  bool IsDoubleByteTrailNext = false;
  bool IsAfterHeading = false;  // Torat Emet books
  bool IsHeadingLine = false;   // Torat Emet books
  bool IsCutBlock = false;      // the current block goes on with a line or run cut before it

  bool operator==(const MarkupScanState&) const = default;
  std::string ToString() const;
};

}  // namespace orv::viewer

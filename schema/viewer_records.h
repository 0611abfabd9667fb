#pragma once
// Records of the document viewer operations.
#include <cstdint>
#include <optional>
#include <string>

#include "schema/record.h"

namespace orv::schema {

// One heading of a document's outline.
struct RoveDizIzurHeading {
  std::int32_t BlockIndex = 0;
  std::int32_t Level = 0;
  std::string Text;
  ORV_RECORD(RoveDizIzurHeading, BlockIndex, Level, Text)
};

// Where a bookmark points; no value when the bookmark does not exist.
struct RoveDizIzurBookmarkResult {
  std::optional<std::int32_t> BlockIndex;
  ORV_RECORD(RoveDizIzurBookmarkResult, BlockIndex)
};

}  // namespace orv::schema

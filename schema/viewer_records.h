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

// Arguments of "roveDizIzurOpen": the document to open and an id a later cancel-open can name.
struct RoveDizIzurOpenArgs {
  std::optional<std::string> Path = std::string();
  std::optional<std::string> OpenId;
  ORV_RECORD(RoveDizIzurOpenArgs, Path, OpenId)
};

}  // namespace orv::schema

#pragma once
// What a format reports while it builds a document's index: how far it got in its own unit (bytes or characters)
// and how many blocks it knows. The receiver is called on the opening thread; an empty one means nobody listens.
#include <cstdint>
#include <functional>

namespace orv::viewer {

struct WordDocumentIndexProgress {
  std::int64_t Processed = 0;
  std::int64_t Total = 0;
  std::int32_t KnownBlocks = 0;
  bool operator==(const WordDocumentIndexProgress&) const = default;
};

using WordDocumentIndexProgressReceiver = std::function<void(const WordDocumentIndexProgress&)>;

}  // namespace orv::viewer

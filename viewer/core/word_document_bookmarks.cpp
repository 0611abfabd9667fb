/*
 * Answers which block a bookmark name belongs to, through a hash map filled lazily from parallel
 * lists of names and blocks. The finished table fills its map once, on the first lookup, and
 * shares it among copies; the scan lookup adds new entries on each call while the lists grow.
 */
#include "viewer/core/word_document_bookmarks.h"

#include <algorithm>
#include <mutex>

#include "base/errors.h"

namespace orv::viewer {

struct WordDocumentBookmarkTable::Data {
  std::vector<std::string> names;
  std::vector<std::int32_t> blocks;
  std::once_flag built;
  BookmarkNameMap map;
};

WordDocumentBookmarkTable::WordDocumentBookmarkTable() : data_(std::make_shared<Data>()) {}

WordDocumentBookmarkTable::WordDocumentBookmarkTable(std::vector<std::string> names, std::vector<std::int32_t> blocks)
    : data_(std::make_shared<Data>()) {
  // Checked before anything is moved, because the map is later filled by indexing both lists with
  // one counter.
  if (names.size() != blocks.size()) throw base::ArgumentError("Bookmark names and blocks differ in length.");
  data_->names = std::move(names);
  data_->blocks = std::move(blocks);
}

const WordDocumentBookmarkTable& WordDocumentBookmarkTable::Empty() {
  static const WordDocumentBookmarkTable empty;
  return empty;
}

std::optional<std::int32_t> WordDocumentBookmarkTable::BlockOf(std::string_view name) const {
  Data& data = *data_;
  if (data.names.empty()) return std::nullopt;
  // Concurrent first lookups wait here until the map is complete; afterwards it is only read.
  std::call_once(data.built, [&data] {
    data.map.reserve(data.names.size());
    // emplace leaves an existing key alone, which is what makes the first occurrence win.
    for (std::size_t i = 0; i < data.names.size(); ++i) data.map.emplace(data.names[i], data.blocks[i]);
  });
  const auto it = data.map.find(name);
  if (it == data.map.end()) return std::nullopt;
  return it->second;
}

const std::vector<std::string>& WordDocumentBookmarkTable::Names() const { return data_->names; }
const std::vector<std::int32_t>& WordDocumentBookmarkTable::Blocks() const { return data_->blocks; }

WordDocumentBookmarkScanLookup::WordDocumentBookmarkScanLookup(const std::vector<std::string>& names,
                                                               const std::vector<std::int32_t>& blocks)
    : names_(names), blocks_(blocks) {}

std::optional<std::int32_t> WordDocumentBookmarkScanLookup::Find(std::string_view name, std::int32_t limit) {
  // The lists may differ in length for a moment, so only complete pairs are taken in.
  const std::size_t available = std::min(names_.size(), blocks_.size());
  for (; moved_ < available; ++moved_) map_.emplace(names_[moved_], blocks_[moved_]);
  const auto it = map_.find(name);
  if (it == map_.end() || it->second >= limit) return std::nullopt;
  return it->second;
}

}  // namespace orv::viewer

#pragma once
// The list labels of a scan's blocks, compactly: each label is an entry of a fixed number of texts (its text,
// and what a format keeps with it) and a tag (a format's id of its look), the texts end to end in one string. A
// body of millions of labels, each another number, costs a few bytes per label beyond its texts; a label equal
// to the one before shares its entry (a run of bullets). The texts together stay within a bound
// (WordDocumentLimits::kMaxListLabelTextBytes): from the first label past it on, none is kept.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "viewer/core/word_document_limits.h"

namespace orv::viewer {

class WordLabelPool {
 public:
  explicit WordLabelPool(std::size_t fields = 1, std::size_t max_bytes = WordDocumentLimits::kMaxListLabelTextBytes);

  // The entry of a label with these texts (as many as the pool's fields) and tag, or -1 when they do not fit.
  std::int32_t Add(std::initializer_list<std::string_view> texts, std::uint32_t tag = 0);
  // A label did not fit: no later one is kept, so its owner need not make them.
  bool Full() const { return full_; }
  std::size_t size() const { return tags_.size(); }
  std::string_view Text(std::size_t entry, std::size_t field = 0) const;
  std::uint32_t Tag(std::size_t entry) const { return tags_[entry]; }
  // Drops the entries from `count` on; the pool takes labels again.
  void Truncate(std::size_t count);
  bool operator==(const WordLabelPool& other) const = default;

 private:
  std::size_t fields_;
  std::size_t max_bytes_;
  std::string texts_;
  std::vector<std::uint32_t> ends_;  // of each entry's each field
  std::vector<std::uint32_t> tags_;
  bool full_ = false;
};

}  // namespace orv::viewer

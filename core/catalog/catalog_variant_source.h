#pragma once
// A source of indexed spelling variants of a word (the table-of-contents search implements it over its
// index reader). Ranking operations that take one also work without it.
#include <string>
#include <vector>

namespace orv::catalog {

class CatalogVariantSource {
 public:
  virtual ~CatalogVariantSource() = default;
  // The indexed variants of `word`, not including the word itself. The reference stays valid for the
  // source's life; implementations may cache, so a source is used by one search at a time.
  virtual const std::vector<std::u16string>& Lookup(const std::u16string& word) = 0;
};

}  // namespace orv::catalog

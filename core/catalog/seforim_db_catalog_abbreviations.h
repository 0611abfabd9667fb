#pragma once
// The constant table of abbreviations, short titles and alternative names by which readers type the
// classic books and their authors. Built once on first use; immutable and shared by all threads.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orv::catalog {

// One way of reading a key: a phrase of catalog tokens.
using CatalogAlternative = std::vector<std::u16string>;
// The readings of a key; the first is the one the document side writes into the index.
using CatalogAlternatives = std::vector<CatalogAlternative>;

class SeforimDbCatalogAbbreviations {
 public:
  SeforimDbCatalogAbbreviations() = delete;

  // The alternatives of a quote-free key (ordinal comparison), or nullptr when the table lacks it.
  static const CatalogAlternatives* Lookup(std::u16string_view key);

  static bool Contains(std::u16string_view key);

  // All keys in the table's order: ascending ordinal, except "סק" which comes last.
  static const std::vector<std::u16string>& Keys();
};

}  // namespace orv::catalog

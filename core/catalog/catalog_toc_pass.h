#pragma once
// The index-free half of one TOC search pass: the order of collected entries, the hit made from an
// entry's stored fields, the pruning of near-duplicate hits and the merge of the two passes.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/catalog/catalog_toc_hit.h"
#include "core/catalog/catalog_variant_source.h"
#include "core/catalog/seforim_db_catalog_ranking_keys.h"

namespace orv::catalog {

// One collected document with its sort keys.
struct TocPassEntry {
  std::int32_t Document = 0;  // global document number
  std::int32_t Level = 0;
  std::int64_t TreeOrder = 0;
  bool Exact = true;
  std::int32_t Structure = 0;
  bool BookCovered = false;
};

// The stored fields of one document (absent fields stay empty).
struct StoredTocDocument {
  std::optional<std::u16string> FullTocPath;
  std::optional<std::int32_t> BookId;
  std::optional<std::int32_t> LineIndex;
  std::optional<std::int32_t> TitleLength;
  std::optional<std::u16string> CatalogPath;
  std::optional<std::u16string> Authors;
  std::vector<std::u16string> CategoryAncestors;
};

// What every hit of one search is measured against.
struct TocPassQuery {
  using QueryToken = SeforimDbCatalogTextNormalizer::QueryToken;
  std::vector<QueryToken> Groups;
  SeforimDbCatalogRankingKeys::WordSet WordSet;
  SeforimDbCatalogRankingKeys::WordCounts WordCounts;
  int QueryLength = 0;
  std::vector<std::u16string> RepresentativeWords;
  std::optional<std::set<std::u16string>> QuotedKeys;
  bool WithCategories = false;
  CatalogVariantSource* Variants = nullptr;
};

class CatalogTocPass {
 public:
  CatalogTocPass() = delete;

  static TocPassQuery Prepare(std::vector<SeforimDbCatalogTextNormalizer::QueryToken> groups,
                              std::u16string_view raw_query, bool with_categories, CatalogVariantSource* variants);

  // Exact first, then covered book, level ascending, tree order ascending.
  static void Order(std::vector<TocPassEntry>& entries);

  // The path below the title ("" for a book document).
  static std::u16string PathWithoutTitle(const StoredTocDocument& doc, const std::u16string& full, int level);
  static std::u16string TitleOf(const StoredTocDocument& doc, const std::u16string& full, int level);
  // Throws when a stored category id is not a decimal integer.
  static CatalogTocHit MakeHit(const StoredTocDocument& doc, const TocPassEntry& entry, const TocPassQuery& query);

  // In-order pruning, the two stable sorts and the best-per-key pruning.
  static void Finish(std::vector<CatalogTocHit>& hits, const TocPassQuery& query);

  // The second pass's hits whose (path, book) the first pass lacks, appended in their order.
  static std::vector<CatalogTocHit> Merge(std::vector<CatalogTocHit> first, std::vector<CatalogTocHit> second);
};

}  // namespace orv::catalog

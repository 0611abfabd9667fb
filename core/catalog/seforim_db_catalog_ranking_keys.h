#pragma once
// The measures of how well a path of tokens answers a typed query, and the two hit orders built on
// them. The catalog searches and the file-name searches share these, so exact definitions matter.
// All comparisons of words are ordinal. The static operations are pure; a PathScratch is per search.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/catalog/catalog_toc_hit.h"
#include "core/catalog/catalog_variant_source.h"
#include "core/catalog/seforim_db_catalog_text_normalizer.h"

namespace orv::catalog {

class SeforimDbCatalogRankingKeys {
 public:
  SeforimDbCatalogRankingKeys() = delete;

  using QueryToken = SeforimDbCatalogTextNormalizer::QueryToken;
  using WordSet = std::unordered_set<std::u16string>;
  using WordCounts = std::unordered_map<std::u16string, int>;
  // Negative when the first hit ranks first, positive when the second does, 0 when equal.
  using Comparison = std::function<int(const CatalogTocHit&, const CatalogTocHit&)>;

  // The alternative that stands for a group: the literal when it is kept, else the first expansion.
  static const CatalogAlternative& RepresentativeAlternative(const QueryToken& group);
  // The words of the representative alternatives, in query order.
  static std::vector<std::u16string> RepresentativeWords(const std::vector<QueryToken>& groups);

  // Every word of every alternative (only the literal of a group that keeps one), with its variants.
  static WordSet QueryWordSet(const std::vector<QueryToken>& groups, CatalogVariantSource* variants);
  // How often each representative word occurs.
  static WordCounts QueryWordCounts(const std::vector<QueryToken>& groups);

  // Representative words matched by the path, never more of a word than the query holds.
  static int CountMatched(const std::vector<std::u16string>& path_tokens, const WordCounts& counts,
                          CatalogVariantSource* variants);
  static int DistinctFound(const std::vector<std::u16string>& tokens, const WordSet& words);
  // False for an empty list; else true when every token is a query word.
  static bool IsCovered(const std::vector<std::u16string>& tokens, const WordSet& words);
  // Every group has an alternative whose words are all in the primary or secondary tokens.
  static bool EveryTokenPresent(const std::vector<QueryToken>& groups, const std::vector<std::u16string>& primary,
                                const std::vector<std::u16string>* secondary, CatalogVariantSource* variants);

  // The text after the last " / ", or the whole text.
  static std::string_view LastSegment(std::string_view path);
  static std::u16string_view LastSegment(std::u16string_view path);

  static int CompareFieldAccuracy(const CatalogTocHit& a, const CatalogTocHit& b);
  // Field accuracy, then how many query words were found, their order and how close they stand.
  static int CompareProximity(const CatalogTocHit& a, const CatalogTocHit& b);

  // Stable in-place sorts: hits that compare equal keep their order.
  static void StableSort(std::vector<CatalogTocHit>& hits, const Comparison& comparison);
  static void StableSortByFieldAccuracy(std::vector<CatalogTocHit>& hits);
  static void StableSortByProximity(std::vector<CatalogTocHit>& hits);

  // Reusable buffers for measuring many paths against one query; measuring allocates nothing once
  // the buffers have grown to the query's size. Not shared between threads.
  class PathScratch {
   public:
    explicit PathScratch(std::size_t word_count);

    // Sets the hit's InOrder, FoundDistinct and Span. The words must outlive the next Measure.
    void Measure(const std::vector<std::u16string>& path_tokens, const std::vector<std::u16string>& words,
                 CatalogTocHit& hit);
    // True when the words found by the last Measure, repeats kept, form a subsequence of the path.
    bool TestOrder(const std::vector<std::u16string>& path_tokens) const;
    // (distinct words found by the last Measure, width of the shortest run of the path holding all).
    std::pair<int, int> MeasureSpan(const std::vector<std::u16string>& path_tokens);

   private:
    std::vector<const std::u16string*> found_;
    std::vector<const std::u16string*> distinct_found_;
    std::vector<std::int32_t> positions_;
    std::vector<std::int32_t> starts_;
    std::vector<std::int32_t> cursors_;
  };
};

}  // namespace orv::catalog

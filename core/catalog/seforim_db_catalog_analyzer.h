#pragma once
// The catalog analysis of indexed text: every tokenized field becomes the catalog tokens of its text,
// and the field "variantSkeleton" becomes skeleton terms (skeleton, U+0001, token) so that the written
// variants of one skeleton share a term prefix. The Lucene analyzer built on this lives in the index's
// sources; this object holds its two caches. One build thread uses it; the caches are not synchronised.
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace orv::catalog {

class SeforimDbCatalogAnalyzer {
 public:
  static constexpr std::size_t kCacheLimit = 50'000;
  static constexpr const char* kSkeletonField = "variantSkeleton";

  using TokenList = std::shared_ptr<const std::vector<std::u16string>>;

  // The catalog tokens of the text (shared; a tokenizer may keep it while the cache is cleared).
  TokenList TokensOf(const std::u16string& text);
  // skeleton + U+0001 + token.
  const std::u16string& SkeletonTermOf(const std::u16string& token);

  static std::u16string ComputeSkeletonTerm(const std::u16string& token);

 private:
  std::unordered_map<std::u16string, TokenList> tokens_;
  std::unordered_map<std::u16string, std::u16string> skeletons_;
};

}  // namespace orv::catalog

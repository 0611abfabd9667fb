#pragma once
// Private to the catalog index sources: the mutable state of SeforimDbCatalogIndex and the pieces the
// build and the two searches share. Lucene types appear only as forward declarations here; the Lucene
// headers are included by the .cpp files alone.
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/catalog/catalog_index_feed.h"
#include "core/catalog/catalog_variant_source.h"
#include "core/catalog/seforim_db_catalog_text_normalizer.h"

namespace Lucene {
class Analyzer;
class BooleanQuery;
class Directory;
class IndexReader;
class IndexSearcher;
class IndexWriter;
class LuceneException;
class Query;
class Similarity;
class TermEnum;
}  // namespace Lucene

namespace orv::catalog {

class SeforimDbCatalogAnalyzer;

namespace catalog_fields {
inline constexpr const wchar_t* kFullTocPath = L"fullTocPath";
inline constexpr const wchar_t* kBookId = L"bookId";
inline constexpr const wchar_t* kLineIndex = L"lineIndex";
inline constexpr const wchar_t* kLevel = L"level";
inline constexpr const wchar_t* kTreeOrder = L"treeOrder";
inline constexpr const wchar_t* kTitleLength = L"titleLength";
inline constexpr const wchar_t* kLevelSortKey = L"levelSortKey";
inline constexpr const wchar_t* kTreeOrderSortKey = L"treeOrderSortKey";
inline constexpr const wchar_t* kTocStructureId = L"tocStructureId";
inline constexpr const wchar_t* kVariantSkeleton = L"variantSkeleton";
inline constexpr const wchar_t* kCatalogPath = L"catalogPath";
inline constexpr const wchar_t* kAuthors = L"authors";
inline constexpr const wchar_t* kCategoryAncestor = L"categoryAncestor";
inline constexpr const wchar_t* kBookTitleWords = L"bookTitleWords";
inline constexpr const wchar_t* kBookTitleJoined = L"bookTitleJoined";
inline constexpr const wchar_t* kBookTitleDistinctWords = L"bookTitleDistinctWords";
inline constexpr const wchar_t* kBookIdValue = L"bookIdValue";
// The three fields every query word is looked for in, in this order.
inline constexpr const wchar_t* kWordFields[3] = {kFullTocPath, kCatalogPath, kAuthors};
inline constexpr int kLevelPrecisionStep = 4;
}  // namespace catalog_fields

struct CatalogIndexState {
  std::string folder;
  std::string db_path;
  CatalogIndexFeedFactory feed_factory;

  // The index lock: guards the four handles below; held only for short steps.
  std::mutex lock;
  boost::shared_ptr<Lucene::Directory> directory;
  boost::shared_ptr<Lucene::IndexReader> reader;
  boost::shared_ptr<Lucene::IndexSearcher> searcher;
  boost::shared_ptr<Lucene::IndexWriter> writer;
  // An exclusive flock on the folder, held while this object's writer is open: the library's own write
  // lock does not keep out a writer of another process.
  int writer_guard_fd = -1;
  // Why the committed index last failed to open, when the index library said its files are damaged.
  std::optional<std::string> open_damage;
};

// A reader reference taken for one search; released on destruction.
class CatalogReaderLease {
 public:
  CatalogReaderLease() = default;
  CatalogReaderLease(boost::shared_ptr<Lucene::IndexReader> reader, boost::shared_ptr<Lucene::IndexSearcher> searcher);
  ~CatalogReaderLease();
  CatalogReaderLease(CatalogReaderLease&& other) noexcept;
  CatalogReaderLease& operator=(CatalogReaderLease&& other) noexcept;

  explicit operator bool() const { return static_cast<bool>(reader_); }
  const boost::shared_ptr<Lucene::IndexReader>& Reader() const { return reader_; }
  const boost::shared_ptr<Lucene::IndexSearcher>& Searcher() const { return searcher_; }

 private:
  boost::shared_ptr<Lucene::IndexReader> reader_;
  boost::shared_ptr<Lucene::IndexSearcher> searcher_;
};

// Takes a reference on the current reader under the index lock; empty when there is no searcher or
// its reader is already closed.
CatalogReaderLease TryAcquireSearcher(CatalogIndexState& state);

// The Lucene analyzer over the catalog caches (defined with the analyzer).
boost::shared_ptr<Lucene::Analyzer> MakeLuceneCatalogAnalyzer(std::shared_ptr<SeforimDbCatalogAnalyzer> caches);

// The similarity whose query norm is 1, so that scores are exact sums of clause boosts.
boost::shared_ptr<Lucene::Similarity> UnnormalizedSimilarity();

// Indexed spelling variants of words, for one search over one reader.
class VariantLookup : public CatalogVariantSource {
 public:
  explicit VariantLookup(boost::shared_ptr<Lucene::IndexReader> reader);
  ~VariantLookup() override;
  const std::vector<std::u16string>& Lookup(const std::u16string& word) override;
  bool IsIndexed(const std::u16string& word);
  // True when some document has the word as a term of the field (word fields only; cached).
  bool HasTerm(int word_field, const std::u16string& word);
  // The fuzzy expansion of a word over a word field's terms (cached).
  const std::vector<std::wstring>& FuzzyTerms(int word_field, const std::u16string& word);
  // True when some word of the groups has a fuzzy term that is neither the word nor one of its variants.
  bool AnyNewFuzzyTerm(const std::vector<SeforimDbCatalogTextNormalizer::QueryToken>& groups);

 private:
  boost::shared_ptr<Lucene::IndexReader> reader_;
  std::unordered_map<std::u16string, std::vector<std::u16string>> cache_;
  std::unordered_map<std::u16string, std::uint8_t> term_fields_;  // bit i: a term of word field i
  std::map<std::pair<int, std::u16string>, std::vector<std::wstring>> fuzzy_;
};

using QueryToken = SeforimDbCatalogTextNormalizer::QueryToken;

// One required clause per group; fuzzy terms and variants only when asked for. With `terms`, term
// clauses that no document can match are left out (the matched set is the same).
boost::shared_ptr<Lucene::BooleanQuery> BuildQuery(const boost::shared_ptr<Lucene::IndexReader>& reader,
                                                   const std::vector<QueryToken>& groups, bool fuzzy,
                                                   VariantLookup* variants, VariantLookup* terms = nullptr);
// A closed reader or a removed index file: the index was switched under the search.
bool IsSupersededFailure(const Lucene::LuceneException& e);
// The index library says the index's files do not hold what their format says.
bool IsDamageFailure(const Lucene::LuceneException& e);
// Throws CatalogIndexDamagedException when the committed index did not open because it is damaged.
void ThrowIfOpenDamaged(CatalogIndexState& state);
// Throws what a search's index failure means: CatalogIndexSupersededException, CatalogIndexDamagedException
// (the index's files do not hold what their format says), or std::runtime_error "catalog: <what> failed: …".
[[noreturn]] void ThrowSearchFailure(const Lucene::LuceneException& e, const char* what);
// Sets the Boolean clause limit high enough for catalog queries (once, on first use).
void RaiseClauseLimit();

}  // namespace orv::catalog

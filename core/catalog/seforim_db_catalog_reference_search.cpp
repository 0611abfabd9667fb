// The plain Boolean search that the benchmark compares the TOC search with.
#include <Lucene.h>  // first: the core typedefs the other headers assume
#include <LuceneObject.h>
#include <BooleanClause.h>
#include <BooleanQuery.h>
#include <Document.h>
#include <IndexReader.h>
#include <IndexSearcher.h>
#include <ScoreDoc.h>
#include <Term.h>
#include <TermQuery.h>
#include <TopDocs.h>

#include <algorithm>

#include "base/utf.h"
#include "core/catalog/catalog_index_state.h"
#include "core/catalog/catalog_wide_text.h"
#include "core/catalog/seforim_db_catalog_index.h"

namespace orv::catalog {

// Requires every token of the query in the full TOC path, with no expansions, variants or ranking
// keys. Returns how many documents match, and loaded receives how many were read.
int SeforimDbCatalogIndex::ReferenceBooleanSearch(const std::string& query_text, int load, int* loaded) {
  // Set before anything can return early, so the caller finds 0 on each of those exits.
  if (loaded) *loaded = 0;
  const auto tokens = SeforimDbCatalogTextNormalizer::Tokenize(base::Utf8ToUtf16(query_text));
  if (tokens.empty()) return 0;
  CatalogReaderLease lease = TryAcquireSearcher(*state_);
  // With no searcher at hand, tries once to open the active index and asks again; if that fails
  // too the result is 0.
  if (!lease && TryOpenActive()) lease = TryAcquireSearcher(*state_);
  if (!lease) return 0;
  auto query = Lucene::newLucene<Lucene::BooleanQuery>();
  for (const auto& t : tokens)
    query->add(Lucene::newLucene<Lucene::TermQuery>(
                   Lucene::newLucene<Lucene::Term>(catalog_fields::kFullTocPath, ToWide(t))),
               Lucene::BooleanClause::MUST);
  Lucene::TopDocsPtr top = lease.Searcher()->search(query, std::max(load, 1));
  // The documents are read and dropped: only the cost of loading them counts.
  for (const auto& d : top->scoreDocs) lease.Reader()->document(d->doc);
  if (loaded) *loaded = static_cast<int>(top->scoreDocs.size());
  // Not limited by load: with 300 matches and a load of 10, loaded is 10 and the result 300.
  return top->totalHits;
}

}  // namespace orv::catalog

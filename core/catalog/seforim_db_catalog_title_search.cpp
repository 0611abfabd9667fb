// The title search of the catalog index: book documents only, half-typed last words as prefixes,
// completed abbreviation keys, and constant scores that count matched title words.
#include <Lucene.h>  // first: the core typedefs the other headers assume
#include <LuceneObject.h>
#include <BooleanClause.h>
#include <BooleanQuery.h>
#include <ConstantScoreQuery.h>
#include <FieldCache.h>
#include <IndexReader.h>
#include <IndexSearcher.h>
#include <LuceneException.h>
#include <NumericRangeQuery.h>
#include <NumericUtils.h>
#include <PrefixQuery.h>
#include <QueryWrapperFilter.h>
#include <ScoreDoc.h>
#include <Sort.h>
#include <SortField.h>
#include <Term.h>
#include <TopDocs.h>
#include <TopFieldCollector.h>

#include <algorithm>

#include "base/cancel.h"
#include "base/utf.h"
#include "core/catalog/catalog_index_state.h"
#include "core/catalog/catalog_wide_text.h"
#include "core/catalog/seforim_db_catalog_index.h"
#include "core/catalog/seforim_db_catalog_ranking_keys.h"

namespace orv::catalog {
using Lucene::String;  // named by the library's class macro
namespace f = catalog_fields;
using Lucene::newLucene;
using N = SeforimDbCatalogTextNormalizer;

namespace {

// Each matched title word adds 1.0 to a score, so one phrase hit outranks every realistic number
// of word hits.
constexpr double kPhraseBoost = 1'000'000.0;
// Each completion adds a whole title query to the OR in SearchTitles, so this caps the cost of a
// short last word that fits many keys.
constexpr int kMaxCompletions = 16;

Lucene::QueryPtr PrefixOf(const wchar_t* field, const std::u16string& prefix) {
  return newLucene<Lucene::PrefixQuery>(newLucene<Lucene::Term>(field, ToWide(prefix)));
}

// Scoring goes through a filter, so term frequency and rarity drop out and a match is worth
// exactly the boost. That holds only on a searcher whose queryNorm is 1.0, which SearchTitles sets
// up.
Lucene::QueryPtr Constant(const Lucene::QueryPtr& query, double boost) {
  auto constant = newLucene<Lucene::ConstantScoreQuery>(newLucene<Lucene::QueryWrapperFilter>(query));
  constant->setBoost(boost);
  return constant;
}

// Without a prefix the typed words must match whole. With one, the last group also accepts words
// that merely begin with the prefix, while the earlier groups stay as strict as before.
Lucene::BooleanQueryPtr BuildTitleQuery(const Lucene::IndexReaderPtr& reader, const std::vector<QueryToken>& groups,
                                        VariantLookup& variants, const std::optional<std::u16string>& prefix) {
  Lucene::BooleanQueryPtr query = BuildQuery(reader, groups, false, &variants, &variants);
  if (prefix) {
    auto clauses = query->getClauses();
    if (!clauses.empty()) {
      // BuildQuery adds one clause per group, so the last clause belongs to the last typed group.
      // The clause is shared with the query and changed in place, which has to happen before the
      // level clause is appended below and becomes the last one.
      Lucene::BooleanClausePtr last = clauses[clauses.size() - 1];
      auto widened = newLucene<Lucene::BooleanQuery>();
      widened->add(last->getQuery(), Lucene::BooleanClause::SHOULD);
      // A half-typed word may differ from the indexed one by a leading he. The prefix «הרב» is
      // tried as «הרב», «ההרב» and, stripped, «רב».
      std::vector<std::u16string> prefixes{*prefix, u"ה" + *prefix};
      if (auto stripped = N::StripHePrefix(*prefix)) prefixes.push_back(*stripped);
      for (const auto& p : prefixes)
        for (const wchar_t* field : f::kWordFields) widened->add(PrefixOf(field, p), Lucene::BooleanClause::SHOULD);
      last->setQuery(widened);
    }
  }
  // The range 0 to 0, inclusive at both ends, restricts matches to level 0, the book documents.
  query->add(Lucene::NumericRangeQuery::newIntRange(f::kLevel, f::kLevelPrecisionStep, 0, 0, true, true),
             Lucene::BooleanClause::MUST);
  return query;
}

// Only one document is kept, but totalHits counts all matches, so this is enough to tell whether
// there are any.
bool AnyMatch(const Lucene::IndexSearcherPtr& searcher, const Lucene::QueryPtr& query) {
  return searcher->search(query, 1)->totalHits > 0;
}

// The filter alone decides what matches, and the other clauses only raise the score. A title
// matching two of three words scores 2.0, or 1,000,002.0 if its joined title also starts with the
// phrase.
Lucene::BooleanQueryPtr RankedTitleQuery(const Lucene::QueryPtr& filter, const std::vector<std::u16string>& words,
                                         const std::optional<std::u16string>& phrase) {
  // The true turns off the coordination factor, which would otherwise scale the sum by the share
  // of clauses matched.
  auto query = newLucene<Lucene::BooleanQuery>(true);
  query->add(Constant(filter, 0.0), Lucene::BooleanClause::MUST);
  for (const auto& w : words) query->add(Constant(PrefixOf(f::kBookTitleWords, w), 1.0), Lucene::BooleanClause::SHOULD);
  if (phrase)
    query->add(Constant(PrefixOf(f::kBookTitleJoined, *phrase), kPhraseBoost), Lucene::BooleanClause::SHOULD);
  return query;
}

std::vector<std::int32_t> RankedBookIds(const Lucene::IndexSearcherPtr& searcher, const Lucene::IndexReaderPtr& reader,
                                        const Lucene::QueryPtr& query, const std::stop_token& cancel) {
  // Every match has level 0, so the number of documents with that term bounds the number of hits
  // and none is cut off. The floor of 1 keeps the collector from being created with no room.
  const int32_t n = std::max<int32_t>(
      1, reader->docFreq(newLucene<Lucene::Term>(f::kLevel, Lucene::NumericUtils::intToPrefixCoded(0))));
  base::ThrowIfCancelled(cancel);
  auto parser = Lucene::FieldCache::NUMERIC_UTILS_LONG_PARSER();
  auto fields = Lucene::Collection<Lucene::SortFieldPtr>::newInstance();
  // Highest score first, then titles with fewer distinct words, so that the tightest match leads,
  // then catalog tree order.
  fields.add(Lucene::SortField::FIELD_SCORE());
  fields.add(newLucene<Lucene::SortField>(f::kBookTitleDistinctWords, parser));
  fields.add(newLucene<Lucene::SortField>(f::kTreeOrderSortKey, parser));
  auto sort = newLucene<Lucene::Sort>(fields);
  auto collector = Lucene::TopFieldCollector::create(sort, n, true, true, false, true);
  searcher->search(query, collector);
  Lucene::TopDocsPtr top = collector->topDocs();

  // The segment of each global document, for the per-segment book ids.
  Lucene::Collection<Lucene::IndexReaderPtr> segments = reader->getSequentialSubReaders();
  // A reader that is itself a single segment has no sub-readers and stands as its own only
  // segment.
  if (!segments) {
    segments = Lucene::Collection<Lucene::IndexReaderPtr>::newInstance();
    segments.add(reader);
  }
  // Segments of 10, 5 and 20 documents start at 0, 10 and 15. Global document 12 falls in segment
  // 1, the last one starting at or before it, as its local document 2.
  std::vector<int32_t> starts;
  int32_t start = 0;
  for (const auto& s : segments) {
    starts.push_back(start);
    start += s->maxDoc();
  }
  std::vector<Lucene::Collection<int64_t>> ids(segments.size());
  std::vector<std::int32_t> out;
  out.reserve(static_cast<std::size_t>(top->scoreDocs.size()));
  for (const auto& score_doc : top->scoreDocs) {
    const auto at = static_cast<std::size_t>(
        std::upper_bound(starts.begin(), starts.end(), score_doc->doc) - starts.begin() - 1);
    // Book ids are loaded for a segment only once a hit falls in it.
    if (!ids[at]) ids[at] = Lucene::FieldCache::DEFAULT()->getLongs(segments[static_cast<int32_t>(at)], f::kBookIdValue, parser);
    out.push_back(static_cast<std::int32_t>(ids[at][score_doc->doc - starts[at]]));
  }
  return out;
}

}  // namespace

// Titles are first matched on whole words. Prefix matching of the last word and completed
// abbreviation keys then widen the query, and the ranking is laid over the result. Blank input or
// no available index gives an empty list.
std::vector<std::int32_t> SeforimDbCatalogIndex::SearchTitles(const std::string& query_text,
                                                              const std::stop_token& cancel) {
  const std::u16string raw = base::Utf8ToUtf16(query_text);
  const std::vector<QueryToken> groups = N::TokenizeQuery(raw);
  if (groups.empty()) return {};
  CatalogReaderLease lease = TryAcquireSearcher(*state_);
  if (!lease && TryOpenActive()) lease = TryAcquireSearcher(*state_);
  if (!lease) {
    ThrowIfOpenDamaged(*state_);
    return {};
  }
  try {
    const Lucene::IndexReaderPtr& reader = lease.Reader();
    // The similarity is set on a searcher made for this call, so the one held by the lease keeps
    // its own settings.
    auto searcher = newLucene<Lucene::IndexSearcher>(reader);
    searcher->setSimilarity(UnnormalizedSimilarity());
    VariantLookup variants(reader);

    Lucene::QueryPtr query = BuildTitleQuery(reader, groups, variants, std::nullopt);

    std::optional<std::u16string> prefix;
    const auto words = N::SplitWords(raw);
    if (!words.empty()) {
      // When the last typed word expands, its last token is the prefix: «ב״ק» gives «בבא» and
      // «קמא», and «קמא» is used.
      const auto tokens = N::Tokenize(words.back());
      if (!tokens.empty()) prefix = tokens.back();
    }
    bool prefix_mode = false;
    if (prefix) {
      const QueryToken& last = groups.back();
      const bool single_word = last.Alternatives.size() == 1 && last.Alternatives[0].size() == 1;
      // An unquoted key such as «בק» may just as well be the start of a longer word, so it is
      // widened at once. Other last words are widened only if the whole-word query finds nothing,
      // which keeps complete words from drawing in longer ones.
      if ((last.EndsWithLiteral && !single_word) || !AnyMatch(searcher, query)) {
        query = BuildTitleQuery(reader, groups, variants, prefix);
        prefix_mode = true;
      }
    }

    // Completions are alternatives to the typed query, never a replacement, and each is matched on
    // whole words.
    const auto completions = N::CompleteTrailingAbbreviationKeys(raw, kMaxCompletions);
    if (!completions.empty()) {
      auto any = newLucene<Lucene::BooleanQuery>();
      any->add(query, Lucene::BooleanClause::SHOULD);
      for (const auto& completion : completions) {
        const auto completion_groups = N::TokenizeQuery(completion);
        // A completion without tokens would require nothing but the level and match every book.
        if (completion_groups.empty()) continue;
        any->add(BuildTitleQuery(reader, completion_groups, variants, std::nullopt), Lucene::BooleanClause::SHOULD);
      }
      query = any;
    }

    std::optional<std::u16string> phrase;
    // The phrase boost applies only to a single half-typed group. It compares the text as typed,
    // trimmed of white space but not tokenized, with the start of the joined title.
    if (prefix_mode && groups.size() == 1) {
      std::u16string_view trimmed = raw;
      while (!trimmed.empty() && N::IsWhiteSpace(trimmed.front())) trimmed.remove_prefix(1);
      while (!trimmed.empty() && N::IsWhiteSpace(trimmed.back())) trimmed.remove_suffix(1);
      phrase = std::u16string(trimmed);
    }

    // Ranking words come from the typed groups alone, so a book found only through a completion is
    // listed but gains no points for the completed word.
    return RankedBookIds(searcher, reader,
                         RankedTitleQuery(query, SeforimDbCatalogRankingKeys::RepresentativeWords(groups), phrase),
                         cancel);
  } catch (const Lucene::LuceneException& e) {
    // ThrowSearchFailure throws on every path, so control does not run off the end of the
    // function.
    ThrowSearchFailure(e, "title search");
  }
}

}  // namespace orv::catalog

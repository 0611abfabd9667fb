// The TOC search of the catalog index: queries from token groups (word fields, variants, fuzzy terms),
// the exact set, two passes over sort keys, and the hits built from at most 1,000 stored documents.
#include <Lucene.h>  // first: the core typedefs the other headers assume
#include <LuceneObject.h>
#include <BooleanClause.h>
#include <BooleanQuery.h>
#include <Collector.h>
#include <DefaultSimilarity.h>
#include <Document.h>
#include <FieldCache.h>
#include <Fieldable.h>
#include <IndexReader.h>
#include <IndexSearcher.h>
#include <LuceneException.h>
#include <Term.h>
#include <TermDocs.h>
#include <TermEnum.h>
#include <TermQuery.h>

#include <cctype>
#include <mutex>

#include "base/cancel.h"
#include "base/utf.h"
#include "core/catalog/catalog_fuzzy_terms.h"
#include "core/catalog/catalog_index_state.h"
#include "core/catalog/catalog_toc_pass.h"
#include "core/catalog/catalog_wide_text.h"
#include "core/catalog/seforim_db_catalog_index.h"
#include "core/catalog/seforim_db_catalog_ranking_keys.h"

namespace orv::catalog {
using Lucene::String;  // named by the library's class macro
namespace f = catalog_fields;
using Lucene::newLucene;
using N = SeforimDbCatalogTextNormalizer;
using R = SeforimDbCatalogRankingKeys;

namespace {

// Collectors poll for cancellation once per this many matches, starting with the first, to keep
// the check out of the cost of each document.
constexpr std::int32_t kCancelCheckEvery = 16'384;

// The default queryNorm shrinks scores as a query gains clauses. Fixing it at 1.0 keeps a constant
// clause's score equal to its boost, which the title ranking adds up.
class UnnormalizedSimilarityImpl : public Lucene::DefaultSimilarity {
 public:
  LUCENE_CLASS(UnnormalizedSimilarityImpl);
  double queryNorm(double) override { return 1.0; }
};

Lucene::TermPtr MakeTerm(const wchar_t* field, const std::u16string& text) {
  return newLucene<Lucene::Term>(field, ToWide(text));
}

Lucene::QueryPtr TermQueryOf(const wchar_t* field, const std::u16string& text) {
  return newLucene<Lucene::TermQuery>(MakeTerm(field, text));
}

// The fuzzy expansion of a word over one field's terms.
std::vector<std::wstring> FuzzyTermsOf(const Lucene::IndexReaderPtr& reader, const wchar_t* field,
                                       const std::u16string& word) {
  // The allowed number of edits depends on the word's length. The selector sees each term of the
  // field and decides which to keep.
  FuzzyTermSelector selector(ToWide(word), FuzzyTermSelector::MaxEditsFor(word.size()));
  const Lucene::String field_name(field);
  // Seeking the empty text lands on the field's first term. The enumeration already stands on a
  // term at that point, hence the do-while: calling next() first would skip it.
  Lucene::TermEnumPtr terms = reader->terms(newLucene<Lucene::Term>(field_name, L""));
  try {
    do {
      Lucene::TermPtr term = terms->term();
      // Terms are ordered by field and then by text, so the first term of another field ends the
      // scan.
      if (!term || term->field() != field_name) break;
      selector.Offer(term->text());
    } while (terms->next());
  } catch (...) {
    // The enumeration is closed here as well as on the normal path, so an exception from the scan
    // does not leave it open.
    terms->close();
    throw;
  }
  terms->close();
  return selector.Take();
}

// When no term is close enough the result is a query without clauses. It matches nothing, so as an
// optional clause it adds nothing.
Lucene::QueryPtr FuzzyClause(VariantLookup& lookup, int word_field, const std::u16string& word) {
  auto query = newLucene<Lucene::BooleanQuery>();
  const Lucene::String field_name(f::kWordFields[word_field]);
  for (const auto& t : lookup.FuzzyTerms(word_field, word))
    query->add(newLucene<Lucene::TermQuery>(newLucene<Lucene::Term>(field_name, t)), Lucene::BooleanClause::SHOULD);
  return query;
}

// A word is satisfied by a match in any of the three word fields, by itself, by a variant or by a
// fuzzy term. If nothing is indexed for it the clause stays empty, and since BuildQuery requires
// every word of an alternative, that alternative then cannot match.
Lucene::BooleanQueryPtr WordClause(const Lucene::IndexReaderPtr& reader, const std::u16string& word, bool fuzzy,
                                   VariantLookup* variants, VariantLookup* terms) {
  auto query = newLucene<Lucene::BooleanQuery>();
  // A term that no document holds matches nothing; leaving it out spares its weight and per-segment seeks.
  auto add_terms = [&](const std::u16string& w) {
    for (int i = 0; i < 3; ++i)
      if (!terms || terms->HasTerm(i, w)) query->add(TermQueryOf(f::kWordFields[i], w), Lucene::BooleanClause::SHOULD);
  };
  add_terms(word);
  if (variants)
    for (const auto& variant : variants->Lookup(word)) add_terms(variant);
  // The length limit of 3 is repeated in AnyNewFuzzyTerm and in the long-word test of
  // SearchOnSearcher. All three have to change together, or the second pass is skipped or run
  // wrongly.
  if (fuzzy && word.size() >= 3 && variants) {
    query->add(FuzzyClause(*variants, 1, word), Lucene::BooleanClause::SHOULD);  // "catalogPath"
    query->add(FuzzyClause(*variants, 2, word), Lucene::BooleanClause::SHOULD);  // "authors"
  }
  return query;
}

// A null result means no restriction, which Scoped and the callers test for. An empty scope would
// instead give a query that matches nothing, but Search returns before it comes to that.
Lucene::BooleanQueryPtr CategoryFilter(const std::optional<std::vector<std::int32_t>>& scope) {
  if (!scope) return {};
  auto query = newLucene<Lucene::BooleanQuery>();
  for (std::int32_t id : *scope)
    query->add(newLucene<Lucene::TermQuery>(newLucene<Lucene::Term>(f::kCategoryAncestor, std::to_wstring(id))),
               Lucene::BooleanClause::SHOULD);
  return query;
}

Lucene::QueryPtr Scoped(const Lucene::QueryPtr& query, const Lucene::BooleanQueryPtr& filter) {
  if (!filter) return query;
  // Both clauses are required, so a document must match the words and lie under one of the scope's
  // categories.
  auto both = newLucene<Lucene::BooleanQuery>();
  both->add(query, Lucene::BooleanClause::MUST);
  both->add(filter, Lucene::BooleanClause::MUST);
  return both;
}

// Sets one bit per matching document (global number).
class DocIdSetCollector : public Lucene::Collector {
 public:
  // The bits are written into the caller's vector, which must outlive the search and be sized for
  // the reader's maxDoc beforehand.
  DocIdSetCollector(std::vector<std::uint64_t>& bits, const std::stop_token& cancel) : bits_(bits), cancel_(cancel) {}
  LUCENE_CLASS(DocIdSetCollector);

  void setScorer(const Lucene::ScorerPtr&) override {}
  // collect receives numbers local to a segment, and adding this base makes them global.
  void setNextReader(const Lucene::IndexReaderPtr&, int32_t doc_base) override { base_ = doc_base; }
  // Setting bits does not depend on order, so the searcher is free to choose a faster out-of-order
  // scorer.
  bool acceptsDocsOutOfOrder() override { return true; }
  void collect(int32_t doc) override {
    if (count_++ % kCancelCheckEvery == 0) base::ThrowIfCancelled(cancel_);
    const auto global = static_cast<std::size_t>(base_ + doc);
    // Document 130 goes to word 2, bit 2. A number beyond the vector is ignored, and TestBit
    // correspondingly reads it as unset.
    if (global / 64 < bits_.size()) bits_[global / 64] |= std::uint64_t{1} << (global % 64);
  }

 private:
  std::vector<std::uint64_t>& bits_;
  std::stop_token cancel_;
  int32_t base_ = 0;
  std::int64_t count_ = 0;
};

bool TestBit(const std::vector<std::uint64_t>& bits, std::size_t n) {
  return n / 64 < bits.size() && (bits[n / 64] >> (n % 64) & 1) != 0;
}

// Collects one entry of sort keys per matching document, read from the segment's numeric keys.
class SortKeyCollector : public Lucene::Collector {
 public:
  // Without an exact set every entry is exact; `record`, when given, gets one bit per match.
  SortKeyCollector(const std::vector<std::uint64_t>* exact, std::vector<std::uint64_t>* record,
                   const std::unordered_set<std::int64_t>& covered, const std::stop_token& cancel)
      : exact_(exact), record_(record), covered_(covered), cancel_(cancel) {}
  LUCENE_CLASS(SortKeyCollector);

  void setScorer(const Lucene::ScorerPtr&) override {}
  bool acceptsDocsOutOfOrder() override { return true; }
  // The three arrays are indexed by the segment's local document number, so they have to be
  // replaced together with the base on each new segment.
  void setNextReader(const Lucene::IndexReaderPtr& reader, int32_t doc_base) override {
    base_ = doc_base;
    auto cache = Lucene::FieldCache::DEFAULT();
    auto parser = Lucene::FieldCache::NUMERIC_UTILS_LONG_PARSER();
    levels_ = cache->getLongs(reader, f::kLevelSortKey, parser);
    tree_orders_ = cache->getLongs(reader, f::kTreeOrderSortKey, parser);
    structures_ = cache->getLongs(reader, f::kTocStructureId, parser);
  }
  void collect(int32_t doc) override {
    // The number of entries collected so far serves as the counter, as each match adds exactly
    // one.
    if (entries_.size() % kCancelCheckEvery == 0) base::ThrowIfCancelled(cancel_);
    TocPassEntry e;
    e.Document = base_ + doc;
    e.Level = static_cast<std::int32_t>(levels_[doc]);
    e.TreeOrder = tree_orders_[doc];
    // With a null exact set the pass itself runs the exact query, so each of its matches counts as
    // exact.
    e.Exact = !exact_ || TestBit(*exact_, static_cast<std::size_t>(e.Document));
    e.Structure = static_cast<std::int32_t>(structures_[doc]);
    // The bits above the low 24 of the tree order are the book's rank, the form CoveredBookRanks
    // returns. A tree order of 83,886,087, which is 5 × 2^24 + 7, belongs to rank 5.
    e.BookCovered = covered_.count(e.TreeOrder >> 24) > 0;
    if (record_) {
      const auto n = static_cast<std::size_t>(e.Document);
      if (n / 64 < record_->size()) (*record_)[n / 64] |= std::uint64_t{1} << (n % 64);
    }
    entries_.push_back(e);
  }
  // Sorting happens here rather than during collection, since documents may arrive in any order.
  // The entries are moved out, so this is to be called once, after the search.
  std::vector<TocPassEntry> Ordered() {
    CatalogTocPass::Order(entries_);
    return std::move(entries_);
  }

 private:
  const std::vector<std::uint64_t>* exact_;
  std::vector<std::uint64_t>* record_;
  // Held by reference like the two bit vectors, so the caller keeps all of them alive until the
  // search ends.
  const std::unordered_set<std::int64_t>& covered_;
  std::stop_token cancel_;
  int32_t base_ = 0;
  Lucene::Collection<int64_t> levels_, tree_orders_, structures_;
  std::vector<TocPassEntry> entries_;
};

// Book ranks of the books whose every distinct title word is in the word set. Only the documents that the words'
// postings reach are counted: (document, words) pairs in document order, merged with each word's sorted postings,
// so a query costs its postings rather than a counter per document of the index.
std::unordered_set<std::int64_t> CoveredBookRanks(const Lucene::IndexReaderPtr& reader,
                                                  const R::WordSet& words) {
  std::unordered_set<std::int64_t> ranks;
  auto cache = Lucene::FieldCache::DEFAULT();
  auto parser = Lucene::FieldCache::NUMERIC_UTILS_LONG_PARSER();
  Lucene::Collection<Lucene::IndexReaderPtr> segments = reader->getSequentialSubReaders();
  if (!segments) {
    segments = Lucene::Collection<Lucene::IndexReaderPtr>::newInstance();
    segments.add(reader);
  }
  // Postings are read in blocks into two buffers that are reused for every word and segment.
  constexpr int32_t kBatch = 4096;
  auto docs = Lucene::Collection<int32_t>::newInstance(kBatch);
  auto freqs = Lucene::Collection<int32_t>::newInstance(kBatch);
  std::vector<std::pair<int32_t, int32_t>> counted, merged;
  std::vector<int32_t> postings_of_word;
  for (const auto& segment : segments) {
    counted.clear();
    Lucene::TermDocsPtr postings;  // reused between words
    for (const auto& word : words) {
      auto term = MakeTerm(f::kBookTitleWords, word);
      // A word missing from this segment is skipped before any postings are opened or moved.
      if (segment->docFreq(term) == 0) continue;
      if (!postings) postings = segment->termDocs();
      postings->seek(term);
      postings_of_word.clear();
      for (int32_t n; (n = postings->read(docs, freqs)) > 0;) {
        for (int32_t i = 0; i < n; ++i)
          if (!segment->isDeleted(docs[i])) postings_of_word.push_back(docs[i]);
      }
      merged.clear();
      merged.reserve(counted.size() + postings_of_word.size());
      auto a = counted.begin();
      // A linear merge of two sorted lists. Counts {(3,1), (8,1)} with postings {3, 5} become
      // {(3,2), (5,1), (8,1)}. Both inputs must be in ascending document order, and the result is
      // too, ready for the next word.
      for (const int32_t doc : postings_of_word) {
        while (a != counted.end() && a->first < doc) merged.push_back(*a++);
        if (a != counted.end() && a->first == doc) {
          merged.emplace_back(doc, a->second + 1);
          ++a;
        } else {
          merged.emplace_back(doc, 1);
        }
      }
      // Documents after the word's last posting keep the counts they had.
      merged.insert(merged.end(), a, counted.end());
      counted.swap(merged);
    }
    // No word occurred in this segment, so the sort-key arrays need not be loaded for it.
    if (!postings) continue;
    postings->close();
    auto distinct = cache->getLongs(segment, f::kBookTitleDistinctWords, parser);
    auto tree_orders = cache->getLongs(segment, f::kTreeOrderSortKey, parser);
    for (const auto& [doc, count] : counted)
      if (count == distinct[doc]) ranks.insert(tree_orders[doc] >> 24);
  }
  return ranks;
}

// A field that is absent gives nullopt, which stays distinct from a field stored as empty text.
std::optional<std::u16string> StoredText(const Lucene::DocumentPtr& doc, const wchar_t* name) {
  auto field = doc->getFieldable(name);
  if (!field) return std::nullopt;
  return FromWide(field->stringValue());
}

// Numbers are read through their stored text. Absent, empty and non-numeric values all come back
// as nullopt, so one bad field does not fail the whole search.
std::optional<std::int32_t> StoredInt(const Lucene::DocumentPtr& doc, const wchar_t* name) {
  auto text = StoredText(doc, name);
  if (!text || text->empty()) return std::nullopt;
  try {
    return static_cast<std::int32_t>(std::stoll(base::Utf16ToUtf8(*text)));
  } catch (...) {
    return std::nullopt;
  }
}

// Reading stored fields costs far more than the cached sort keys, so RunPass calls this only for
// the entries it has already chosen.
StoredTocDocument LoadStored(const Lucene::IndexReaderPtr& reader, std::int32_t n) {
  Lucene::DocumentPtr doc = reader->document(n);
  StoredTocDocument s;
  s.FullTocPath = StoredText(doc, f::kFullTocPath);
  s.BookId = StoredInt(doc, f::kBookId);
  s.LineIndex = StoredInt(doc, f::kLineIndex);
  s.TitleLength = StoredInt(doc, f::kTitleLength);
  s.CatalogPath = StoredText(doc, f::kCatalogPath);
  s.Authors = StoredText(doc, f::kAuthors);
  // A document can hold several category ancestors, so all values of the field are taken, not just
  // the first.
  for (const auto& v : doc->getValues(f::kCategoryAncestor)) s.CategoryAncestors.push_back(FromWide(v));
  return s;
}

// Matches are first collected as light sort-key entries and ordered. Stored documents are then
// loaded for the leading ones only, and turned into hits. Either bit vector may be null: `exact`
// is read to mark entries and `record` is filled with the matches.
std::vector<CatalogTocHit> RunPass(const Lucene::IndexSearcherPtr& searcher, const Lucene::IndexReaderPtr& reader,
                                   const TocPassQuery& query, VariantLookup& variants,
                                   const std::unordered_set<std::int64_t>& covered, bool fuzzy,
                                   const std::vector<std::uint64_t>* exact, std::vector<std::uint64_t>* record,
                                   const Lucene::BooleanQueryPtr& filter, const std::stop_token& cancel) {
  // The collector stores `covered` as a reference, so std::cref passes on the caller's set instead
  // of a copy that would not live long enough.
  auto collector = newLucene<SortKeyCollector>(exact, record, std::cref(covered), cancel);
  searcher->search(Scoped(BuildQuery(reader, query.Groups, fuzzy, &variants, &variants), filter), collector);
  std::vector<TocPassEntry> entries = collector->Ordered();
  if (entries.empty()) return {};
  // The cut comes after ordering, so what is dropped is the tail of the sorted list and not
  // whichever documents were collected last.
  const std::size_t taken = std::min<std::size_t>(entries.size(), SeforimDbCatalogIndex::kMaxEntriesPerPass);
  std::vector<CatalogTocHit> hits;
  hits.reserve(taken);
  for (std::size_t i = 0; i < taken; ++i) {
    // Each round may read from the index, so cancellation is checked for every document here.
    base::ThrowIfCancelled(cancel);
    hits.push_back(CatalogTocPass::MakeHit(LoadStored(reader, entries[i].Document), entries[i], query));
  }
  CatalogTocPass::Finish(hits, query);
  return hits;
}

std::vector<CatalogTocHit> SearchOnSearcher(const Lucene::IndexSearcherPtr& searcher,
                                            const Lucene::IndexReaderPtr& reader, VariantLookup& variants,
                                            std::vector<QueryToken> groups, const std::u16string& raw_query,
                                            const Lucene::BooleanQueryPtr& filter, const std::stop_token& cancel) {
  // The groups are moved into the prepared query, and from here on query.Groups is the one to
  // read.
  const TocPassQuery query = CatalogTocPass::Prepare(std::move(groups), raw_query, static_cast<bool>(filter), &variants);
  // Computed once, since both passes use the same words and therefore the same covered books.
  const auto covered = CoveredBookRanks(reader, query.WordSet);

  // The exact set: matches of the query without variants and fuzzy terms. When no word has a variant
  // that query is the first pass's own, so the first pass records the set instead of a search of its own.
  std::vector<std::uint64_t> exact((static_cast<std::size_t>(reader->maxDoc()) + 63) / 64, 0);
  bool any_variant = false;
  // Lookup caches its answers, so the variants found here are reused when the pass builds its
  // query.
  for (const auto& g : query.Groups)
    for (const auto& a : g.Alternatives)
      for (const auto& w : a) any_variant = any_variant || !variants.Lookup(w).empty();
  std::vector<CatalogTocHit> first;
  if (any_variant) {
    // A null variant lookup limits this query to the words as tokenized. The term lookup is still
    // passed, because it only leaves out terms that no document holds. The category filter is
    // applied as in the passes, so the bits stay within the scope.
    searcher->search(Scoped(BuildQuery(reader, query.Groups, false, nullptr, &variants), filter),
                     newLucene<DocIdSetCollector>(std::ref(exact), cancel));
    first = RunPass(searcher, reader, query, variants, covered, false, &exact, nullptr, filter, cancel);
  } else {
    first = RunPass(searcher, reader, query, variants, covered, false, nullptr, &exact, filter, cancel);
  }
  // Ten hits are enough to do without fuzzy matching, which has to walk all terms of two fields
  // for each word.
  if (first.size() >= 10) return first;
  // No word of three or more characters means WordClause would add no fuzzy terms, so a second
  // pass would repeat the first.
  const bool has_long_word = std::any_of(query.Groups.begin(), query.Groups.end(), [](const QueryToken& g) {
    return std::any_of(g.Alternatives.begin(), g.Alternatives.end(), [](const CatalogAlternative& a) {
      return std::any_of(a.begin(), a.end(), [](const std::u16string& w) { return w.size() > 2; });
    });
  });
  if (!has_long_word) return first;
  // Fuzzy terms that are the words themselves or their variants add no document: without any other
  // term the second pass would find exactly the first pass's hits again.
  if (!variants.AnyNewFuzzyTerm(query.Groups)) return first;
  // The fuzzy pass reads the set left by the first step, so documents that match without variants
  // or fuzzy terms are still marked exact among the wider results.
  std::vector<CatalogTocHit> second =
      RunPass(searcher, reader, query, variants, covered, true, &exact, nullptr, filter, cancel);
  return CatalogTocPass::Merge(std::move(first), std::move(second));
}

}  // namespace

// A closed reader or a missing file or directory is treated as the index having been replaced
// during the search, which is reported separately from damage.
bool IsSupersededFailure(const Lucene::LuceneException& e) {
  const auto type = e.getType();
  return type == Lucene::LuceneException::AlreadyClosed || type == Lucene::LuceneException::FileNotFound ||
         type == Lucene::LuceneException::NoSuchDirectory;
}

// Some read failures are recognizable only by their message and not by their type, so the text is
// searched as well, in lower case.
bool IsDamageFailure(const Lucene::LuceneException& e) {
  std::string lower = Utf8FromWide(e.getError());
  // The cast to unsigned char is required, because std::tolower is undefined for negative values
  // and UTF-8 bytes above 127 can be negative as char.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const auto type = e.getType();
  return type == Lucene::LuceneException::CorruptIndex || type == Lucene::LuceneException::FieldReader ||
         type == Lucene::LuceneException::Compression || lower.find("read past eof") != std::string::npos ||
         lower.find("wrong format") != std::string::npos || lower.find("no sub-file") != std::string::npos;
}

// Throws on every path, and callers end their catch blocks with it. The superseded test comes
// first, so a missing file is reported as superseded even if its message also contains one of the
// damage phrases.
void ThrowSearchFailure(const Lucene::LuceneException& e, const char* what) {
  if (IsSupersededFailure(e)) throw CatalogIndexSupersededException();
  if (IsDamageFailure(e)) throw CatalogIndexDamagedException(Utf8FromWide(e.getError()));
  throw std::runtime_error(std::string("catalog: ") + what + " failed: " + Utf8FromWide(e.getError()));
}

// One instance is shared by all searches. The language guarantees that concurrent first calls
// build it once.
boost::shared_ptr<Lucene::Similarity> UnnormalizedSimilarity() {
  static const boost::shared_ptr<Lucene::Similarity> similarity = newLucene<UnnormalizedSimilarityImpl>();
  return similarity;
}

// The limit is global to the library and 1,024 by default. Category scopes and fuzzy clauses add
// one clause per id or term and could exceed it, which makes Lucene throw. The new limit is
// 1,048,576.
void RaiseClauseLimit() {
  static std::once_flag once;
  std::call_once(once, [] { Lucene::BooleanQuery::setMaxClauseCount(1 << 20); });
}

// All cached answers describe this one reader, so a lookup must not be carried over to another.
VariantLookup::VariantLookup(Lucene::IndexReaderPtr reader) : reader_(std::move(reader)) {}
VariantLookup::~VariantLookup() = default;

// The first question about a word probes all three fields and stores the answers as bits. A word
// found in fields 0 and 2 is stored as 5, so asking for field 1 gives false without touching the
// index again.
bool VariantLookup::HasTerm(int word_field, const std::u16string& word) {
  auto it = term_fields_.find(word);
  if (it == term_fields_.end()) {
    std::uint8_t bits = 0;
    for (int i = 0; i < 3; ++i)
      if (reader_->docFreq(MakeTerm(f::kWordFields[i], word)) > 0) bits |= static_cast<std::uint8_t>(1u << i);
    it = term_fields_.emplace(word, bits).first;
  }
  return (it->second >> word_field & 1) != 0;
}

// The term scan behind this is expensive. What AnyNewFuzzyTerm collects is reused by FuzzyClause
// when the second pass builds its query. The returned reference points into the cache, so the
// lookup has to outlive it.
const std::vector<std::wstring>& VariantLookup::FuzzyTerms(int word_field, const std::u16string& word) {
  auto key = std::make_pair(word_field, word);
  auto it = fuzzy_.find(key);
  if (it == fuzzy_.end()) it = fuzzy_.emplace(key, FuzzyTermsOf(reader_, f::kWordFields[word_field], word)).first;
  return it->second;
}

// Looks for a fuzzy term that the first pass did not already search for, and stops at the first
// one. It has to check the same fields and the same minimum length as WordClause, or its answer
// would not describe the second pass.
bool VariantLookup::AnyNewFuzzyTerm(const std::vector<QueryToken>& groups) {
  for (const auto& g : groups)
    for (const auto& a : g.Alternatives)
      for (const auto& w : a) {
        if (w.size() < 3) continue;
        const auto& variants = Lookup(w);
        for (int field : {1, 2})
          for (const auto& t : FuzzyTerms(field, w)) {
            const std::u16string term = FromWide(t);
            if (term != w && std::find(variants.begin(), variants.end(), term) == variants.end()) return true;
          }
      }
  return false;
}

bool VariantLookup::IsIndexed(const std::u16string& word) {
  return HasTerm(0, word) || HasTerm(1, word) || HasTerm(2, word);
}

// Variants are the word with its leading he removed or added, if that form is indexed, and indexed
// words that differ only in an inner yod or vav. The word itself is not in the list, and no form
// appears twice.
const std::vector<std::u16string>& VariantLookup::Lookup(const std::u16string& word) {
  if (auto it = cache_.find(word); it != cache_.end()) return it->second;
  std::vector<std::u16string> list;
  auto add = [&](const std::u16string& v) {
    if (v != word && std::find(list.begin(), list.end(), v) == list.end()) list.push_back(v);
  };
  if (auto stripped = N::StripHePrefix(word); stripped && *stripped != word && IsIndexed(*stripped)) add(*stripped);
  if (const std::u16string with_he = u"ה" + word; with_he != word && IsIndexed(with_he)) add(with_he);

  const auto decomposition = N::DecomposeSkeleton(word);
  // Terms of this field hold a skeleton, the U+0001 separator and the full word. Ending the prefix
  // with the separator keeps out longer skeletons that merely begin the same way. For «שולחן» the
  // skeleton is «שלחן», so the words stored under «שלחן» are visited.
  const std::wstring prefix = ToWide(decomposition.Skeleton + u'\u0001');
  const Lucene::String field_name(f::kVariantSkeleton);
  Lucene::TermEnumPtr terms = reader_->terms(newLucene<Lucene::Term>(field_name, prefix));
  try {
    do {
      Lucene::TermPtr term = terms->term();
      if (!term || term->field() != field_name) break;
      const Lucene::String text = term->text();
      // Terms are sorted, so those sharing the prefix are adjacent and the first one without it
      // ends the scan.
      if (text.compare(0, prefix.size(), prefix) != 0) break;
      const std::u16string other = FromWide(std::wstring_view(text).substr(prefix.size()));
      // An equal skeleton is not enough: «כיתב» and «כתוב» share one, but their letters were
      // removed at different places, so they are not variants.
      if (other != word && N::AreSkeletonVariants(decomposition, N::DecomposeSkeleton(other))) add(other);
    } while (terms->next());
  } catch (...) {
    terms->close();
    throw;
  }
  terms->close();
  // An empty list is stored too, so a word without variants is not scanned for again.
  return cache_.emplace(word, std::move(list)).first->second;
}

// Every group is required, one alternative of a group suffices, and an alternative needs all its
// words. Unquoted «בק» becomes («בבא» and «קמא») or «בק». Words need not be adjacent or in the
// same field. Each group adds exactly one clause, in order, which the title search relies on to
// find the last group.
Lucene::BooleanQueryPtr BuildQuery(const Lucene::IndexReaderPtr& reader, const std::vector<QueryToken>& groups,
                                   bool fuzzy, VariantLookup* variants, VariantLookup* terms) {
  auto query = newLucene<Lucene::BooleanQuery>();
  for (const auto& group : groups) {
    // A lone word needs neither the alternative level nor the word level, so its clause is added
    // directly.
    if (group.Alternatives.size() == 1 && group.Alternatives[0].size() == 1) {
      query->add(WordClause(reader, group.Alternatives[0][0], fuzzy, variants, terms), Lucene::BooleanClause::MUST);
      continue;
    }
    auto any = newLucene<Lucene::BooleanQuery>();
    for (const auto& alternative : group.Alternatives) {
      auto all = newLucene<Lucene::BooleanQuery>();
      for (const auto& word : alternative)
        all->add(WordClause(reader, word, fuzzy, variants, terms), Lucene::BooleanClause::MUST);
      any->add(all, Lucene::BooleanClause::SHOULD);
    }
    query->add(any, Lucene::BooleanClause::MUST);
  }
  return query;
}

// A missing scope searches everywhere, while a scope without categories finds nothing. Text
// without tokens and an index that cannot be opened also give an empty list, but a failed search
// is thrown.
std::vector<CatalogTocHit> SeforimDbCatalogIndex::Search(const std::string& query_text,
                                                         const std::optional<std::vector<std::int32_t>>& scope,
                                                         const std::stop_token& cancel) {
  if (scope && scope->empty()) return {};
  const std::u16string raw = base::Utf8ToUtf16(query_text);
  std::vector<QueryToken> groups = N::TokenizeQuery(raw);
  if (groups.empty()) return {};
  CatalogReaderLease lease = TryAcquireSearcher(*state_);
  // The open is attempted only when no searcher is at hand, and the lease is requested again only
  // if it succeeded.
  if (!lease && TryOpenActive()) lease = TryAcquireSearcher(*state_);
  if (!lease) {
    ThrowIfOpenDamaged(*state_);
    return {};
  }
  try {
    // Declared after the lease and thus destroyed before it, so the lookup never outlasts the
    // reader it was built on.
    VariantLookup variants(lease.Reader());
    return SearchOnSearcher(lease.Searcher(), lease.Reader(), variants, std::move(groups), raw, CategoryFilter(scope),
                            cancel);
  } catch (const Lucene::LuceneException& e) {
    ThrowSearchFailure(e, "search");
  }
}

}  // namespace orv::catalog

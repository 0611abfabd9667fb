// The two path searches of the local files index: by typed words over lower-cased paths, add-in names and Torat
// Emet aliases, and under chosen folders with the folder ranking collector; and the wildcard queries both use.
#include <Lucene.h>  // first: the core typedefs the other headers assume
#include <LuceneObject.h>
#include <BooleanClause.h>
#include <BooleanQuery.h>
#include <Collector.h>
#include <ConstantScoreQuery.h>
#include <Document.h>
#include <FieldCache.h>
#include <Fieldable.h>
#include <Filter.h>
#include <IndexReader.h>
#include <IndexSearcher.h>
#include <LuceneException.h>
#include <OpenBitSet.h>
#include <PrefixQuery.h>
#include <SegmentTermEnum.h>
#include <Scorer.h>
#include <Term.h>
#include <TermDocs.h>
#include <TermEnum.h>
#include <TermQuery.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>

#include "base/utf.h"
#include "core/catalog/catalog_wide_text.h"
#include "core/catalog/seforim_db_catalog_ranking_keys.h"
#include "core/catalog/seforim_db_catalog_text_normalizer.h"
#include "core/localfiles/local_file_index.h"
#include "core/localfiles/local_file_index_state.h"
#include "core/localfiles/local_file_path_text.h"
#include "core/localfiles/local_file_wildcard.h"

namespace orv::localfiles {
using Lucene::String;  // named by the library's class macro
using Lucene::newLucene;
namespace f = local_file_fields;

// Terms hold sanitised text (no surrogates, no U+FFFE/U+FFFF), so each code point is written as it is.
std::string WideToUtf8(std::wstring_view text) {
  // Each wchar_t is taken as one whole code point, which needs a 32-bit wchar_t. Byte searches
  // elsewhere rely on this encoding agreeing with the term buffers.
  std::string out;
  out.reserve(text.size());
  for (const wchar_t w : text) {
    const auto c = static_cast<std::uint32_t>(w);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      // Example: U+05D0 gives 0xC0 | 0x17 = 0xD7 and 0x80 | 0x10 = 0x90, the two bytes D7 90.
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c <= 0x10FFFF) {
      // A value above 0x10FFFF meets none of the branches and is dropped without a replacement
      // character.
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

namespace {

using N = catalog::SeforimDbCatalogTextNormalizer;
using R = catalog::SeforimDbCatalogRankingKeys;

// Both the ceiling and the default of a folder search: SearchUnderFolders falls back to it when
// the requested count is outside 1 to 1000.
constexpr std::int32_t kFolderSearchLimit = 1000;
// One bit per word in a std::uint64_t mask, so raising this needs wider masks in
// FolderRankCollector as well.
constexpr std::size_t kMaxRankedWords = 64;

std::wstring Wide(std::string_view utf8) { return catalog::ToWideFromUtf8(utf8); }

// Trimmed, split at spaces and tabs, empty pieces dropped.
std::vector<std::string> QueryWords(std::string_view query) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < query.size()) {
    while (i < query.size() && (query[i] == ' ' || query[i] == '\t')) ++i;
    const std::size_t start = i;
    while (i < query.size() && query[i] != ' ' && query[i] != '\t') ++i;
    if (i > start) words.emplace_back(query.substr(start, i - start));
  }
  return words;
}

// The documents of one segment whose term of the field matches a wildcard pattern. "*text*" scans the segment's
// term buffer once; other patterns walk the terms that start with the pattern's literal prefix.
class WildcardFilter : public Lucene::Filter {
 public:
  // The state is held as a bare pointer, so it must outlive each query built on this filter.
  WildcardFilter(LocalFileIndexState* state, const wchar_t* field, const std::string& pattern)
      : state_(state), field_(field), pattern_(Wide(pattern)) {}
  LUCENE_CLASS(WildcardFilter);

  Lucene::DocIdSetPtr getDocIdSet(const Lucene::IndexReaderPtr& reader) override {
    auto bits = newLucene<Lucene::OpenBitSet>(reader->maxDoc());
    const bool deletions = reader->hasDeletions();
    // All three branches below report documents through this one check, so a deleted document
    // stays out of the set whichever way its term was found.
    const auto set = [&](std::int32_t doc) {
      if (!deletions || !reader->isDeleted(doc)) bits->fastSet(doc);
    };
    // A pattern without a live wildcard names a single term, so its postings are read directly. An
    // escaped star still counts as plain text: "a\*" is the exact term "a*".
    if (pattern_.Exact()) {
      Lucene::TermDocsPtr postings = reader->termDocs(newLucene<Lucene::Term>(field_, *pattern_.Exact()));
      while (postings->next()) set(postings->doc());
      postings->close();
    } else if (pattern_.Contains()) {
      ScanTermBuffer(reader, set);
    } else {
      WalkPrefixedTerms(reader, set);
    }
    return bits;
  }

 private:
  template <class Set>
  void ScanTermBuffer(const Lucene::IndexReaderPtr& reader, const Set& set) {
    const std::string needle = WideToUtf8(*pattern_.Contains());
    if (needle.find('\0') != std::string::npos) return;  // no term holds a NUL
    const std::shared_ptr<const SegmentTerms> terms = TermsOf(*state_, reader, field_.c_str());
    // starts holds one more entry than there are terms, the last being the end of the buffer: {0,
    // 4, 9} describes two terms. A field without terms may leave it empty, hence the test before
    // subtracting.
    const std::size_t term_count = terms->starts.empty() ? 0 : terms->starts.size() - 1;
    const auto docs_of = [&](std::size_t term) {
      for (std::uint32_t k = terms->doc_starts[term]; k < terms->doc_starts[term + 1]; ++k) set(terms->docs[k]);
    };
    // Every term holds the empty text, so all documents that have the field are added without
    // searching the buffer.
    if (needle.empty()) {
      for (std::size_t t = 0; t < term_count; ++t) docs_of(t);
      return;
    }
    const char* text = terms->text.data();
    const std::size_t length = terms->text.size();
    std::size_t at = 0;
    while (at < length) {
      const void* hit = ::memmem(text + at, length - at, needle.data(), needle.size());
      if (!hit) break;
      const auto offset = static_cast<std::uint32_t>(static_cast<const char*>(hit) - text);
      // The hit lies in the last term that starts at or before it. With starts {0, 4, 9} and a hit
      // at 5, upper_bound points to index 2, and one less gives term 1.
      const auto term = static_cast<std::size_t>(
          std::upper_bound(terms->starts.begin(), terms->starts.end(), offset) - terms->starts.begin() - 1);
      docs_of(term);
      // Going on at the next term adds a term's documents once even when it holds the needle
      // several times, and guarantees that the loop advances.
      at = terms->starts[term + 1];  // the next term
    }
  }

  template <class Set>
  void WalkPrefixedTerms(const Lucene::IndexReaderPtr& reader, const Set& set) {
    WalkTermsFrom(
        reader, field_, pattern_.LiteralPrefix(), [this](const String& text) { return pattern_.Matches(text); }, set);
  }

  LocalFileIndexState* state_;
  String field_;
  WildcardPattern pattern_;
};

// The documents of one segment under a folder whose lower-cased path below the folder holds every word, or that
// carry the word as an alias. The folder is matched exactly on "path": its documents are one range of that field's
// terms, found by two seeks of the segment's dictionary. Each word is one scan of the stretch of the "path_lower"
// term buffer that lies under the lower-cased folder, and one of the alias buffer. Nothing enumerates terms, which
// at a hundred thousand paths under a folder was most of a search's time.
class FolderWordsFilter : public Lucene::Filter {
 public:
  // The words must already be lower-cased, as they are compared byte for byte. lower_prefix_ is
  // computed from prefix_, which works because prefix_ is declared before it; members are
  // initialised in declaration order.
  FolderWordsFilter(LocalFileIndexState* state, std::string folder_prefix, std::vector<std::string> lower_words)
      : state_(state),
        prefix_(std::move(folder_prefix)),
        lower_prefix_(LowerInvariant(prefix_)),
        words_(std::move(lower_words)) {}
  LUCENE_CLASS(FolderWordsFilter);

  Lucene::DocIdSetPtr getDocIdSet(const Lucene::IndexReaderPtr& reader) override {
    // Starts as the live documents of the folder and then shrinks by one intersection per word, so
    // a file must satisfy all the words, each through its path or an alias.
    auto under = newLucene<Lucene::OpenBitSet>(reader->maxDoc());
    const bool deletions = reader->hasDeletions();
    const auto add = [&](const Lucene::OpenBitSetPtr& bits, std::int32_t doc) {
      if (!deletions || !reader->isDeleted(doc)) bits->fastSet(doc);
    };
    // A segment with nothing under the folder is finished here, before the lower-cased paths and
    // the aliases are asked for.
    if (!Folder(reader, [&](std::int32_t doc) { add(under, doc); })) return under;
    if (words_.empty()) return under;
    const std::shared_ptr<const SegmentTerms> lower = TermsOf(*state_, reader, f::kPathLower);
    const std::shared_ptr<const SegmentTerms> aliases = TermsOf(*state_, reader, f::kAliasTerms);
    // This range can also cover folders that differ from the chosen one in case alone. That does
    // no harm, because the intersection with the exactly matched folder removes their files.
    const auto [first, last] = PrefixRange(*lower, lower_prefix_);
    for (const auto& word : words_) {
      // Deletions are not tested for this set: it is used solely to narrow "under", from which
      // deleted documents are already absent. A word holding a NUL leaves it empty, and so empties
      // the result.
      auto found = newLucene<Lucene::OpenBitSet>(reader->maxDoc());
      if (word.find('\0') == std::string::npos) {  // no term holds a NUL
        // Skipping the prefix's bytes keeps the folder's own name from satisfying a word: under
        // "/docs/", the word "docs" must occur again further down the path. Aliases carry no
        // folder, so they are scanned from byte 0.
        Scan(*lower, first, last, lower_prefix_.size(), word, [&](std::int32_t doc) { found->fastSet(doc); });
        Scan(*aliases, 0, aliases->Count(), 0, word, [&](std::int32_t doc) { found->fastSet(doc); });
      }
      under->intersect(found);
      // Further intersections can only remove documents, so the remaining words need no scan.
      if (under->isEmpty()) break;
    }
    return under;
  }

 private:
  // The documents whose "path" begins with the folder's prefix; false when there are none.
  template <class Add>
  bool Folder(const Lucene::IndexReaderPtr& reader, const Add& add) {
    const std::shared_ptr<const SegmentTerms> paths = TermsOf(*state_, reader, f::kPath, false);
    std::wstring high = Wide(prefix_);
    const std::wstring low = high;
    if (high.empty()) return false;
    ++high.back();  // the prefix ends with "/": the first text past every path below it
    // For the prefix "/d/" the bounds are "/d/" and "/d0". "/d/a.pdf" lies between them, while
    // "/d-x/a.pdf" sorts before the lower one because "-" precedes "/".
    const auto from = Ordinal(reader, *paths, low), to = Ordinal(reader, *paths, high);
    if (from && to) {
      for (std::size_t t = *from; t < *to; ++t) {
        for (std::uint32_t k = paths->doc_starts[t]; k < paths->doc_starts[t + 1]; ++k) add(paths->docs[k]);
      }
      // Tells whether the range holds a term, not whether a document survived: the callback may
      // have turned away deleted documents, leaving the caller's set empty even on true.
      return *from < *to;
    }
    // A dictionary without ordinals: the terms of the range, walked.
    bool any = false;
    WalkTermsFrom(
        reader, String(f::kPath), low, [](const String&) { return true; },
        [&](std::int32_t doc) {
          add(doc);
          any = true;
        });
    return any;
  }

  // The index in `terms` of the first "path" term at or after the text, from the dictionary's ordinal.
  static std::optional<std::size_t> Ordinal(const Lucene::IndexReaderPtr& reader, const SegmentTerms& terms,
                                            const std::wstring& text) {
    // A negative first ordinal means the buffer cannot be matched to dictionary positions; the
    // empty result sends Folder to its term walk.
    if (terms.first_ordinal < 0) return std::nullopt;
    Lucene::TermEnumPtr e = reader->terms(newLucene<Lucene::Term>(f::kPath, text));
    // The position is available on a segment's own enumerator alone. With another kind of
    // enumerator the cast gives null and no ordinal is returned.
    const auto dictionary = boost::dynamic_pointer_cast<Lucene::SegmentTermEnum>(e);
    std::optional<std::size_t> at;
    if (dictionary) {
      const Lucene::TermPtr term = e->term();
      if (!term || term->field() != f::kPath) {
        // The seek ran past the last "path" term, into another field or off the end of the
        // dictionary, so the answer is the end of the buffer.
        at = terms.Count();
      } else if (dictionary->position >= terms.first_ordinal &&
                 dictionary->position - terms.first_ordinal <= static_cast<std::int64_t>(terms.Count())) {
        // Dictionary positions count the terms of all fields, so the field's first ordinal is
        // subtracted: position 503 with a first ordinal of 500 is term 3. A position outside the
        // buffer is refused by the test above.
        at = static_cast<std::size_t>(dictionary->position - terms.first_ordinal);
      }
    }
    e->close();
    return at;
  }

  // The terms of a text buffer that begin with the prefix: [first, last).
  static std::pair<std::size_t, std::size_t> PrefixRange(const SegmentTerms& terms, const std::string& prefix) {
    // Two binary searches, which require the terms to be in byte order. UTF-8 bytes compared as
    // unsigned values sort like the code points they encode.
    const std::size_t count = terms.Count();
    const auto term_at = [&](std::size_t i) {
      // The last byte of each term's stretch closes the term and is not part of its text, hence
      // the - 1.
      return std::string_view(terms.text).substr(terms.starts[i], terms.starts[i + 1] - terms.starts[i] - 1);
    };
    std::size_t lo = 0, hi = count;
    while (lo < hi) {  // the first term not before the prefix
      const std::size_t mid = lo + (hi - lo) / 2;
      if (term_at(mid) < prefix) lo = mid + 1; else hi = mid;
    }
    const std::size_t first = lo;
    // lo stays at the first candidate. From there on, the terms with the prefix form one unbroken
    // run, so the second search looks for its end.
    hi = count;
    while (lo < hi) {  // the first term that does not begin with it
      const std::size_t mid = lo + (hi - lo) / 2;
      if (term_at(mid).substr(0, prefix.size()) == prefix) lo = mid + 1; else hi = mid;
    }
    return {first, lo};
  }

  // The documents of the terms in [first, last) that hold the word at or after byte `skip` of the term.
  template <class Add>
  static void Scan(const SegmentTerms& terms, std::size_t first, std::size_t last, std::size_t skip,
                   const std::string& word, const Add& add) {
    // An empty word is held by every term of the range. An empty range must return here too,
    // because a field without terms may have no starts[last] to read.
    if (first >= last || word.empty()) {
      if (word.empty()) {
        for (std::size_t t = first; t < last; ++t) {
          for (std::uint32_t k = terms.doc_starts[t]; k < terms.doc_starts[t + 1]; ++k) add(terms.docs[k]);
        }
      }
      return;
    }
    const char* text = terms.text.data();
    // The end is where the term after the range starts, so hits beyond the range are never seen
    // and starts[t + 1] exists for each hit.
    const std::size_t end = terms.starts[last];
    std::size_t at = terms.starts[first] + skip;
    while (at < end) {
      const void* hit = ::memmem(text + at, end - at, word.data(), word.size());
      if (!hit) break;
      const auto offset = static_cast<std::uint32_t>(static_cast<const char*>(hit) - text);
      const auto t = static_cast<std::size_t>(
          std::upper_bound(terms.starts.begin(), terms.starts.end(), offset) - terms.starts.begin() - 1);
      // Reached when a search runs over from one term into the folder part of the next. With
      // "/docs/" (skip 6), the word "doc" and a first term "/docs/a.txt", the second term starts
      // at 12; searching from 6 hits at 13, which is below 18, so the search resumes at 18.
      if (offset < terms.starts[t] + skip) {
        at = terms.starts[t] + skip;  // inside the folder's own part of the path: looked for after it
        continue;
      }
      for (std::uint32_t k = terms.doc_starts[t]; k < terms.doc_starts[t + 1]; ++k) add(terms.docs[k]);
      at = terms.starts[t + 1] + skip;  // the next term
    }
  }

  LocalFileIndexState* state_;
  std::string prefix_;
  std::string lower_prefix_;
  std::vector<std::string> words_;
};

// Every hit with its score, in document order.
class ScoredHitsCollector : public Lucene::Collector {
 public:
  LUCENE_CLASS(ScoredHitsCollector);
  struct Hit {
    std::int32_t doc;
    double score;
  };
  // The scorer changes with the segment and the query part being run; collect asks the one set
  // last.
  void setScorer(const Lucene::ScorerPtr& scorer) override { scorer_ = scorer; }
  void setNextReader(const Lucene::IndexReaderPtr&, int32_t doc_base) override { base_ = doc_base; }
  // Refusing out-of-order delivery is what makes the hits rise by document number, which Search
  // relies on to keep equal scores in document order.
  bool acceptsDocsOutOfOrder() override { return false; }
  // The document number arrives relative to its segment, and base_ makes it index-wide. The score
  // has to be taken now, while the scorer stands on this document.
  void collect(int32_t doc) override { hits.push_back({base_ + doc, scorer_->score()}); }

  std::vector<Hit> hits;

 private:
  Lucene::ScorerPtr scorer_;
  std::int32_t base_ = 0;
};

// An absent field gives nothing, as distinct from a field stored with empty text.
std::optional<std::string> StoredText(const Lucene::DocumentPtr& doc, const wchar_t* name) {
  auto field = doc->getFieldable(name);
  if (!field) return std::nullopt;
  return WideToUtf8(field->stringValue());
}

PathEntry EntryOf(const Lucene::DocumentPtr& doc) {
  PathEntry e;
  e.Path = StoredText(doc, f::kPath).value_or("");
  e.Date = StoredText(doc, f::kDate).value_or("0");
  if (e.Date.empty()) e.Date = "0";
  // A stored display name wins even when it is empty; the searchable name is the fallback for
  // documents without that field.
  auto display = StoredText(doc, f::kAddinNameDisplay);
  e.AddinName = display ? *display : StoredText(doc, f::kAddinName).value_or("");
  return e;
}

// Ranks files under chosen folders without reading stored fields: per segment, bit sets of the documents holding
// each of the first 64 query words as name and as folder words, the name shape and path keys from the field
// cache, and the path-key ordinal ranges of the chosen folders. Smaller keys rank first.
class FolderRankCollector : public Lucene::Collector {
 public:
  struct Segment {
    Lucene::IndexReaderPtr reader;
    std::int32_t base = 0;
    std::size_t first_key = 0;  // where the segment's documents start in keys_
    Lucene::StringIndexPtr path_keys;  // null when the segment has none
    Lucene::Collection<int64_t> shapes;
  };
  struct RankedHit {
    std::size_t segment;
    std::int32_t doc;  // in the segment
  };

  // The prefixes must keep the order in which the folders were chosen, since a folder's position
  // becomes part of the rank.
  FolderRankCollector(const std::vector<N::QueryToken>& groups, std::vector<std::string> prefixes)
      : prefixes_(std::move(prefixes)) {
    // The words of the query's groups are numbered first, so they get the lowest bits. A word that
    // occurs in several groups keeps one number, because WordIndex returns the existing one.
    for (const auto& group : groups) {
      std::vector<std::vector<std::size_t>> alternatives;
      for (const auto& alternative : group.Alternatives) {
        std::vector<std::size_t> indices;
        for (const auto& word : alternative) indices.push_back(WordIndex(word));
        alternatives.push_back(std::move(indices));
      }
      slots_.push_back(std::move(alternatives));
    }
    for (const auto& word : R::QueryWordSet(groups, nullptr)) {
      const std::size_t i = WordIndex(word);
      if (i < kMaxRankedWords) word_set_mask_ |= std::uint64_t{1} << i;
    }
    for (const auto& [word, count] : R::QueryWordCounts(groups)) {
      const std::size_t i = WordIndex(word);
      if (i < kMaxRankedWords) word_count_mask_ |= std::uint64_t{1} << i;
      // The total also includes words past the first 64, which have no bit in the mask, so the
      // comparison with a name's length uses the full query.
      query_token_total_ += count;
    }
    for (const auto& prefix : prefixes_) {
      // The path keys are compared in this case form: "/Docs/" becomes the range from "/DOCS/" up
      // to "/DOCS0". Folders differing in case alone therefore share a range here, though the
      // query itself matches them exactly.
      std::wstring low = Wide(UpperInvariant(LowerInvariant(prefix)));
      std::wstring high = low;
      if (!high.empty()) ++high.back();  // a prefix ends with "/", so high ends with "0"
      prefix_keys_.emplace_back(std::move(low), std::move(high));
    }
  }
  LUCENE_CLASS(FolderRankCollector);

  void setScorer(const Lucene::ScorerPtr&) override {}
  // Order of arrival does not matter, as Top sorts the hits by key afterwards.
  bool acceptsDocsOutOfOrder() override { return true; }

  void setNextReader(const Lucene::IndexReaderPtr& reader, int32_t doc_base) override {
    Segment segment;
    segment.reader = reader;
    segment.base = doc_base;
    segment.first_key = keys_.size();
    // The bit sets are indexed by document number within the segment, so those of the previous
    // segment must go before collect is called for this one.
    name_bits_.clear();
    folder_bits_.clear();
    const std::size_t ranked = std::min(words_.size(), kMaxRankedWords);
    for (std::size_t i = 0; i < ranked; ++i) {
      name_bits_.push_back(TermBits(reader, f::kNameWords, words_[i]));
      folder_bits_.push_back(TermBits(reader, f::kFolderWords, words_[i]));
    }
    auto cache = Lucene::FieldCache::DEFAULT();
    segment.shapes = cache->getLongs(reader, f::kNameShape, Lucene::FieldCache::DEFAULT_LONG_PARSER());
    auto keys = cache->getStringIndex(reader, f::kPathSort);
    ranges_.clear();
    // Entry 0 of the lookup stands for "no value", so a size of 1 means that no document of the
    // segment has a path key.
    if (keys && keys->lookup.size() > 1) {
      segment.path_keys = keys;
      // Turning the folder bounds into ordinals once per segment lets collect test a folder with
      // two integer comparisons instead of comparing texts.
      for (const auto& [low, high] : prefix_keys_) ranges_.emplace_back(PositionOf(*keys, low), PositionOf(*keys, high));
    }
    segments_.push_back(std::move(segment));
  }

  void collect(int32_t doc) override {
    const Segment& segment = segments_.back();
    std::uint64_t name_mask = 0, folder_mask = 0;
    for (std::size_t i = 0; i < name_bits_.size(); ++i) {
      if (Test(name_bits_[i], doc)) name_mask |= std::uint64_t{1} << i;
      if (Test(folder_bits_[i], doc)) folder_mask |= std::uint64_t{1} << i;
    }
    // 0 when the name alone satisfies all slots, 1 when the folder words are needed as well, 3
    // otherwise, for example when the query matched inside a longer word.
    const std::uint64_t coverage = EveryToken(name_mask) ? 0 : EveryToken(name_mask | folder_mask) ? 1 : 3;
    const std::int64_t shape = name_mask != 0 && segment.shapes ? segment.shapes[doc] : 0;
    // The low 16 bits count the name's tokens and the next 16 its distinct ones: 0x00030004 means
    // four tokens, three of them distinct.
    const std::int64_t tokens = shape & 0xFFFF;
    const std::int64_t distinct = (shape >> 16) & 0xFFFF;
    const int found = std::popcount(name_mask & word_set_mask_);
    // True when the name has no word outside the query. The query may have more: the name "x y" is
    // exact for the query "x y z", with 2 found of 2 distinct.
    const bool exact = distinct > 0 && found == distinct;
    std::int64_t ordinal = -1;
    if (segment.path_keys) ordinal = segment.path_keys->order[doc];
    std::uint64_t folder = 255;
    for (std::size_t j = 0; j < ranges_.size() && ordinal >= 0; ++j) {
      if (ranges_[j].first <= ordinal && ordinal < ranges_[j].second) {
        // The first chosen folder that contains the path decides. Folders from position 255 on
        // share the value 255 with files that fall in no range.
        folder = std::min<std::uint64_t>(j, 255);
        break;
      }
    }
    // Layout from the top: coverage in bits 61-62, not exact in 60, missing exact words in 54-59,
    // length difference in 46-53, missing words in 40-45, folder in 32-39, path ordinal in 0-31.
    // Each value is capped to its width; an overflow would corrupt the more important field above
    // it.
    std::uint64_t key = coverage << 61;
    if (!exact) {
      // Bits 46-59 stay zero for such a name, so names with extra words are ordered among
      // themselves by the matched words, the folder and the path.
      key |= std::uint64_t{1} << 60;
    } else {
      // Counts are subtracted from 63 because smaller keys win: two words found give 61 and rank
      // ahead of one word, which gives 62.
      key |= static_cast<std::uint64_t>(63 - std::min(found, 63)) << 54;
      key |= static_cast<std::uint64_t>(std::min<std::int64_t>(std::llabs(tokens - query_token_total_), 255)) << 46;
    }
    key |= static_cast<std::uint64_t>(63 - std::min(std::popcount(name_mask & word_count_mask_), 63)) << 40;
    key |= folder << 32;
    // The field cache's ordinals count from 1 (0 is "no value"): already the ordinal plus one.
    if (ordinal > 0) key |= static_cast<std::uint64_t>(ordinal) & 0xFFFFFFFFu;
    // keys_ and hits_ run in parallel; an entry added to one must be added to the other.
    keys_.push_back(key);
    hits_.push_back(doc);
  }

  std::size_t Count() const { return keys_.size(); }
  const std::vector<Segment>& Segments() const { return segments_; }

  // The hits in rank order: each segment sorted by key, then merged by the keys' upper halves, ties broken by
  // the path keys, then by the earlier segment.
  std::vector<RankedHit> Top(std::size_t limit) {
    std::vector<std::size_t> ends;
    for (std::size_t s = 0; s < segments_.size(); ++s) {
      const std::size_t begin = segments_[s].first_key;
      const std::size_t end = s + 1 < segments_.size() ? segments_[s + 1].first_key : keys_.size();
      ends.push_back(end);
      std::vector<std::size_t> order(end - begin);
      for (std::size_t i = 0; i < order.size(); ++i) order[i] = begin + i;
      // The whole key is compared here, path ordinal included, since ordinals within one segment
      // follow path order.
      std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys_[a] < keys_[b]; });
      std::vector<std::uint64_t> keys;
      std::vector<std::int32_t> hits;
      for (const std::size_t i : order) {
        keys.push_back(keys_[i]);
        hits.push_back(hits_[i]);
      }
      std::copy(keys.begin(), keys.end(), keys_.begin() + static_cast<std::ptrdiff_t>(begin));
      std::copy(hits.begin(), hits.end(), hits_.begin() + static_cast<std::ptrdiff_t>(begin));
    }
    std::vector<std::size_t> cursor;
    std::size_t taking_part = 0;
    for (std::size_t s = 0; s < segments_.size(); ++s) {
      cursor.push_back(segments_[s].first_key);
      if (cursor[s] < ends[s]) ++taking_part;
    }
    std::vector<RankedHit> top;
    while (top.size() < limit) {
      std::optional<std::size_t> best;
      for (std::size_t s = 0; s < segments_.size(); ++s) {
        if (cursor[s] >= ends[s]) continue;
        if (!best) {
          best = s;
          continue;
        }
        // The lower half is left out because ordinals are positions in each segment's own list: 7
        // in one segment may be a later path than 900 in another. Equal upper halves are settled
        // by reading the path texts.
        const std::uint64_t a = keys_[cursor[s]] >> 32, b = keys_[cursor[*best]] >> 32;
        if (a < b || (a == b && taking_part > 1 && ReadHeadPath(s, cursor[s]) < ReadHeadPath(*best, cursor[*best])))
          best = s;
      }
      if (!best) break;
      top.push_back({*best, hits_[cursor[*best]]});
      ++cursor[*best];
    }
    return top;
  }

 private:
  // Adds the word when it is new. It is called from the constructor alone, so the numbering is
  // fixed before the first segment is read.
  std::size_t WordIndex(const std::u16string& word) {
    for (std::size_t i = 0; i < words_.size(); ++i) {
      if (words_[i] == word) return i;
    }
    words_.push_back(word);
    return words_.size() - 1;
  }

  static std::vector<std::uint64_t> TermBits(const Lucene::IndexReaderPtr& reader, const wchar_t* field,
                                             const std::u16string& word) {
    auto term = newLucene<Lucene::Term>(field, catalog::ToWide(word));
    // An empty vector stands for a word the segment lacks; Test answers false for it, and no
    // memory is spent on zeros.
    if (reader->docFreq(term) == 0) return {};
    // Rounded up to whole 64-bit blocks: 130 documents need (130 + 63) / 64 = 3.
    std::vector<std::uint64_t> bits((static_cast<std::size_t>(reader->maxDoc()) + 63) / 64, 0);
    Lucene::TermDocsPtr postings = reader->termDocs(term);
    while (postings->next()) {
      const auto doc = static_cast<std::size_t>(postings->doc());
      bits[doc / 64] |= std::uint64_t{1} << (doc % 64);
    }
    postings->close();
    return bits;
  }

  static bool Test(const std::vector<std::uint64_t>& bits, std::int32_t doc) {
    const auto n = static_cast<std::size_t>(doc);
    return n / 64 < bits.size() && (bits[n / 64] >> (n % 64) & 1) != 0;
  }

  // An alternative of a slot matches when all its words are in the mask (a word past the first 64 never is).
  bool EveryToken(std::uint64_t mask) const {
    // Without slots there is nothing to cover, and false puts the file in the weakest coverage
    // class rather than the best.
    if (slots_.empty()) return false;
    for (const auto& alternatives : slots_) {
      bool satisfied = false;
      for (const auto& indices : alternatives) {
        bool all = true;
        for (const std::size_t i : indices) {
          if (i >= kMaxRankedWords || (mask >> i & 1) == 0) {
            all = false;
            break;
          }
        }
        if (all) {
          satisfied = true;
          break;
        }
      }
      if (!satisfied) return false;
    }
    return true;
  }

  static std::int64_t PositionOf(Lucene::StringIndex& keys, const std::wstring& key) {
    // A missing key comes back as -(insertion point) - 1, so -5 means position 4. The upper bounds
    // are rarely real paths, which makes this the usual case for them.
    const int32_t r = keys.binarySearchLookup(key);
    return r >= 0 ? r : -r - 1;
  }

  String ReadHeadPath(std::size_t segment, std::size_t at) const {
    const auto ordinal = static_cast<std::int32_t>(keys_[at] & 0xFFFFFFFFu);
    // A file without a path key yields empty text, which sorts first, in agreement with its
    // ordinal 0 inside a segment.
    if (ordinal == 0 || !segments_[segment].path_keys) return String();
    return segments_[segment].path_keys->lookup[ordinal];
  }

  std::vector<std::string> prefixes_;
  std::vector<std::pair<std::wstring, std::wstring>> prefix_keys_;
  // A word's index here is its bit number in all masks and its place in name_bits_ and
  // folder_bits_.
  std::vector<std::u16string> words_;
  // Slot, then alternative, then word indices: every slot must be met, by any one of its
  // alternatives, with all of that alternative's words.
  std::vector<std::vector<std::vector<std::size_t>>> slots_;
  std::uint64_t word_set_mask_ = 0;
  std::uint64_t word_count_mask_ = 0;
  std::int64_t query_token_total_ = 0;
  std::vector<Segment> segments_;
  // These and ranges_ describe the current segment alone and are rebuilt by setNextReader.
  std::vector<std::vector<std::uint64_t>> name_bits_, folder_bits_;
  std::vector<std::pair<std::int64_t, std::int64_t>> ranges_;
  std::vector<std::uint64_t> keys_;
  std::vector<std::int32_t> hits_;
};

// Each word below one of the folders: in the lower-cased path after the folder (the folder itself matched
// exactly), or as an alias of a file under it.
Lucene::QueryPtr FolderScopedQuery(LocalFileIndexState& s, const std::vector<std::string>& words,
                                   const std::vector<std::string>& folders) {
  // The folders are alternatives, but each one tests all the words itself, so a file has to
  // satisfy the whole query under a single folder.
  std::vector<std::string> lower_words;
  for (const auto& word : words) lower_words.push_back(LowerInvariant(word));
  auto any_folder = newLucene<Lucene::BooleanQuery>();
  for (const auto& folder : folders) {
    any_folder->add(newLucene<Lucene::ConstantScoreQuery>(
                        newLucene<FolderWordsFilter>(&s, LocalFileIndex::FolderPrefix(folder), lower_words)),
                    Lucene::BooleanClause::SHOULD);
  }
  return any_folder;
}

std::string TrimTrailingSlashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

Lucene::QueryPtr TermQueryOf(const wchar_t* field, const std::string& text) {
  return newLucene<Lucene::TermQuery>(newLucene<Lucene::Term>(field, Wide(text)));
}

Lucene::QueryPtr PrefixQueryOf(const wchar_t* field, const std::string& text) {
  return newLucene<Lucene::PrefixQuery>(newLucene<Lucene::Term>(field, Wide(text)));
}

std::vector<std::string> PathsMatching(const ReaderLease& lease, const Lucene::QueryPtr& query) {
  auto collector = newLucene<ScoredHitsCollector>();
  lease.Searcher()->search(query, collector);
  std::vector<std::string> paths;
  paths.reserve(collector->hits.size());
  // Loads a stored document per hit, in document order; documents without a stored path are passed
  // over, so the result can be shorter than the hit list.
  for (const auto& hit : collector->hits) {
    auto path = StoredText(lease.Searcher()->doc(hit.doc), f::kPath);
    if (path) paths.push_back(std::move(*path));
  }
  return paths;
}

Lucene::QueryPtr WildcardQueryOf(LocalFileIndexState& s, const wchar_t* field, const std::string& pattern) {
  // The constant score gives each match equal weight however often or rarely its term occurs.
  return newLucene<Lucene::ConstantScoreQuery>(newLucene<WildcardFilter>(&s, field, pattern));
}

std::vector<PathEntry> LocalFileIndex::Search(std::string_view query, const std::optional<std::string>& volume_key,
                                              const std::vector<std::string>* folders, std::int32_t max,
                                              std::int32_t& total) {
  // Set before anything else, so the early returns report no hits.
  total = 0;
  // A list that is present but empty also goes this way and finds nothing; a null pointer is what
  // means "search everywhere".
  if (folders) return SearchUnderFolders(query, volume_key, *folders, nullptr, max, total);
  const std::vector<std::string> words = QueryWords(query);
  if (words.empty()) return {};
  LocalFileIndexState& s = *state_;
  try {
    auto main = newLucene<Lucene::BooleanQuery>();
    for (const auto& word : words) {
      // Escaping makes typed wildcards literal: "A*b" becomes "*a\*b*", which still has the plain
      // "contains" form and takes the fast buffer scan.
      const std::string pattern = "*" + EscapeWildcard(LowerInvariant(word)) + "*";
      auto any_field = newLucene<Lucene::BooleanQuery>();
      any_field->add(WildcardQueryOf(s, f::kPathLower, pattern), Lucene::BooleanClause::SHOULD);
      any_field->add(WildcardQueryOf(s, f::kAddinName, pattern), Lucene::BooleanClause::SHOULD);
      any_field->add(WildcardQueryOf(s, f::kAliasTerms, pattern), Lucene::BooleanClause::SHOULD);
      // Each word is required but free to match in any of the three fields, so one word may come
      // from the path and another from an alias.
      main->add(any_field, Lucene::BooleanClause::MUST);
    }
    if (volume_key) main->add(TermQueryOf(f::kVolume, *volume_key), Lucene::BooleanClause::MUST);
    // The same lease serves the search and the loading of documents, because document numbers have
    // meaning only within the reader that produced them.
    ReaderLease lease = AcquireReader(s);
    auto collector = newLucene<ScoredHitsCollector>();
    lease.Searcher()->search(main, collector);
    auto& hits = collector->hits;
    total = static_cast<std::int32_t>(std::min<std::size_t>(hits.size(), INT32_MAX));
    // With constant scores per clause, a file whose words match in more of the fields comes first.
    // The stable sort leaves equal scores in document order.
    std::stable_sort(hits.begin(), hits.end(), [](const auto& a, const auto& b) { return a.score > b.score; });
    const std::size_t take =
        max <= 0 || max == INT32_MAX ? hits.size() : std::min(hits.size(), static_cast<std::size_t>(max));
    std::vector<PathEntry> entries;
    entries.reserve(take);
    for (std::size_t i = 0; i < take; ++i) entries.push_back(EntryOf(lease.Searcher()->doc(hits[i].doc)));
    return entries;
  } catch (const Lucene::LuceneException& e) {
    throw base::IoError("LocalFileIndex: search failed: " + catalog::Utf8FromWide(e.getError()));
  }
}

std::vector<PathEntry> LocalFileIndex::SearchUnderFolders(std::string_view query,
                                                          const std::optional<std::string>& volume_key,
                                                          const std::vector<std::string>& folders,
                                                          const std::vector<std::string>* excluded, std::int32_t max,
                                                          std::int32_t& total) {
  total = 0;
  const std::vector<std::string> words = QueryWords(query);
  if (words.empty() || folders.empty()) return {};
  LocalFileIndexState& s = *state_;
  try {
    auto main = newLucene<Lucene::BooleanQuery>();
    main->add(FolderScopedQuery(s, words, folders), Lucene::BooleanClause::MUST);
    if (volume_key) main->add(TermQueryOf(f::kVolume, *volume_key), Lucene::BooleanClause::MUST);
    if (excluded) {
      for (const auto& folder : *excluded) {
        const std::string x = TrimTrailingSlashes(folder);
        // "/" trims down to nothing and is ignored; as a prefix it would exclude every absolute
        // path.
        if (x.empty()) continue;
        main->add(TermQueryOf(f::kPath, x), Lucene::BooleanClause::MUST_NOT);
        // The added slash keeps siblings: excluding "/a/b" removes "/a/b/c.pdf" but not
        // "/a/bc.pdf". The exact term before it covers an exclusion that names a file.
        main->add(PrefixQueryOf(f::kPath, x + "/"), Lucene::BooleanClause::MUST_NOT);
      }
    }
    std::vector<std::string> prefixes;
    for (const auto& folder : folders) prefixes.push_back(FolderPrefix(folder));
    const std::int32_t limit = max >= 1 && max <= kFolderSearchLimit ? max : kFolderSearchLimit;

    ReaderLease lease = AcquireReader(s);
    auto collector =
        newLucene<FolderRankCollector>(N::TokenizeQuery(base::Utf8ToUtf16(query)), std::move(prefixes));
    lease.Searcher()->search(main, collector);
    // Counts all matches, so it may exceed the number of entries returned.
    total = static_cast<std::int32_t>(std::min<std::size_t>(collector->Count(), INT32_MAX));
    std::vector<PathEntry> entries;
    auto cache = Lucene::FieldCache::DEFAULT();
    for (const auto& hit : collector->Top(static_cast<std::size_t>(limit))) {
      const auto& segment = collector->Segments()[hit.segment];
      const std::int64_t shape = segment.shapes ? segment.shapes[hit.doc] : 0;
      // Entries are built from the field cache where the shape permits it, which avoids reading a
      // stored document per hit. Documents with the flag set, or without a path key, are loaded at
      // the end of the loop.
      if (segment.path_keys && (shape & LocalFileDocument::kPathKeyFlag) == 0) {
        const std::int32_t ordinal = segment.path_keys->order[hit.doc];
        if (ordinal > 0) {
          auto dates = cache->getLongs(segment.reader, f::kDateValue, Lucene::FieldCache::DEFAULT_LONG_PARSER());
          PathEntry e;
          // The key is in upper case, so the path is returned lower-cased, and this route sets no
          // add-in name.
          e.Path = LowerInvariant(WideToUtf8(segment.path_keys->lookup[ordinal]));
          // A document without a date value reads as 0 from the cache, which gives the same "0" as
          // EntryOf.
          e.Date = std::to_string(dates[hit.doc]);
          entries.push_back(std::move(e));
          continue;
        }
      }
      // hit.doc is a number within the segment, so it must go to that segment's reader and not to
      // the index-wide searcher.
      entries.push_back(EntryOf(segment.reader->document(hit.doc)));
    }
    return entries;
  } catch (const Lucene::LuceneException& e) {
    throw base::IoError("LocalFileIndex: folder search failed: " + catalog::Utf8FromWide(e.getError()));
  }
}

}  // namespace orv::localfiles

/*
 * Turns the stored fields of collected index documents into ranked hits for one query. Prepare
 * derives the query data once, and MakeHit measures each document against it, filling the keys
 * that Finish needs to sort and prune the whole list. Finish therefore has to run on complete hits
 * with the same query, since it compares hits of one book with each other. Order works on entries
 * before any stored field is needed, and Merge joins two hit lists without sorting them again.
 */
#include "core/catalog/catalog_toc_pass.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <stdexcept>
#include <tuple>
#include <unordered_set>

#include "base/utf.h"

namespace orv::catalog {
namespace {

using N = SeforimDbCatalogTextNormalizer;
using R = SeforimDbCatalogRankingKeys;

constexpr std::u16string_view kSeparator = u" / ";

// Accepts a whole decimal number that fits 32 bits, with an optional leading minus. Empty text, a
// plus sign, spaces, trailing characters and overflow all throw, because from_chars must succeed
// and also consume the entire string.
std::int32_t ParseCategoryId(const std::u16string& text) {
  std::string ascii;
  for (char16_t c : text) {
    if (c > 0x7F) throw std::runtime_error("catalog: a stored category id is not a decimal integer");
    ascii.push_back(static_cast<char>(c));
  }
  std::int32_t value = 0;
  auto [end, ec] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
  if (ascii.empty() || ec != std::errc() || end != ascii.data() + ascii.size())
    throw std::runtime_error("catalog: a stored category id is not a decimal integer: " + ascii);
  return value;
}

bool SharesKey(const std::optional<std::u16string>& text, const std::set<std::u16string>& keys) {
  if (!text) return false;
  auto own = N::GetQuotedAbbreviationKeys(*text);
  if (!own) return false;
  return std::any_of(own->begin(), own->end(), [&](const std::u16string& k) { return keys.count(k) > 0; });
}

}  // namespace

TocPassQuery CatalogTocPass::Prepare(std::vector<SeforimDbCatalogTextNormalizer::QueryToken> groups,
                                     std::u16string_view raw_query, bool with_categories,
                                     CatalogVariantSource* variants) {
  TocPassQuery q;
  // The parameter is empty after this move, so everything below is derived from q.Groups.
  q.Groups = std::move(groups);
  // The pointer is borrowed: the source must outlive the query, as MakeHit consults it again for
  // each hit.
  q.Variants = variants;
  q.WordSet = R::QueryWordSet(q.Groups, variants);
  q.WordCounts = R::QueryWordCounts(q.Groups);
  // Repeated words count each time: counts of 2 and 1 give a length of 3.
  for (const auto& [word, count] : q.WordCounts) q.QueryLength += count;
  q.RepresentativeWords = R::RepresentativeWords(q.Groups);
  q.QuotedKeys = N::GetQuotedAbbreviationKeys(raw_query);
  q.WithCategories = with_categories;
  return q;
}

void CatalogTocPass::Order(std::vector<TocPassEntry>& entries) {
  std::sort(entries.begin(), entries.end(), [](const TocPassEntry& a, const TocPassEntry& b) {
    // The flags are negated because false sorts before true. Entries equal in all four keys come
    // out in no fixed order, as std::sort is not stable.
    return std::make_tuple(!a.Exact, !a.BookCovered, a.Level, a.TreeOrder) <
           std::make_tuple(!b.Exact, !b.BookCovered, b.Level, b.TreeOrder);
  });
}

std::u16string CatalogTocPass::PathWithoutTitle(const StoredTocDocument& doc, const std::u16string& full, int level) {
  if (level == 0) return u"";
  // The stored length counts UTF-16 units and wins over searching for the separator, since a title
  // may itself contain " / ". With "A / B / C" and length 5 the result is "C"; without a stored
  // length the first separator is taken and the result is "B / C".
  std::ptrdiff_t title_end = doc.TitleLength ? *doc.TitleLength : -1;
  if (!doc.TitleLength) {
    auto pos = full.find(kSeparator);
    title_end = pos == std::u16string::npos ? -1 : static_cast<std::ptrdiff_t>(pos);
  }
  // An unusable boundary yields the whole path rather than an empty one or an out-of-range substr.
  if (title_end < 0 || title_end > static_cast<std::ptrdiff_t>(full.size())) return full;
  std::u16string_view rest = std::u16string_view(full).substr(static_cast<std::size_t>(title_end));
  if (rest.substr(0, kSeparator.size()) == kSeparator) rest.remove_prefix(kSeparator.size());
  return std::u16string(rest);
}

std::u16string CatalogTocPass::TitleOf(const StoredTocDocument& doc, const std::u16string& full, int level) {
  if (level == 0) return full;
  std::ptrdiff_t length = doc.TitleLength ? *doc.TitleLength : -1;
  if (!doc.TitleLength) {
    auto pos = full.find(kSeparator);
    length = pos == std::u16string::npos ? -1 : static_cast<std::ptrdiff_t>(pos);
  }
  // Unlike in PathWithoutTitle, a length of zero also falls back to the full path, so a non-empty
  // path never yields an empty title.
  if (length <= 0 || length > static_cast<std::ptrdiff_t>(full.size())) return full;
  return full.substr(0, static_cast<std::size_t>(length));
}

CatalogTocHit CatalogTocPass::MakeHit(const StoredTocDocument& doc, const TocPassEntry& entry,
                                      const TocPassQuery& query) {
  CatalogTocHit hit;
  const std::u16string full = doc.FullTocPath.value_or(u"");
  hit.FullTocPath = base::Utf16ToUtf8(full);
  hit.PathTokens = N::Tokenize(full);
  hit.BookId = doc.BookId.value_or(0);
  hit.LineIndex = doc.LineIndex.value_or(-1);
  hit.Level = entry.Level;
  hit.TreeOrder = entry.TreeOrder;
  hit.TocStructureId = entry.Structure;
  hit.ExactMatch = entry.Exact;
  hit.TocPath = base::Utf16ToUtf8(PathWithoutTitle(doc, full, entry.Level));

  const std::vector<std::u16string> title_tokens =
      entry.Level == 0 ? hit.PathTokens : N::Tokenize(TitleOf(doc, full, entry.Level));
  // For a book title the last segment is the title itself, because TocPath is empty at level 0.
  const std::vector<std::u16string> last_tokens =
      entry.Level == 0 ? title_tokens : N::Tokenize(R::LastSegment(std::u16string_view(base::Utf8ToUtf16(hit.TocPath))));

  // Quoted keys are compared for book documents only; entries below a title keep the flag false.
  if (entry.Level == 0 && query.QuotedKeys && !query.QuotedKeys->empty()) {
    hit.CarriesQuotedKey = SharesKey(doc.FullTocPath, *query.QuotedKeys) ||
                           SharesKey(doc.CatalogPath, *query.QuotedKeys) || SharesKey(doc.Authors, *query.QuotedKeys);
  }
  std::vector<std::u16string> author_tokens;
  const bool has_authors = doc.Authors && !doc.Authors->empty();
  if (has_authors) author_tokens = N::Tokenize(*doc.Authors);
  // Authors can satisfy a query group here, but they are kept out of PathTokens and so do not
  // affect the title, segment or matched-count measures.
  hit.AllGroupsPresent =
      R::EveryTokenPresent(query.Groups, hit.PathTokens, has_authors ? &author_tokens : nullptr, query.Variants);
  hit.TitleCovered = R::IsCovered(title_tokens, query.WordSet);
  hit.TitleWordsFound = R::DistinctFound(title_tokens, query.WordSet);
  // The gap is symmetric: a title of 5 tokens and one of 1 token are both 2 away from a query of 3
  // words.
  hit.TitleLengthGap = std::abs(static_cast<int>(title_tokens.size()) - query.QueryLength);
  hit.LastSegmentCovered = R::IsCovered(last_tokens, query.WordSet);
  // Needs at least one token that the title lacks, so an entry that merely repeats its book's
  // title does not earn the exemption from pruning in Finish.
  hit.LastSegmentBeyondTitle =
      entry.Level > 0 && hit.LastSegmentCovered &&
      std::any_of(last_tokens.begin(), last_tokens.end(), [&](const std::u16string& t) {
        return std::find(title_tokens.begin(), title_tokens.end(), t) == title_tokens.end();
      });
  hit.MatchedCount = R::CountMatched(hit.PathTokens, query.WordCounts, query.Variants);
  // One malformed id makes the whole call throw, but ids are parsed only when the query asks for
  // categories.
  if (query.WithCategories)
    for (const auto& id : doc.CategoryAncestors) hit.CategoryAncestors.push_back(ParseCategoryId(id));
  return hit;
}

void CatalogTocPass::Finish(std::vector<CatalogTocHit>& hits, const TocPassQuery& query) {
  const auto& words = query.RepresentativeWords;
  // Word order and distance mean nothing for fewer than two words, so both this step and the
  // proximity sort are skipped.
  if (words.size() >= 2) {
    R::PathScratch scratch(words.size());
    std::set<std::pair<std::int64_t, std::int32_t>> in_order;
    for (auto& hit : hits) {
      scratch.Measure(hit.PathTokens, words, hit);
      // The shift drops the low 24 bits and leaves the book's rank: (7 << 24) + 5 becomes 7. An
      // in-order hit thus displaces out-of-order hits of the same book and level only, and other
      // levels keep theirs.
      if (hit.InOrder) in_order.emplace(hit.TreeOrder >> 24, hit.Level);
    }
    if (!in_order.empty()) {
      std::erase_if(hits, [&](const CatalogTocHit& h) {
        return !h.InOrder && in_order.count({h.TreeOrder >> 24, h.Level}) > 0;
      });
    }
  }
  R::StableSortByFieldAccuracy(hits);
  // Running second makes proximity the stronger key; field accuracy decides among hits that
  // proximity leaves equal.
  if (words.size() >= 2) R::StableSortByProximity(hits);

  using Key = std::tuple<std::int32_t, std::int32_t, bool>;
  // Built after the in-order pruning, so a hit already removed cannot set the mark that the
  // remaining ones must reach.
  std::map<Key, std::pair<std::int32_t, std::int32_t>> best;  // key -> (matched, level)
  for (const auto& h : hits) {
    Key key{h.BookId, h.TocStructureId, h.ExactMatch};
    auto [it, inserted] = best.try_emplace(key, h.MatchedCount, h.Level);
    if (!inserted) {
      auto& [matched, level] = it->second;
      // More matched words win, then the shallower level. Among (matched 2, level 1), (3, 2) and
      // (3, 1), the best is (3, 1).
      if (h.MatchedCount > matched || (h.MatchedCount == matched && h.Level < level)) {
        matched = h.MatchedCount;
        level = h.Level;
      }
    }
  }
  // Hits equal to the best all stay, so a key can keep several. With a best of (3, 1), both (3, 2)
  // and (2, 1) go unless their last segment is covered and adds a word beyond the title. Such
  // exempt hits still took part in setting the best.
  std::erase_if(hits, [&](const CatalogTocHit& h) {
    if (h.LastSegmentBeyondTitle) return false;
    const auto& [matched, level] = best.at(Key{h.BookId, h.TocStructureId, h.ExactMatch});
    return h.MatchedCount < matched || (h.MatchedCount == matched && h.Level > level);
  });
}

std::vector<CatalogTocHit> CatalogTocPass::Merge(std::vector<CatalogTocHit> first, std::vector<CatalogTocHit> second) {
  std::set<std::pair<std::string, std::int32_t>> seen;
  // The first list is kept whole, including any repeats within it.
  for (const auto& h : first) seen.emplace(h.FullTocPath, h.BookId);
  for (auto& h : second)
    if (seen.emplace(h.FullTocPath, h.BookId).second) first.push_back(std::move(h));
  return first;
}

}  // namespace orv::catalog

/*
 * Searches the library catalog and the user's folders for one query and merges both into a single
 * ranked list. SearchAsync sorts the roots into category ids and folders, runs the file search on
 * another thread while the catalog answers, and hands both sets of hits to Rank. There
 * FileKeyContext measures each file into the same hit record the catalog uses, which lets one
 * comparison order both kinds. The position of a root in the caller's list serves as a tie-break,
 * so the order of the roots affects the result.
 */
#include "core/userspace/user_space_search.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <future>
#include <numeric>
#include <set>

#include "base/cancel.h"
#include "base/utf.h"
#include "core/catalog/seforim_db_catalog_ranking_keys.h"
#include "core/catalog/seforim_db_catalog_text_normalizer.h"
#include "core/localfiles/local_file_index.h"
#include "core/localfiles/local_file_index_coordinator.h"
#include "core/localfiles/local_file_name_words.h"
#include "core/localfiles/local_file_path_text.h"
#include "core/localfiles/torat_emet_names.h"

namespace orv::userspace {
namespace {

using catalog::CatalogTocHit;
using Keys = catalog::SeforimDbCatalogRankingKeys;
using Normalizer = catalog::SeforimDbCatalogTextNormalizer;
using localfiles::LocalFileNameWords;

bool IsBlank(std::string_view text) { return text.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos; }

bool HasFolder(const UserSpaceRoot& root) { return root.Folder && !IsBlank(*root.Folder); }

// The file name without its extension (after the last "/", cut before the last ".").
std::string_view NameWithoutExtension(std::string_view path) {
  // The folders are cut off first, so a dot in a folder name has no effect: "/a.b/c" gives "c",
  // and "/x/a.b.txt" gives "a.b".
  const std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? name : name.substr(0, dot);
}

// Made once per search from the tokenized query; measuring a file reuses it.
class FileKeyContext {
 public:
  explicit FileKeyContext(const std::vector<Normalizer::QueryToken>& tokens, std::u16string_view query)
      : tokens_(tokens),
        words_(Keys::RepresentativeWords(tokens)),
        word_set_(Keys::QueryWordSet(tokens, nullptr)),
        counts_(Keys::QueryWordCounts(tokens)),
        quoted_keys_(Normalizer::GetQuotedAbbreviationKeys(query)) {
    // The sum of the word counts is the query length that Measure compares with the file name.
    for (const auto& [word, count] : counts_) total_ += count;
    // Distances between words need at least two of them. Rank uses the same limit to choose its
    // comparison, so the two must change together.
    if (words_.size() >= 2) scratch_.emplace(words_.size());
  }

  // Fills a catalog hit for a file, from the words of its name and of its folders from the matched
  // root down. It reuses the scratch space, so one context can't measure on two threads at once.
  CatalogTocHit Measure(std::string_view path, std::string_view prefix) {
    CatalogTocHit hit;
    std::vector<std::u16string> name_tokens = LocalFileNameWords::NameTokens(path);
    // The root folder's own name counts as part of the file's location.
    std::size_t start = 0;
    if (prefix.size() >= 2) {
      // Begins before the closing slash to find the start of the root's own name: for
      // "/home/me/books/" the slash at 8 is found and the name starts at 9. A file in its
      // subfolder "tora" then has the location "books/tora".
      const std::size_t slash = prefix.rfind('/', prefix.size() - 2);
      start = slash == std::string_view::npos ? 0 : slash + 1;
    }
    const std::size_t last = path.rfind('/');
    const std::string_view relative =
        last != std::string_view::npos && last > start ? path.substr(start, last - start) : std::string_view();
    const std::vector<std::u16string> folder_tokens = LocalFileNameWords::FolderTokens(relative);

    hit.Level = 0;
    // Here a query word may stand in the name or in a folder; the next line accepts the name
    // alone. A file found partly through its folder therefore sets only the first flag.
    hit.AllGroupsPresent = Keys::EveryTokenPresent(tokens_, name_tokens, &folder_tokens, nullptr);
    hit.AllTokensInTitle = Keys::EveryTokenPresent(tokens_, name_tokens, nullptr, nullptr);
    // A file has no table of contents path, so its name serves as both the title and the last
    // segment.
    hit.TitleCovered = hit.LastSegmentCovered = Keys::IsCovered(name_tokens, word_set_);
    hit.TitleWordsFound = Keys::DistinctFound(name_tokens, word_set_);
    // The cast comes before the subtraction because unsigned sizes would wrap: 2 name words
    // against 5 query words give 3.
    hit.TitleLengthGap = std::abs(static_cast<int>(name_tokens.size()) - total_);
    hit.MatchedCount = Keys::CountMatched(name_tokens, counts_, nullptr);
    if (quoted_keys_) {
      // Reads the raw name instead of its tokens and leaves out the extension, so only the name
      // itself can supply a key. One shared key is enough.
      const auto own = Normalizer::GetQuotedAbbreviationKeys(base::Utf8ToUtf16(NameWithoutExtension(path)));
      if (own) {
        hit.CarriesQuotedKey = std::any_of(own->begin(), own->end(),
                                           [&](const std::u16string& key) { return quoted_keys_->contains(key); });
      }
    }
    if (scratch_) scratch_->Measure(name_tokens, words_, hit);
    // Has to come last, as the move empties the tokens the steps above read.
    hit.PathTokens = std::move(name_tokens);
    return hit;
  }

 private:
  // A reference: the caller's token list must outlive this object.
  const std::vector<Normalizer::QueryToken>& tokens_;
  const std::vector<std::u16string> words_;
  const Keys::WordSet word_set_;
  const Keys::WordCounts counts_;
  const std::optional<std::set<std::u16string>> quoted_keys_;
  int total_ = 0;
  std::optional<Keys::PathScratch> scratch_;
};

// One entry of the merged list. An empty FilePath marks a library entry, and both the sort and the
// final conversion depend on that.
struct Ranked {
  CatalogTocHit Hit;
  std::int32_t RootIndex = 0;
  std::string FilePath;  // "" for library entries
  std::string FoldedPath;  // FilePath in upper case, for the order that ignores case
};

}  // namespace

// Both functions capture the coordinators by reference, so these must outlive the sources and any
// search using them. The failure logger is not set here; SearchAsync works without one.
UserSpaceSearchSources UserSpaceSearchSources::Of(catalog::SeforimDbCatalogIndexCoordinator& catalog,
                                                  localfiles::LocalFileIndexCoordinator& files) {
  UserSpaceSearchSources sources;
  sources.Catalog = [&catalog](const std::string& query, const std::vector<std::int32_t>& ids) {
    return catalog.SearchCoreHits(query, ids, catalog::CatalogSearchSlot::UserSpace);
  };
  sources.Files = [&files](const std::string& query, const std::vector<std::string>& folders, std::stop_token token) {
    return files.SearchUnderFoldersAsync(query, folders, std::move(token));
  };
  return sources;
}

// Returns only when both searches have ended. A failed catalog search is thrown to the caller,
// while a failed file search becomes an error text beside the catalog's hits.
schema::UserSpaceSearchResult UserSpaceSearch::SearchAsync(const std::string& query,
                                                           const std::vector<UserSpaceRoot>& roots,
                                                           const UserSpaceSearchSources& sources,
                                                           const localfiles::ToratEmetNames& names,
                                                           std::stop_token token) {
  schema::UserSpaceSearchResult result;
  std::vector<std::int32_t> category_ids;
  std::vector<std::string> folders;
  for (const auto& root : roots) {
    // A root with a category counts as a category even if it also names a folder; one with neither
    // is ignored.
    if (root.CategoryId) {
      category_ids.push_back(*root.CategoryId);
    } else if (HasFolder(root)) {
      folders.push_back(*root.Folder);
    }
  }

  // The file search starts at once and runs while the catalog is asked.
  auto file_search = std::async(std::launch::async, [&] { return sources.Files(query, folders, token); });
  std::optional<catalog::SeforimDbCatalogIndexCoordinator::CoreHits> catalog_result;
  std::exception_ptr catalog_error;
  if (!category_ids.empty()) {
    try {
      catalog_result = sources.Catalog(query, category_ids);
    } catch (...) {
      // Held back until the file search has been collected, so that a failure there is still
      // logged. If both fail, this exception is the one thrown, unless the search was cancelled.
      catalog_error = std::current_exception();
    }
  }

  std::vector<localfiles::PathEntry> file_hits;
  std::optional<std::string> file_error;
  try {
    file_hits = file_search.get();
  } catch (const std::exception& e) {
    // After a cancellation the exception is passed on and not reported as a failed search.
    if (token.stop_requested()) throw;
    // Not a silent empty answer: the front end learns that its folders were not searched.
    if (sources.LogFileSearchFailure) sources.LogFileSearchFailure("user-space file search failed", e);
    file_error = std::string(kFileSearchFailed) + e.what();
  }
  if (catalog_error) std::rethrow_exception(catalog_error);

  if (catalog_result) {
    const auto& c = catalog_result->Result;
    result.Ready = c.Ready;
    result.Superseded = c.Superseded;
    result.Error = c.Error;
    result.DbMissing = c.DbMissing;
    result.BuiltBooks = c.BuiltBooks;
    result.TotalBooks = c.TotalBooks;
    result.BuildFailure = c.BuildFailure;
    result.RetryingAfterBuildFailure = c.RetryingAfterBuildFailure;
    result.Waiting = c.Waiting;
  }
  // The catalog's own error takes precedence; the file error fills the field only when it is free.
  if (file_error && !result.Error) result.Error = file_error;
  // A superseded answer carries no hits, even if the file search found some.
  if (!result.Superseded) {
    result.Hits = Rank(query, roots, catalog_result ? &catalog_result->Hits : nullptr, &file_hits, names, token);
  }
  return result;
}

// Gives every hit its root and measured keys, sorts them, and converts them to result records. A
// query without tokens brings in no files, but the catalog's hits are still listed.
std::vector<schema::UserSpaceSearchHit> UserSpaceSearch::Rank(std::string_view query,
                                                              const std::vector<UserSpaceRoot>& roots,
                                                              const std::vector<CatalogTocHit>* catalog_hits,
                                                              const std::vector<localfiles::PathEntry>* file_hits,
                                                              const localfiles::ToratEmetNames& names,
                                                              const std::stop_token& token) {
  std::vector<Ranked> entries;
  if (catalog_hits != nullptr) {
    for (const auto& hit : *catalog_hits) entries.push_back({hit, CatalogRootIndex(hit, roots), "", ""});
  }
  const std::u16string query16 = base::Utf8ToUtf16(query);
  const std::vector<Normalizer::QueryToken> tokens = Normalizer::TokenizeQuery(query16);
  if (!tokens.empty() && file_hits != nullptr && !file_hits->empty()) {
    FileKeyContext context(tokens, query16);
    std::string prefix;
    for (const auto& file : *file_hits) {
      base::ThrowIfCancelled(token);
      if (file.Path.empty()) continue;
      // Also sets the prefix that Measure needs for the file's location. A file under none of the
      // roots is left out.
      const std::int32_t root = FolderRootIndex(file.Path, roots, prefix);
      if (root < 0) continue;
      entries.push_back({context.Measure(file.Path, prefix), root, file.Path, localfiles::UpperInvariant(file.Path)});
    }
  }

  // With fewer than two words the files carry no measured distances, so the field comparison is
  // used instead.
  const bool proximity = Keys::RepresentativeWords(tokens).size() >= 2;
  const auto compare_keys = proximity ? &Keys::CompareProximity : &Keys::CompareFieldAccuracy;
  // Sorts positions instead of the entries, which spares moving large records and leaves the
  // original position as the final tie-break.
  std::vector<std::size_t> order(entries.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t ia, std::size_t ib) {
    const Ranked& a = entries[ia];
    const Ranked& b = entries[ib];
    if (const int c = compare_keys(a.Hit, b.Hit); c != 0) return c < 0;
    if (a.Hit.AllGroupsPresent != b.Hit.AllGroupsPresent) return a.Hit.AllGroupsPresent;
    if (a.Hit.Level != b.Hit.Level) return a.Hit.Level < b.Hit.Level;
    if (a.RootIndex != b.RootIndex) return a.RootIndex < b.RootIndex;
    if (!a.FilePath.empty() || !b.FilePath.empty()) {
      // Between a file and a library entry, the entry's empty folded path sorts first. Two library
      // entries follow the tree order instead.
      if (a.FoldedPath != b.FoldedPath) return a.FoldedPath < b.FoldedPath;
    } else if (a.Hit.TreeOrder != b.Hit.TreeOrder) {
      return a.Hit.TreeOrder < b.Hit.TreeOrder;
    }
    // Full ties keep the order of insertion, with catalog hits ahead of files.
    return ia < ib;
  });

  std::vector<schema::UserSpaceSearchHit> hits;
  hits.reserve(entries.size());
  for (const std::size_t i : order) {
    const Ranked& entry = entries[i];
    schema::UserSpaceSearchHit hit;
    if (!entry.FilePath.empty()) {
      // A file has no place in the library, hence book 0 and line -1; readers of the result use
      // FilePath instead.
      hit.BookId = 0;
      hit.LineIndex = -1;
      hit.FilePath = entry.FilePath;
      hit.Title = names.FileTitle(entry.FilePath).value_or("");
      const std::size_t slash = entry.FilePath.rfind('/');
      hit.DisplayFolder = names.DisplayFolder(slash == std::string::npos ? "" : entry.FilePath.substr(0, slash));
    } else {
      hit.BookId = entry.Hit.BookId;
      hit.LineIndex = entry.Hit.LineIndex;
      hit.TocPath = entry.Hit.TocPath;
    }
    hits.push_back(std::move(hit));
  }
  return hits;
}

// The first root in the list whose category is among the hit's ancestors wins: with categories 5
// and 7 as roots 0 and 1, ancestors 1 and 7 give 1. A hit without such a root gets the largest
// index and so loses ties on the root.
std::int32_t UserSpaceSearch::CatalogRootIndex(const CatalogTocHit& hit, const std::vector<UserSpaceRoot>& roots) {
  for (std::size_t i = 0; i < roots.size(); ++i) {
    if (!roots[i].CategoryId) continue;
    const auto& ids = hit.CategoryAncestors;
    if (std::find(ids.begin(), ids.end(), *roots[i].CategoryId) != ids.end()) return static_cast<std::int32_t>(i);
  }
  return INT32_MAX;
}

// Takes the first matching root, not the deepest: with "/a" before "/a/b", the file "/a/b/c.txt"
// belongs to root 0. On -1 the prefix is cleared, so none is left over from an earlier file.
std::int32_t UserSpaceSearch::FolderRootIndex(std::string_view path, const std::vector<UserSpaceRoot>& roots,
                                              std::string& matched_prefix) {
  for (std::size_t i = 0; i < roots.size(); ++i) {
    if (!HasFolder(roots[i])) continue;
    std::string prefix = localfiles::LocalFileIndex::FolderPrefix(*roots[i].Folder);
    if (path.starts_with(prefix)) {
      matched_prefix = std::move(prefix);
      return static_cast<std::int32_t>(i);
    }
  }
  matched_prefix.clear();
  return -1;
}

}  // namespace orv::userspace

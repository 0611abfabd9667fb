/*
 * Connects named requests to the services that answer them. RegisterUserDataOps fills the
 * operation table once; afterwards each request has its arguments decoded into a schema record, is
 * passed to a service and has the answer wrapped in a result record. The handlers that need a
 * service hold a shared pointer to it, so it lives at least as long as they do. Errors leave a
 * handler as exceptions. The requests about the user's own folders are registered by a helper that
 * gets just the two services they need.
 */
#include "service/user_data_ops.h"

#include "base/errors.h"
#include "base/log.h"
#include "core/library/app_settings_registry.h"
#include "core/localfiles/torat_emet_folders.h"
#include "core/localfiles/torat_emet_names.h"
#include "core/userspace/user_space_folder_check.h"
#include "core/userspace/user_space_search.h"
#include "schema/dictionary_records.h"
#include "schema/search_records.h"
#include "schema/user_data_records.h"
#include "schema/user_space_records.h"

namespace orv::service {

using namespace orv::schema;
using schema::MsgPack;
using schema::RpcResponse;

// Seven values give two ranges: i is 0 and then 3, and at 6 the test 6 + 3 <= 7 fails. Adding to
// i, rather than subtracting 3 from the unsigned size, keeps lists shorter than three from
// wrapping round to a huge bound.
std::vector<FtsLineRange> RangesFromTriples(const std::vector<std::int32_t>& triples) {
  std::vector<FtsLineRange> ranges;
  ranges.reserve(triples.size() / 3);
  for (std::size_t i = 0; i + 3 <= triples.size(); i += 3) ranges.push_back({triples[i], triples[i + 1], triples[i + 2]});
  return ranges;
}

namespace {

void RegisterUserSpaceOps(OperationTable& ops, std::shared_ptr<LocalFileIndexService> local_files,
                          std::shared_ptr<CatalogTocSearchService> catalog) {
  using localfiles::ToratEmetFolders;
  // The excluded folders are read for each request, so a change to them counts from the next check
  // without registering anything again.
  ops.Unary<StringArg>("checkUserSpaceFolder", [local_files](const StringArg& a, auto) {
    return userspace::UserSpaceFolderCheck::Check(a.Value, local_files->GetExcludedFolders());
  });
  // Both scan folders synchronously, on the worker thread that serves the request.
  ops.Add("claimDefaultUserSpaceFolders", [](const RpcRequest&, std::stop_token cancel) {
    return RpcResponse::Ok(MsgPack::Ser(DefaultUserSpaceFolders{ToratEmetFolders::Locate(nullptr, cancel)}));
  });
  // Gives one title for each folder, in the order of the request, so the caller can match them by
  // position.
  ops.Unary<StringListArg>("userSpaceRootTitles", [](const StringListArg& a, std::stop_token cancel) {
    UserSpaceRootTitles titles;
    titles.Titles.reserve(a.Values.size());
    for (const auto& folder : a.Values) titles.Titles.push_back(ToratEmetFolders::RootTitle(folder, nullptr, cancel));
    return titles;
  });
  ops.Unary<UserSpaceSearchArgs>("userSpaceSearch", [local_files, catalog](const UserSpaceSearchArgs& a,
                                                                          std::stop_token cancel) {
    // Created at the first search and shared by later ones. Being static, it can also be used by
    // the failure callback below without a capture.
    static const base::Logger log("UserSpaceSearch");
    std::vector<userspace::UserSpaceRoot> roots;
    roots.reserve(a.Roots.size());
    for (const auto& root : a.Roots) roots.push_back({root.CategoryId, root.Folder});
    // The search draws on the catalog and on the local files index; their coordinators are fetched
    // anew for each request.
    auto sources = userspace::UserSpaceSearchSources::Of(catalog->Coordinator(), local_files->Coordinator());
    // A failed file search is reported as a warning through this callback. The text is passed as a
    // value and not as the template, so braces in it are not read as placeholders.
    sources.LogFileSearchFailure = [](const std::string& text, const std::exception& error) {
      log.LogError(base::LogLevel::Warning, error, "{Message}", fmt::arg("Message", text));
    };
    return userspace::UserSpaceSearch::SearchAsync(a.Query.value_or(""), roots, sources,
                                                   *localfiles::ToratEmetNames::ForProcess(), std::move(cancel));
  });
}

}  // namespace

// The pointers are copied into locals so that each handler captures the one service it uses and
// not the whole set of dependencies.
void RegisterUserDataOps(OperationTable& ops, UserDataOpsDeps deps) {
  const auto db = deps.seforim;
  const auto lines_search = deps.lines_search;
  const auto dict = deps.dictionary;
  const auto user = deps.user_settings;

  ops.Unary<LinesSubstringSearchArgs>("linesSubstringSearch", [db, lines_search](const LinesSubstringSearchArgs& a,
                                                                                 std::stop_token cancel) {
    // The search gets a plain pointer, which stays valid during the call because the handler holds
    // the shared one. Ranges are rebuilt from the flat list, so an incomplete triple at its end
    // never reaches the search.
    const auto hits =
        db->SubstringSearch(lines_search.get(), a.Query, RangesFromTriples(a.RangeTriples), a.VersionId, cancel);
    // The hits are turned from records into four parallel lists. Every hit must add one element to
    // each, or the positions no longer match for the client.
    LinesSubstringSearchResult r;
    r.BookIds.reserve(hits.size());
    r.LineIndexes.reserve(hits.size());
    r.LineIds.reserve(hits.size());
    r.Counts.reserve(hits.size());
    for (const auto& h : hits) {
      r.BookIds.push_back(h.BookId);
      r.LineIndexes.push_back(h.LineIndex);
      r.LineIds.push_back(h.LineId);
      r.Counts.push_back(h.Count);
    }
    return r;
  });

  // Exact and AbbrevSenses return a complete result record; the other lookups return a bare list
  // that is wrapped here.
  ops.Unary<DictTermArgs>("dictExact", [dict](const DictTermArgs& a, auto) { return dict->Exact(a.Term); });
  ops.Unary<DictTermArgs>("dictPrefix",
                          [dict](const DictTermArgs& a, auto) { return DictSensesResult{dict->Prefix(a.Term)}; });
  ops.Unary<DictTermArgs>("dictContains",
                          [dict](const DictTermArgs& a, auto) { return DictSensesResult{dict->Contains(a.Term)}; });
  ops.Unary<DictTermArgs>("dictLinks",
                          [dict](const DictTermArgs& a, auto) { return DictLinksResult{dict->Links(a.Term)}; });
  ops.Unary<DictTermArgs>("dictSynonyms",
                          [dict](const DictTermArgs& a, auto) { return DictWordsResult{dict->Synonyms(a.Term)}; });
  ops.Unary<DictTermArgs>("dictVariants",
                          [dict](const DictTermArgs& a, auto) { return DictWordsResult{dict->Variants(a.Term)}; });
  ops.Unary<DictTermArgs>("dictSpellCandidates", [dict](const DictTermArgs& a, auto) {
    return DictWordsResult{dict->SpellCandidates(a.Term)};
  });
  ops.Unary<DictCandidatesArgs>("dictKetivVariants", [dict](const DictCandidatesArgs& a, auto) {
    return DictWordsResult{dict->KetivVariants(a.Candidates)};
  });
  ops.Unary<DictCandidatesArgs>("dictAbbrevSenses",
                                [dict](const DictCandidatesArgs& a, auto) { return dict->AbbrevSenses(a.Candidates); });
  // An absent Mode means "exact"; any other text is handed on as it is.
  ops.Unary<DictSeforimHeadwordArgs>("dictSeforimHeadwords", [dict](const DictSeforimHeadwordArgs& a, auto) {
    return DictSeforimHeadwordsResult{dict->SeforimHeadwords(a.Source, a.Term, a.Mode.value_or("exact"))};
  });

  // The statement and its values travel separately to the service, so values are bound as
  // parameters and never pasted into the SQL text.
  ops.Unary<RawSqlArgs>("userSettingsQuery",
                        [user](const RawSqlArgs& a, auto) { return RawRowsResult{user->QueryRows(a.Sql, a.Params)}; });
  ops.Unary<RawSqlArgs>("userSettingsExecute",
                        [user](const RawSqlArgs& a, auto) { return ExecuteResult{user->Execute(a.Sql, a.Params)}; });

  RegisterUserSpaceOps(ops, deps.local_files, deps.catalog);

  ops.NoArgs("getHbLocalFolder",
             [] { return StringResult{library::AppSettingsRegistry::GetHebrewBooksLocalFolder()}; });
  // The check throws before the setting is touched, so a refused path leaves the old folder in
  // place. The answer is read back after the write and shows what the setting now holds, not just
  // an echo of the argument.
  ops.Unary<StringArg>("setHbLocalFolder", [](const StringArg& a, auto) {
    // The same refusal as every other path an operation takes: a NUL would cut the folder's name short.
    if (a.Value.find('\0') != std::string::npos) throw base::ArgumentError("invalid path");
    library::AppSettingsRegistry::SetHebrewBooksLocalFolder(a.Value);
    return StringResult{library::AppSettingsRegistry::GetHebrewBooksLocalFolder()};
  });
}

}  // namespace orv::service

#pragma once
// The operations on the dictionary, the user's annotations database, the HebrewBooks download
// folder setting, the substring search over line ranges and the search over the user's own folders.
#include <memory>

#include "core/library/line_substring_search.h"
#include "service/catalog_toc_search_service.h"
#include "service/dictionary_service.h"
#include "service/local_file_index_service.h"
#include "service/operation_table.h"
#include "service/seforim_db_service.h"
#include "service/user_settings_service.h"

namespace orv::service {

struct UserDataOpsDeps {
  std::shared_ptr<SeforimDbService> seforim;
  // The full-text index's candidate lines; Answered false while the index cannot tell.
  std::shared_ptr<library::FtsLinesSearchSource> lines_search;
  std::shared_ptr<DictionaryService> dictionary;
  std::shared_ptr<UserSettingsService> user_settings;
  // The user-space search asks both indexes; its folder check reads the excluded folders.
  std::shared_ptr<LocalFileIndexService> local_files;
  std::shared_ptr<CatalogTocSearchService> catalog;
};

void RegisterUserDataOps(OperationTable& ops, UserDataOpsDeps deps);

// The complete triples of a flat (book, first, last, ...) list, in order; a trailing one or two
// values are ignored.
std::vector<schema::FtsLineRange> RangesFromTriples(const std::vector<std::int32_t>& triples);

}  // namespace orv::service

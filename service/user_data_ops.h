#pragma once
// The operations on the dictionary, the user's annotations database, the HebrewBooks download
// folder setting and the substring search over line ranges.
#include <memory>

#include "core/library/line_substring_search.h"
#include "service/dictionary_service.h"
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
};

void RegisterUserDataOps(OperationTable& ops, UserDataOpsDeps deps);

// The complete triples of a flat (book, first, last, ...) list, in order; a trailing one or two
// values are ignored.
std::vector<schema::FtsLineRange> RangesFromTriples(const std::vector<std::int32_t>& triples);

}  // namespace orv::service

#pragma once
// The full-text operations: "ftsSearch", "ftsSnippetTexts" (an array of snippet texts), "ftsIndexingStatus",
// "ftsResetIndex" (answered at once; the rebuild runs in the background) and the streams "ftsSearchStream" (one
// chunk per envelope) and "ftsIndexProgressStream" (one status per envelope).
#include <memory>

#include "service/full_text_search_service.h"
#include "service/operation_table.h"

namespace orv::service {

void RegisterFullTextOps(OperationTable& ops, std::shared_ptr<FullTextSearchService> full_text);

}  // namespace orv::service

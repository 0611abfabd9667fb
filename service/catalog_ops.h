#pragma once
// The catalog operations: "catalogTocSearch", "catalogTitleSearch", "catalogTocStatus" and
// "catalogTocResetIndex" (answered at once; the rebuild runs in the background).
#include <memory>

#include "service/catalog_toc_search_service.h"
#include "service/operation_table.h"

namespace orv::service {

void RegisterCatalogOps(OperationTable& ops, std::shared_ptr<CatalogTocSearchService> catalog);

}  // namespace orv::service

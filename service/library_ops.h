#pragma once
// The operations that read the seforim library: categories, books, book information, metadata,
// versions, titles, the library version, connection types, default commentators, lines, tables of
// contents and links (toc_link_ops.h), "dbWarmup".
#include <memory>

#include "service/operation_table.h"
#include "service/seforim_db_service.h"

namespace orv::service {

void RegisterLibraryOps(OperationTable& ops, std::shared_ptr<SeforimDbService> seforim);

}  // namespace orv::service

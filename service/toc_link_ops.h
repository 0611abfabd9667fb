#pragma once
// The operations on tables of contents, links and commentary navigation.
#include <memory>

#include "service/operation_table.h"
#include "service/seforim_db_service.h"

namespace orv::service {

void RegisterTocLinkOps(OperationTable& ops, std::shared_ptr<SeforimDbService> seforim);

// The navigation operations move forwards unless Direction is exactly "prev".
bool IsForward(const std::optional<std::string>& direction);

}  // namespace orv::service

#pragma once
// The local files index operations: "localFileIndexStatus", "locateDocuments" (Max 0 means 200, a negative Max
// no limit), "locateDocumentsWarmup", "resetVeltraneIndex" (answered once the rebuild has started),
// "getExcludedFolders" and "setExcludedFolders" (a failed save is answered with the stored list and its error), and
// "displayLocalPaths" (Torat Emet titles and display paths).
#include <memory>

#include "service/local_file_index_service.h"
#include "service/operation_table.h"

namespace orv::service {

void RegisterLocalFileOps(OperationTable& ops, std::shared_ptr<LocalFileIndexService> local_files);

}  // namespace orv::service

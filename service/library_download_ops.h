#pragma once
// The library download operations: "seforimLibraryDownloadStatus", "startSeforimLibraryDownload",
// "cancelSeforimLibraryDownload", "ownSeforimLibraryInfo", "deleteOwnSeforimLibrary",
// "declineOwnSeforimLibraryDeletion" and the stream "seforimLibraryDownloadStream".
#include <memory>

#include "service/operation_table.h"
#include "service/seforim_library_download_service.h"

namespace orv::service {

void RegisterLibraryDownloadOps(OperationTable& ops, std::shared_ptr<SeforimLibraryDownloadService> downloads);

}  // namespace orv::service

#pragma once
// The HebrewBooks operations: "hbSearch", "getHebrewBooksEditions", "triggerHbDownload", "restoreHbPdf",
// "hbDownloadProgress", "cancelHbDownload", "checkHbLocalFiles" and "deleteHbLocalFile". A blank LocalFolder means the saved download
// folder; a scan that is present is granted to the HTTP host, which serves it by handle.
#include <memory>

#include "service/hebrew_books_service.h"
#include "service/local_file_grants.h"
#include "service/operation_table.h"

namespace orv::service {

void RegisterHebrewBooksOps(OperationTable& ops, std::shared_ptr<HebrewBooksService> books,
                            std::shared_ptr<LocalFileGrants> grants);

}  // namespace orv::service

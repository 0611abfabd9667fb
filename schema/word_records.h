#pragma once
// Records of the interactive Word requests: export HTML as a new Word document, paste at Word's cursor, and
// cancel either by the front end's request id.
#include <optional>
#include <string>

#include "schema/record.h"

namespace orv::schema {

// Argument of "exportToWord".
struct ExportToWordArgs {
  std::optional<std::string> Html;
  std::optional<std::string> Title;
  std::optional<std::string> RequestId;
  ORV_RECORD(ExportToWordArgs, Html, Title, RequestId)
};

// Argument of "pasteIntoWord"; missing, nil or empty arguments give RequestId nil.
struct PasteIntoWordArgs {
  std::optional<std::string> RequestId;
  ORV_RECORD(PasteIntoWordArgs, RequestId)
};

// Answer of "exportToWord": Ok when done, Cancelled when cancelled, else the failure's text in Error.
struct ExportToWordResult {
  bool Ok = false;
  std::optional<std::string> Error;
  bool Cancelled = false;
  ORV_RECORD(ExportToWordResult, Ok, Error, Cancelled)
};

// Answer of "pasteIntoWord", filled as for "exportToWord".
struct PasteIntoWordResult {
  bool Ok = false;
  std::optional<std::string> Error;
  bool Cancelled = false;
  ORV_RECORD(PasteIntoWordResult, Ok, Error, Cancelled)
};

// Argument of "cancelWordExport".
struct CancelWordExportArgs {
  std::optional<std::string> RequestId;
  ORV_RECORD(CancelWordExportArgs, RequestId)
};

// Answer of "cancelWordExport": a running export or paste with that id was found and cancelled.
struct CancelWordExportResult {
  bool Ok = false;
  ORV_RECORD(CancelWordExportResult, Ok)
};

}  // namespace orv::schema

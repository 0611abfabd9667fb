#pragma once
// Records of the HebrewBooks operations. HbDeleteLocalResult is also the plain yes-or-no answer of several
// other operations ("cancelSeforimLibraryDownload", "deleteOwnSeforimLibrary",
// "declineOwnSeforimLibraryDeletion", "cancelHbDownload", "cancelConversion"), carried in Ok.
#include <optional>
#include <string>

#include "schema/record.h"

namespace orv::schema {

// Answer of "deleteHbLocalFile": the scan was deleted (Ok), was not in the folder (NotFound), or the recycle
// bin refused it (NoRecycleBin); Error: "invalid book id", "לא הוגדרה תיקיית שמירה" or "delete failed".
struct HbDeleteLocalResult {
  bool Ok = false;
  bool NotFound = false;
  bool NoRecycleBin = false;
  std::optional<std::string> Error;
  ORV_RECORD(HbDeleteLocalResult, Ok, NotFound, NoRecycleBin, Error)
};

}  // namespace orv::schema

#pragma once
// Records of the product update operations: the status of a ready installer and the progress frames
// of "updateProgressStream".
#include <cstdint>
#include <string>

#include "schema/record.h"

namespace orv::schema {

// Answer of "getUpdateStatus" and "checkForUpdateNow". CheckError is filled by "checkForUpdateNow"
// only: why it did not check, or the message of the failed check.
struct UpdateStatusResult {
  bool Ready = false;
  std::string Version;
  std::string InstalledVersion;
  std::string CheckError;
  ORV_RECORD(UpdateStatusResult, Ready, Version, InstalledVersion, CheckError)
};

// One item of "updateProgressStream": the download under way (tag, bytes so far, expected size; 0
// when none runs) and the version of the installer ready to run ("" when none).
struct UpdateProgressFrame {
  std::string DownloadingVersion;
  std::int64_t Received = 0;
  std::int64_t Total = 0;
  std::string ReadyVersion;
  ORV_RECORD(UpdateProgressFrame, DownloadingVersion, Received, Total, ReadyVersion)
};

}  // namespace orv::schema

/*
 * Maps a yes/no mark onto one text setting: IsSet asks for it again on each call, and a missing
 * value reads as empty text, hence as not set.
 */
#include "core/downloads/seforim_library_download_pending_flag.h"

#include "core/library/app_settings_registry.h"

namespace orv::downloads {

bool SeforimLibraryDownloadPendingFlag::IsSet() {
  return library::AppSettingsRegistry::Get("Orvanel", "Database", "DownloadPending", "") == "1";
}
void SeforimLibraryDownloadPendingFlag::Set() { library::AppSettingsRegistry::Set("Orvanel", "Database", "DownloadPending", "1"); }
void SeforimLibraryDownloadPendingFlag::Clear() { library::AppSettingsRegistry::Set("Orvanel", "Database", "DownloadPending", ""); }

}  // namespace orv::downloads

#pragma once
// The persistent mark of a library install that is pending: "DownloadPending" = "1" in the per-user settings
// "Orvanel\Database". Cleared by writing the empty text (the value stays). Read and written without a lock:
// the last writer wins.
namespace orv::downloads {

struct SeforimLibraryDownloadPendingFlag {
  static bool IsSet();  // exactly "1"
  static void Set();
  static void Clear();
};

}  // namespace orv::downloads

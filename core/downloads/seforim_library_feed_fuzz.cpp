// Arbitrary bytes into the release-list reader and the resume-record reader, the two readers of what a download
// peer or an earlier run left behind: no crash, no undefined behaviour, only their own format errors; a record
// that reads writes itself back into one that reads again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/errors.h"
#include "core/downloads/seforim_library_download_resume_record.h"
#include "core/downloads/seforim_library_release_feed.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orv::downloads;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const auto releases = SeforimLibraryReleaseFeed::Listed(SeforimLibraryReleaseFeed::ParseReleaseList(text));
    for (const auto& r : releases) {
      (void)r.ToString();
      (void)r.FindAsset(SeforimLibraryReleaseFeed::FullArchiveName());
    }
  } catch (const orv::base::FormatError&) {
  }
  if (const auto record = SeforimLibraryDownloadResumeRecord::Parse(text)) {
    if (!SeforimLibraryDownloadResumeRecord::Parse(record->ToJson())) std::abort();
  }
  return 0;
}

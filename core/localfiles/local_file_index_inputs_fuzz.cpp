// Arbitrary bytes into the readers of outside text of the local files index: the add-in manifest field reader,
// the excluded-folders list reader and the mountinfo line reader. No crash, and what they read is consistent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/localfiles/local_file_index.h"
#include "core/localfiles/local_file_index_excluded_folders.h"
#include "core/localfiles/local_file_volumes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orv::localfiles;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  for (const char* field : {"name", "entrypoint", "main"}) {
    const auto value = LocalFileIndex::ReadJsonStringField(text, field);
    if (value && value->size() > text.size()) std::abort();  // escapes only ever shorten
  }

  const auto folders = LocalFileIndexExcludedFolders::ParseJsonStringArray(text);
  // What the writer writes, the reader reads back unchanged.
  if (LocalFileIndexExcludedFolders::ParseJsonStringArray(LocalFileIndexExcludedFolders::BuildJsonStringArray(folders)) !=
      folders)
    std::abort();

  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const auto entry = LocalFileVolumes::ParseMountInfoLine(text.substr(start, end - start));
    if (entry && (entry->MountPoint.empty() || entry->MountPoint.front() != '/')) std::abort();
    start = end + 1;
  }
  const auto volumes = LocalFileVolumes::FromMountInfo(text, [](const MountInfoEntry& e) -> std::optional<std::uint64_t> {
    return e.Major * 4096ull + e.Minor;
  });
  for (const auto& v : volumes) {
    if (v.Key != LocalFileVolumes::KeyOf(v.Root)) std::abort();
  }
  return 0;
}

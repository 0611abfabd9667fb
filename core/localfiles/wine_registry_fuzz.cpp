// Arbitrary bytes into the readers of a Wine prefix's registry text: the registry-file reader (its keys and values
// asked back the way the Torat Emet lookup asks them), the string decoder and the command-line folder reader. No
// crash, and what they read is consistent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "base/utf.h"
#include "core/localfiles/torat_emet_folders.h"
#include "core/localfiles/wine_registry_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orv::localfiles;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const WineRegistryFile file = WineRegistryFile::Parse(text);
  std::vector<std::string> candidates;
  for (const char* root : {"Software", "Software\\Wow6432Node"}) {
    ToratEmetFolders::ReadUninstallEntries(file, root, candidates);
    ToratEmetFolders::ReadAppPaths(file, root, candidates);
  }
  for (const auto& candidate : candidates) {
    if (candidate.empty() || !orv::base::IsValidUtf8(candidate)) std::abort();
  }
  if (file.KeyCount() > size) std::abort();

  const std::string decoded = WineRegistryFile::DecodeString(text);
  if (!orv::base::IsValidUtf8(decoded)) std::abort();

  const auto folder = ToratEmetFolders::FolderOfCommand(text);
  // The folder is a part of the command (a drive's root gains its separator).
  if (folder && (folder->empty() || folder->size() > text.size())) std::abort();
  return 0;
}

// Arbitrary bytes into the patch-manifest reader and the number-text splitter of the content hasher: no crash, no
// undefined behaviour, only their own format and range errors; a manifest that reads decides its applicability.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/errors.h"
#include "core/downloads/seforim_library_content_hasher.h"
#include "core/downloads/seforim_library_patch_manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orv::downloads;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    if (const auto manifest = SeforimLibraryPatchManifest::Parse(text)) {
      (void)manifest->IsApplicable();
      if (manifest->PatchFiles.empty()) std::abort();
      if (manifest->FromTableContentHashes.has_value() != manifest->ToTableContentHashes.has_value()) std::abort();
    }
  } catch (const orv::base::FormatError&) {
  }
  try {
    const auto [digits, exponent] = SeforimLibraryContentHasher::DigitsAndExponent(text.substr(0, 400));
    if (digits.empty()) std::abort();
    (void)exponent;
  } catch (const orv::base::FormatError&) {
  } catch (const orv::base::OverflowError&) {
  }
  return 0;
}

// Arbitrary bytes into the three readers of outside text on the HebrewBooks road: the settings file beside the
// program, the composite formats it holds (mirror address, object key), and the cleaner of a failed answer's
// body (markup scan and entity decoding). No crash, no undefined behaviour, only the formats' own errors; the
// cleaned text is valid UTF-8 and within its limit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/errors.h"
#include "base/utf.h"
#include "core/downloads/hebrewbooks/hebrew_books_download_sources.h"
#include "core/downloads/hebrewbooks/hebrew_books_failure_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orv::downloads;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const auto settings = HebrewBooksDownloadSources::ParseSettings(text);
  if (settings.R2Region.empty()) std::abort();
  try {
    const std::string expanded = HebrewBooksDownloadSources::ExpandFormat(text, "123");
    if (expanded.size() > size) std::abort();  // "{0}" and the id are both three characters
  } catch (const orv::base::FormatError&) {
  }
  (void)HebrewBooksDownloadSources::EncodePathKeepingSlashes(text);

  const std::string cleaned = HebrewBooksFailureText::CleanBody(text);
  if (!orv::base::IsValidUtf8(cleaned)) std::abort();
  if (orv::base::Utf8ToUtf16(cleaned).size() > HebrewBooksFailureText::kMaxCharacters + 1) std::abort();
  return 0;
}

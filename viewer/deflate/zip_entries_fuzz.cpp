// Arbitrary bytes as a zip file: EnumerateEntries lists entries or fails with its own errors ("Zip: " invalid
// data, end of data), never reads outside the file, and never sizes anything by the entry count the end record
// claims. The stored-entry window of each entry reads within its bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/errors.h"
#include "testing/memory_read_stream.h"
#include "viewer/deflate/zip_entry_locator.h"
#include "viewer/deflate/zip_stored_entry_stream.h"

namespace {

void Require(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  orv::testing::MemoryReadStream stream(std::span(data, size));
  try {
    int n = 0;
    for (const orv::viewer::ZipEntryLocation& e : orv::viewer::ZipEntryLocator::EnumerateEntries(stream)) {
      Require(e.DataOffset >= 0 && e.CompressedSize >= 0 && e.UncompressedSize >= 0);
      if (++n > 4) continue;
      orv::viewer::ZipStoredEntryStream entry(stream, e.DataOffset, e.CompressedSize);
      std::vector<std::uint8_t> b(64);
      entry.SetPosition(e.CompressedSize / 2);
      Require(entry.Read(b) <= b.size());
    }
    orv::viewer::ZipEntryLocator::Locate(stream, "word/document.xml");
  } catch (const orv::base::EndOfDataError&) {
  } catch (const orv::base::InvalidDataError& e) {
    Require(std::string(e.what()).rfind("Zip: ", 0) == 0);
  }
  return 0;
}

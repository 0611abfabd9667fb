// Arbitrary bytes as a compound file: open it and read every root stream that its directory names.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "base/errors.h"
#include "viewer/doc/compound_file_reader.h"
#include "viewer/doc/doc_memory_stream.h"

// Collects at most 64 distinct directory names, reads each root stream to its end and then once
// more from near its end. InvalidDataError is the one accepted refusal, so another exception
// reaches the fuzzer.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orv::viewer;
  DocMemoryStream file(std::vector<std::uint8_t>(data, data + size));
  try {
    CompoundFileReader reader(file);
    std::set<std::string> names;
    for (const auto& entry : reader.Directory()) {
      if (names.size() >= 64) break;
      names.insert(entry.Name);
    }
    std::vector<std::uint8_t> buffer(4096);
    for (const std::string& name : names) {
      auto stream = reader.OpenRootStream(name);
      if (!stream) continue;
      while (stream->Read(buffer) == buffer.size()) {
      }
      // For a stream shorter than seven bytes this asks for a position before its start.
      stream->Seek(-7, SeekOrigin::End);
      stream->Read(buffer);
    }
  } catch (const orv::base::InvalidDataError&) {
  }
  return 0;
}

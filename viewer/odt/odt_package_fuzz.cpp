// Arbitrary bytes as an OpenDocument package and as a flat file: detection, the encryption check and content
// entry, page setup and producer fail only with the invalid-data, I/O, XML and not-supported errors of their
// readers, never read outside the input, and read entries no further than their declared sizes.
#include <cstddef>
#include <cstdint>

#include "base/errors.h"
#include "testing/memory_read_stream.h"
#include "viewer/odt/odt_package.h"

namespace {

using orv::viewer::OdtPackage;

template <typename Step>
void Guarded(Step step) {
  try {
    step();
  } catch (const orv::base::InvalidDataError&) {
  } catch (const orv::base::IoError&) {
  } catch (const orv::base::XmlError&) {
  } catch (const orv::base::NotSupportedError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  orv::testing::MemoryReadStream stream(std::span(data, size));
  Guarded([&] { OdtPackage::IsOpenDocumentTextPackage(stream); });
  Guarded([&] { OdtPackage::LocateContentEntry(stream); });
  Guarded([&] { OdtPackage::ReadPageSetup(stream, false); });
  Guarded([&] { OdtPackage::ReadGenerator(stream, false); });
  Guarded([&] { OdtPackage::IsFlatOpenDocumentText(stream); });
  Guarded([&] { OdtPackage::ReadPageSetup(stream, true); });
  Guarded([&] { OdtPackage::ReadGenerator(stream, true); });
  return 0;
}

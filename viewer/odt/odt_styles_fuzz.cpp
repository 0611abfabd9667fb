// Arbitrary bytes as styles.xml: ReadStyles (through the list-style filter) fills a cascade or fails only with
// the errors of its entry stream, and the byte-level list-style reader never fails, whatever the bytes.
#include <cstddef>
#include <cstdint>

#include "base/errors.h"
#include "testing/memory_read_stream.h"
#include "testing/zip_writer.h"
#include "viewer/odt/odt_list_style.h"
#include "viewer/odt/odt_package.h"
#include "viewer/odt/odt_style_cascade.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  orv::testing::ZipWriter zip;
  zip.Add(orv::testing::ZipEntryOptions{.Name = "styles.xml", .Method = 0}, bytes);
  zip.Finish();
  orv::testing::MemoryReadStream package(zip.TakeBytes());
  orv::viewer::OdtStyleCascade cascade;
  try {
    orv::viewer::OdtPackage::ReadStyles(package, cascade);
  } catch (const orv::base::InvalidDataError&) {
  } catch (const orv::base::IoError&) {
  }
  for (const auto& [name, style] : cascade.ListStyles()) (void)style.FormatLabel(9, std::vector<std::int32_t>(10, 3));

  orv::viewer::OdtListStyle::ParsedLevels cache;
  std::optional<std::string> name;
  (void)orv::viewer::OdtListStyle::Parse(bytes, "text", "style", "fo", cache, name);
  return 0;
}

// Arbitrary bytes as an ODT index file: Read either fails with the load errors that make the viewer rebuild the
// index or gives an index whose anchor states rebuild, seed a scanner and write out again to bytes that read back
// the same. Counts are checked against the bytes left, so nothing large is allocated from a damaged file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "base/errors.h"
#include "viewer/core/binary_reader.h"
#include "viewer/core/binary_writer.h"
#include "viewer/core/word_xml_bytes.h"
#include "viewer/odt/odt_random_access_index.h"
#include "viewer/odt/odt_style_cascade.h"

namespace {

template <typename Step>
bool Guarded(Step step) {
  try {
    step();
    return true;
  } catch (const orv::base::IoError&) {
  } catch (const orv::base::InvalidDataError&) {
  } catch (const orv::base::OverflowError&) {
  } catch (const orv::base::ArgumentError&) {
  } catch (const orv::base::FormatError&) {
  }
  return false;
}

constexpr std::string_view kBody = "<text:p>a</text:p><text:list><text:list-item><text:p>b</text:p></text:list-item>"
                                   "</text:list></office:text></office:body></office:document-content>";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orv::viewer;
  std::unique_ptr<OdtRandomAccessIndex> index;
  if (!Guarded([&] {
        BinaryReader reader(std::span<const std::uint8_t>(data, size));
        index = OdtRandomAccessIndex::Read(reader);
      }))
    return 0;
  for (std::int32_t a = 0; a < static_cast<std::int32_t>(index->Anchors.size()); ++a) {
    Guarded([&] {
      const auto state = index->AnchorState(a);
      OdtStyleCascade cascade;
      OdtBodyBlockScanner scanner(cascade);
      scanner.SeedAt(index->RootOpenTag, index->Anchors[static_cast<std::size_t>(a)].Position, state);
      scanner.Feed(WordXmlBytes::AsBytes(kBody));
    });
  }
  (void)index->EstimatedTextLength(0);
  (void)index->LowerBound(1);
  BinaryWriter writer;
  if (!Guarded([&] { index->Write(writer); })) return 0;
  BinaryReader again(writer.Bytes());
  const auto reread = OdtRandomAccessIndex::Read(again);
  BinaryWriter second;
  reread->Write(second);
  if (second.Bytes() != writer.Bytes()) std::abort();
  return 0;
}

// Arbitrary bytes as an RTF file through the whole road of the viewer: the full index pass, the index written and
// read back, every block rendered from its span, every picture of the rendered blocks read again, and a search.
#include <cstddef>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>

#include "testing/rtf/rtf_memory_stream.h"
#include "viewer/core/binary_reader.h"
#include "viewer/core/binary_writer.h"
#include "viewer/core/word_document_search_matcher.h"
#include "viewer/rtf/rtf_block_html_renderer.h"
#include "viewer/rtf/rtf_compact_block_table.h"
#include "viewer/rtf/rtf_random_access_index_builder.h"

namespace {

using namespace orv;

constexpr std::int32_t kMaxBlocks = 4096;
constexpr int kMaxPictures = 64;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view rtf(reinterpret_cast<const char*>(data), size);
  testing::RtfMemoryStream stream(rtf);
  try {
    auto builder = viewer::RtfRandomAccessIndexBuilder::Incremental(stream, stream.Length(), 1, nullptr, {});
    auto index = std::make_shared<const viewer::RtfRandomAccessIndex>(builder->Complete());
    builder.reset();
    viewer::BinaryWriter writer;
    index->Write(writer);
    viewer::BinaryReader reader(writer.TakeBytes());
    index = std::make_shared<const viewer::RtfRandomAccessIndex>(viewer::RtfRandomAccessIndex::Read(reader));

    viewer::RtfCompactBlockTable table(index, stream, nullptr);
    viewer::RtfBlockHtmlRenderer renderer(index->Tables());
    const std::int32_t blocks = std::min(index->BlockCount(), kMaxBlocks);
    int pictures = 0;
    for (std::int32_t b = 0; b < blocks; ++b) {
      const std::string html = renderer.Render(stream, *index, table, b).Html;
      for (std::size_t at = html.find("data-word-picture=\""); at != std::string::npos && pictures < kMaxPictures;
           at = html.find("data-word-picture=\"", at + 1)) {
        const std::size_t colon = html.find(':', at);
        const std::size_t end = html.find('"', at + 19);
        if (colon == std::string::npos || end == std::string::npos || colon > end) break;
        renderer.ReadPicture(stream, *index, table, b, std::stoi(html.substr(colon + 1, end - colon - 1)));
        ++pictures;
      }
    }
    viewer::WordDocumentSearchMatcher matcher("a");
    viewer::RtfSpanSearch search(matcher, true);
    table.Search(0, blocks, search);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    // A rescan that disagrees with the index, or a damaged stored state, is reported by an exception.
  }
  return 0;
}

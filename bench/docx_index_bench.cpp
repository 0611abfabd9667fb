// Over the main part of the generated 200 MB text-heavy package (target docx_bench_data, about 1.9 GB of XML):
// the body block scanner's rate over the inflated bytes against libxml2's xmlTextReader reading the same bytes
// (goal: at least 5 times its rate), and the full index build with its file written at Brotli quality 9 against
// `unzip -p <file> word/document.xml > /dev/null` (goal: at most 1.5 times its time), with peak RSS and the Brotli
// time of the checkpoint windows at qualities 9 and 11. Both sides read through the same inflation, whose own time
// is measured once and taken off the scanner's and the reader's. unzip is a benchmark-only package
// (scripts/bench-packages.txt): without it that reference is reported as skipped.
#include <libxml/xmlreader.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "viewer/core/binary_writer.h"
#include "viewer/core/word_document_file_stream.h"
#include "viewer/deflate/deflate_checkpoint_table.h"
#include "viewer/docx/docx_random_access_index_builder.h"

namespace {

using namespace orv::viewer;

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double PeakRssMegabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

struct CursorInput {
  DocxEntryInflationCursor* cursor;
  std::size_t offset = 0, size = 0;
};

int ReadCallback(void* context, char* buffer, int length) {
  auto* input = static_cast<CursorInput*>(context);
  if (input->offset == input->size) {
    input->size = input->cursor->ReadNextChunk();
    input->offset = 0;
    if (input->size == 0) return 0;
  }
  const std::size_t n = std::min(static_cast<std::size_t>(length), input->size - input->offset);
  std::memcpy(buffer, input->cursor->Buffer().data() + input->offset, n);
  input->offset += n;
  return static_cast<int>(n);
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path path = argc > 1 ? argv[1] : ORV_BENCH_DATA_DIR "/docx-text-200mb.docx";
  if (!std::filesystem::exists(path)) {
    std::printf("%s is missing: build the target docx_bench_data first (cmake --build --preset <preset> --target "
                "docx_bench_data)\n",
                path.c_str());
    return 1;
  }
  WordDocumentFileStream stream(path.string());
  DocxDocumentParts parts(stream);
  const ZipEntryLocation entry = DocxRandomAccessIndexBuilder::LocateDocumentEntry(stream, parts.PartNames());
  const double megabytes = static_cast<double>(entry.UncompressedSize) / 1e6;

  auto start = std::chrono::steady_clock::now();
  {
    DocxEntryInflationCursor cursor(stream, entry, DocxEntryInflationCursor::kNoCheckpoints);
    while (cursor.ReadNextChunk() != 0) {
    }
  }
  const double inflate = Seconds(start);
  std::printf("inflation alone: %.2f s over %.0f MB\n", inflate, megabytes);

  start = std::chrono::steady_clock::now();
  std::int32_t blocks = 0;
  {
    const auto labeller = parts.CreateListLabeller();
    DocxStyleCascade& cascade = parts.StyleCascade();
    DocxBodyBlockScanner scanner(labeller->Resolver(), [&](std::string_view s) { return cascade.HeadingLevelOf(s); });
    DocxEntryInflationCursor cursor(stream, entry, DocxEntryInflationCursor::kNoCheckpoints);
    for (std::size_t n; (n = cursor.ReadNextChunk()) != 0;) scanner.Feed(cursor.Buffer().first(n));
    blocks = scanner.BlockCount();
  }
  const double scan = Seconds(start) - inflate;
  const double ours = megabytes / scan;
  std::printf("scanner: %.1f MB/s (%d blocks)\n", ours, blocks);

  start = std::chrono::steady_clock::now();
  {
    DocxEntryInflationCursor cursor(stream, entry, DocxEntryInflationCursor::kNoCheckpoints);
    CursorInput input{&cursor};
    xmlTextReaderPtr reader = xmlReaderForIO(ReadCallback, nullptr, &input, nullptr, nullptr, XML_PARSE_HUGE);
    while (xmlTextReaderRead(reader) == 1) {
    }
    xmlFreeTextReader(reader);
  }
  const double reference = megabytes / (Seconds(start) - inflate);
  std::printf("xmlTextReader: %.1f MB/s\nratio scanner / xmlTextReader = %.2f (goal: at least 5)\n", reference,
              ours / reference);

  start = std::chrono::steady_clock::now();
  const auto index = DocxRandomAccessIndexBuilder::Scan(stream, parts, 0, 0, nullptr,
                                                        DocxEntryInflationCursor::kCheckpointSpacing, nullptr, {});
  BinaryWriter writer;
  index->Write(writer, 9);
  const double build = Seconds(start);
  std::printf("full index build and write at quality 9: %.2f s, %zu anchors, %zu checkpoints, %lld-byte file, peak "
              "RSS %.0f MB\n",
              build, index->Anchors.size(), index->Checkpoints.size(), static_cast<long long>(writer.Position()),
              PeakRssMegabytes());
  for (const int quality : {9, 11}) {
    BinaryWriter scratch;
    start = std::chrono::steady_clock::now();
    DeflateCheckpointTable::Write(scratch, index->Checkpoints, DocxRandomAccessIndex::kCheckpointGroup, quality);
    std::printf("Brotli of the windows at quality %d: %.2f s (%lld bytes)\n", quality, Seconds(start),
                static_cast<long long>(scratch.Position()));
  }

  if (std::system("command -v unzip >/dev/null 2>&1") != 0) {
    std::printf("unzip: skipped (not installed; scripts/bench installs it)\n");
    return 0;
  }
  const std::string command = "unzip -p '" + path.string() + "' " + entry.Name + " > /dev/null";
  start = std::chrono::steady_clock::now();
  if (std::system(command.c_str()) != 0) {
    std::printf("unzip: failed\n");
    return 1;
  }
  const double unzip = Seconds(start);
  std::printf("unzip -p: %.2f s\nratio build / unzip = %.2f (goal: at most 1.5)\n", unzip, build / unzip);
  return 0;
}

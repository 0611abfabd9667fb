// A full pass of the ODT index builder (body scanner, list numbering, anchors, 2 MiB deflate checkpoints) over
// generated packages of 10 MB, 100 MB and 1 GB of content.xml, against a bare libxml2 xmlTextReader walk of the
// same bytes inflated by the same cursor. Rate in bytes of content.xml per second; goal: at least the reader's rate
// and 100 MB/s. Each run also prints the index size, the peak RSS, the time of the checkpoint windows at Brotli
// qualities 9 and 11, and for a body of 50,000 xml:id lists the bytes of scan state per anchor.
// The packages are written by the odt_bench_data target (build/<preset>/bench/data/).
#include <libxml/xmlreader.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "bench/bench_ratio.h"
#include "bench/odt_cursor_input.h"
#include "viewer/core/binary_writer.h"
#include "viewer/core/word_document_file_stream.h"
#include "viewer/deflate/deflate_checkpoint_table.h"
#include "viewer/docx/docx_entry_inflation.h"
#include "viewer/odt/odt_package.h"
#include "viewer/odt/odt_random_access_index.h"
#include "viewer/odt/odt_style_cascade.h"

#ifndef ORV_BENCH_DATA_DIR
#define ORV_BENCH_DATA_DIR "bench/data"
#endif

namespace {

using namespace orv::viewer;

std::string PathOf(const char* name) { return std::string(ORV_BENCH_DATA_DIR) + "/" + name; }

constexpr const char* kFiles[] = {"odt-10mb.odt", "odt-100mb.odt", "odt-1gb.odt"};

long PeakRssMb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

bool Present(benchmark::State& state, const std::string& path) {
  if (std::filesystem::exists(path)) return true;
  state.SkipWithError(("missing " + path + ": build the odt_bench_data target").c_str());
  return false;
}

// The windowed document's full pass: styles.xml, then content.xml with 2 MiB checkpoints.
std::unique_ptr<OdtRandomAccessIndex> FullPass(const std::string& path) {
  WordDocumentFileStream stream(path);
  OdtStyleCascade cascade;
  OdtPackage::ReadStyles(stream, cascade);
  return OdtRandomAccessIndexBuilder::BuildFromPackage(stream, cascade, stream.Length(), 0, nullptr,
                                                       DocxEntryInflationCursor::kCheckpointSpacing, nullptr, {});
}

void BM_BuildIndex(benchmark::State& state) {
  const std::string path = PathOf(kFiles[state.range(0)]);
  if (!Present(state, path)) return;
  std::int64_t bytes = 0, index_bytes = 0;
  std::unique_ptr<OdtRandomAccessIndex> index;
  for (auto _ : state) {
    index = FullPass(path);
    bytes = index->ContentEntry->UncompressedSize;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * bytes);
  if (!index->ConnectedShapes) index->ConnectedShapes = OdtConnectedShapeTable::Empty();
  BinaryWriter writer;
  index->Write(writer);
  index_bytes = writer.Position();
  state.counters["index_bytes"] = static_cast<double>(index_bytes);
  state.counters["blocks"] = index->BlockCount;
  state.counters["peak_rss_mb"] = static_cast<double>(PeakRssMb());
  for (const int quality : {9, 11}) {
    const auto start = std::chrono::steady_clock::now();
    BinaryWriter windows;
    DeflateCheckpointTable::Write(windows, index->Checkpoints, 8, quality);
    state.counters["windows_q" + std::to_string(quality) + "_ms"] =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }
}

void BM_LibxmlReaderWalk(benchmark::State& state) {
  const std::string path = PathOf(kFiles[state.range(0)]);
  if (!Present(state, path)) return;
  std::int64_t bytes = 0, nodes = 0;
  for (auto _ : state) {
    WordDocumentFileStream stream(path);
    const ZipEntryLocation entry = OdtPackage::LocateContentEntry(stream);
    DocxEntryInflationCursor cursor(stream, entry, DocxEntryInflationCursor::kNoCheckpoints);
    orv::bench::OdtCursorInput input{&cursor};
    xmlTextReaderPtr reader = xmlReaderForIO(orv::bench::OdtCursorInput::Read, nullptr, &input, nullptr, nullptr,
                                             XML_PARSE_NONET | XML_PARSE_HUGE);
    nodes = 0;
    while (xmlTextReaderRead(reader) == 1) nodes += xmlTextReaderNodeType(reader) != 0;
    xmlFreeTextReader(reader);
    bytes = entry.UncompressedSize;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * bytes);
  state.counters["nodes"] = static_cast<double>(nodes);
}

// Not a rate: the scan state that each anchor stores when the body holds 50,000 lists of their own identity.
void BM_ListStatePerAnchor(benchmark::State& state) {
  const std::string path = PathOf("odt-lists.odt");
  if (!Present(state, path)) return;
  std::unique_ptr<OdtRandomAccessIndex> index;
  for (auto _ : state) index = FullPass(path);
  std::size_t largest = 0, total = 0, deltas = 0;
  for (std::int32_t a = 0; a < static_cast<std::int32_t>(index->Anchors.size()); ++a) {
    const std::size_t size = index->AnchorState(a).size();
    largest = std::max(largest, size);
    total += size;
    deltas += index->Anchors[static_cast<std::size_t>(a)].ListStateDelta.size();
  }
  state.counters["anchors"] = static_cast<double>(index->Anchors.size());
  state.counters["state_bytes_max"] = static_cast<double>(largest);
  state.counters["state_bytes_mean"] =
      index->Anchors.empty() ? 0.0 : static_cast<double>(total) / static_cast<double>(index->Anchors.size());
  state.counters["stored_delta_bytes"] = static_cast<double>(deltas);
}

BENCHMARK(BM_BuildIndex)->DenseRange(0, 2)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibxmlReaderWalk)->DenseRange(0, 2)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListStatePerAnchor)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return orv::bench::RunAndPrintRatios(argc, argv,
                                       {{"BM_BuildIndex/0/", "BM_LibxmlReaderWalk/0/"},
                                        {"BM_BuildIndex/1/", "BM_LibxmlReaderWalk/1/"},
                                        {"BM_BuildIndex/2/", "BM_LibxmlReaderWalk/2/"}});
}

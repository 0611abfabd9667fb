// The seekable deflate reader against zlib over one generated XML entry of about 128 MB deflated by zlib at level
// 6 inside a zip, in one run:
// - a sequential pass of our inflater with the checkpoint selector at 2 MiB against zlib inflating the same entry
//   (goal: at least half zlib's rate);
// - 64 KiB reads at 1,000 random offsets through DeflateRandomAccessStream (checkpoints from a table written and
//   read back, as an index file gives them) against zlib inflating from the entry's start to each of 20 of those
//   offsets (goal: a random read costs at most a twentieth of reaching its offset from the start, so a ratio of
//   at least 20).
// Also prints the table's bytes per checkpoint at Brotli quality 11 and 9, and checks before timing that every one
// of the random reads gives the bytes of the generated entry.
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_ratio.h"
#include "testing/generated_xml_text.h"
#include "testing/memory_read_stream.h"
#include "testing/zip_writer.h"
#include "viewer/deflate/deflate_checkpoint_selector.h"
#include "viewer/deflate/deflate_checkpoint_table.h"
#include "viewer/deflate/deflate_random_access_stream.h"
#include "viewer/deflate/zip_entry_locator.h"

namespace {

using namespace orv::viewer;

constexpr std::size_t kEntryBytes = 128'000'000;
constexpr std::int64_t kSpan = 2 * 1024 * 1024;
constexpr int kRandomReads = 1000;
constexpr int kReferenceOffsets = 20;
constexpr std::size_t kReadBytes = 64 * 1024;

struct Data {
  std::string text;
  std::vector<std::uint8_t> zip;
  std::unique_ptr<orv::testing::MemoryReadStream> stream;
  ZipEntryLocation entry;
  std::shared_ptr<const std::vector<DeflateCheckpoint>> stored;
  std::vector<std::int64_t> offsets;
};

Data& TheData() {
  static Data* data = [] {
    auto* d = new Data();
    d->text = orv::testing::GeneratedXmlText(kEntryBytes, 27);
    {
      orv::testing::ZipWriter zip;
      zip.Add({.Name = "word/document.xml", .Deflate = {.Level = 6}}, d->text);
      zip.Finish();
      d->zip = zip.TakeBytes();
    }
    d->stream = std::make_unique<orv::testing::MemoryReadStream>(d->zip);
    d->entry = *ZipEntryLocator::Locate(*d->stream, "word/document.xml");
    DeflateCheckpointInflater inflater(*d->stream, d->entry.DataOffset, d->entry.CompressedSize);
    DeflateCheckpointSelector selector(inflater, kSpan);
    std::vector<std::uint8_t> chunk(256 * 1024);
    while (inflater.Read(chunk) > 0) {
    }
    selector.Finish();
    const auto& chosen = *selector.Chosen();
    for (const int quality : {11, 9}) {
      BinaryWriter writer;
      DeflateCheckpointTable::Write(writer, chosen, 8, quality);
      std::printf("table at quality %d: %zu checkpoints, %lld bytes, %.0f bytes per checkpoint (raw windows %.0f)\n",
                  quality, chosen.size(), static_cast<long long>(writer.Position()),
                  static_cast<double>(writer.Position()) / static_cast<double>(chosen.size()), 32768.0);
      if (quality == 11) {
        BinaryReader reader(writer.Bytes());
        d->stored = std::make_shared<const std::vector<DeflateCheckpoint>>(DeflateCheckpointTable::Read(reader));
      }
    }
    std::mt19937_64 rng(28);
    for (int i = 0; i < kRandomReads; ++i) {
      d->offsets.push_back(static_cast<std::int64_t>(rng() % (d->entry.UncompressedSize - kReadBytes)));
    }
    return d;
  }();
  return *data;
}

// The random reads give the entry's bytes (the reads the benchmark then times).
bool RandomReadsMatch(const Data& d) {
  DeflateRandomAccessStream view(*d.stream, d.entry.DataOffset, d.entry.CompressedSize, d.entry.UncompressedSize,
                                 d.stored);
  std::vector<std::uint8_t> buffer(kReadBytes);
  for (const std::int64_t offset : d.offsets) {
    view.SetPosition(offset);
    const std::size_t n = view.Read(buffer);
    if (n != buffer.size() || std::memcmp(buffer.data(), d.text.data() + offset, n) != 0) {
      std::fprintf(stderr, "random read at %lld differs from the entry\n", static_cast<long long>(offset));
      return false;
    }
  }
  std::printf("%d random reads of %zu bytes match the entry\n", kRandomReads, kReadBytes);
  return true;
}

void BM_OursSequentialWithCheckpoints(benchmark::State& state) {
  Data& d = TheData();
  std::vector<std::uint8_t> chunk(256 * 1024);
  for (auto _ : state) {
    DeflateCheckpointInflater inflater(*d.stream, d.entry.DataOffset, d.entry.CompressedSize);
    DeflateCheckpointSelector selector(inflater, kSpan);
    std::int64_t total = 0;
    while (const std::size_t n = inflater.Read(chunk)) total += static_cast<std::int64_t>(n);
    selector.Finish();
    if (total != d.entry.UncompressedSize) state.SkipWithError("short inflation");
  }
  state.SetItemsProcessed(state.iterations() * d.entry.UncompressedSize);
  state.SetBytesProcessed(state.iterations() * d.entry.UncompressedSize);
}

// zlib's inflation of the entry up to `until` output bytes.
std::int64_t ZlibInflate(const Data& d, std::int64_t until) {
  z_stream z{};
  inflateInit2(&z, -15);
  z.next_in = const_cast<Bytef*>(d.zip.data() + d.entry.DataOffset);
  z.avail_in = static_cast<uInt>(d.entry.CompressedSize);
  std::vector<std::uint8_t> out(256 * 1024);
  std::int64_t total = 0;
  while (total < until) {
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(std::min<std::int64_t>(out.size(), until - total));
    const uInt room = z.avail_out;
    const int r = inflate(&z, Z_NO_FLUSH);
    total += room - z.avail_out;
    if (r != Z_OK) break;
  }
  inflateEnd(&z);
  return total;
}

void BM_ZlibSequential(benchmark::State& state) {
  Data& d = TheData();
  for (auto _ : state) {
    if (ZlibInflate(d, d.entry.UncompressedSize) != d.entry.UncompressedSize) state.SkipWithError("short inflation");
  }
  state.SetItemsProcessed(state.iterations() * d.entry.UncompressedSize);
  state.SetBytesProcessed(state.iterations() * d.entry.UncompressedSize);
}

void BM_OursRandomReads(benchmark::State& state) {
  Data& d = TheData();
  std::vector<std::uint8_t> buffer(kReadBytes);
  for (auto _ : state) {
    DeflateRandomAccessStream view(*d.stream, d.entry.DataOffset, d.entry.CompressedSize, d.entry.UncompressedSize,
                                   d.stored);
    for (const std::int64_t offset : d.offsets) {
      view.SetPosition(offset);
      if (view.Read(buffer) != buffer.size()) state.SkipWithError("short read");
    }
  }
  state.SetItemsProcessed(state.iterations() * kRandomReads);
}

void BM_ZlibFromStartToOffset(benchmark::State& state) {
  Data& d = TheData();
  for (auto _ : state) {
    for (int i = 0; i < kReferenceOffsets; ++i) benchmark::DoNotOptimize(ZlibInflate(d, d.offsets[i]));
  }
  state.SetItemsProcessed(state.iterations() * kReferenceOffsets);
}

BENCHMARK(BM_OursSequentialWithCheckpoints)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ZlibSequential)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OursRandomReads)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ZlibFromStartToOffset)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
  if (!RandomReadsMatch(TheData())) return 1;
  return orv::bench::RunAndPrintRatios(argc, argv,
                                       {{"BM_OursSequentialWithCheckpoints", "BM_ZlibSequential"},
                                        {"BM_OursRandomReads", "BM_ZlibFromStartToOffset"}});
}

// The viewer index encodings against msgpack-cxx over the same arrays, in one run: a generated index of one
// million blocks (block starts and ends, byte ids, text-length groups, the heading blocks as an Elias-Fano
// sequence, 16,000 anchors with list-state deltas, a table of 50,000 strings) is written to a file through the
// index cache and loaded back whole, and the same arrays are packed into a file and unpacked by msgpack.
// Prints the ratio of the file sizes (goal: at most 0.6 of msgpack's) and of the load rates (goal: at least
// 1 / 1.5 of msgpack's, that is no more than 1.5 times its load time), and the write rates for reference.
#include <unistd.h>

#include <msgpack.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_ratio.h"
#include "viewer/core/elias_fano_sequence.h"
#include "viewer/core/index_binary_arrays.h"
#include "viewer/core/word_document_index_cache.h"
#include "viewer/core/word_index_span_anchor.h"
#include "viewer/core/word_index_text_length_groups.h"
#include "viewer/core/word_list_counter_state.h"

namespace {

using namespace orv::viewer;
namespace fs = std::filesystem;

constexpr int kBlocks = 1'000'000;
constexpr int kAnchors = 16'000;
constexpr int kStrings = 50'000;

// Carries an anchor in types that msgpack can pack. The macro packs the fields as an array without
// names, so their order is the format for both packing and unpacking.
struct MsgpackAnchor {
  std::int32_t FirstBlock;
  std::int64_t Position;
  std::int64_t PreviousBlockPosition;
  std::uint8_t Kind;
  std::vector<unsigned char> Delta;
  MSGPACK_DEFINE_ARRAY(FirstBlock, Position, PreviousBlockPosition, Kind, Delta)
};

// The first three arrays run in parallel, one entry per block; headings holds block numbers. The
// same type serves as the generated input and as the result of LoadOurs, so main can compare the
// two field by field.
struct IndexArrays {
  std::vector<std::int64_t> starts;
  std::vector<std::int64_t> ends;
  std::vector<std::int16_t> ids;
  std::vector<std::int32_t> groups;
  std::vector<std::int32_t> headings;
  std::vector<WordIndexSpanAnchor> anchors;
  std::vector<std::string> strings;
};

// The same arrays in plain form: headings stays a list of integers here, where WriteOurs makes an
// Elias-Fano sequence of it.
struct MsgpackIndex {
  std::vector<std::int64_t> starts;
  std::vector<std::int64_t> ends;
  std::vector<std::int16_t> ids;
  std::vector<std::int32_t> groups;
  std::vector<std::int32_t> headings;
  std::vector<MsgpackAnchor> anchors;
  std::vector<std::string> strings;
  MSGPACK_DEFINE_ARRAY(starts, ends, ids, groups, headings, anchors, strings)
};

// All random choices come from one generator with a fixed seed, so the index is the same in every
// run, and an added draw changes everything generated after it.
IndexArrays Generate() {
  std::mt19937 rng(26);
  IndexArrays a;
  a.starts.resize(kBlocks);
  a.ends.resize(kBlocks);
  a.ids.resize(kBlocks);
  std::vector<std::int32_t> lengths(kBlocks);
  std::int64_t at = 0;
  for (int i = 0; i < kBlocks; ++i) {
    a.starts[i] = at;
    const auto length = static_cast<std::int32_t>(20 + rng() % 400);
    lengths[i] = length;
    // The gap moves only the next start, not this block's end. A block of length 100 at 0 ends at
    // 100, and with a gap the next one starts at 107.
    at += length + (rng() % 20 == 0 ? 7 : 0);  // now and then a gap between blocks
    a.ends[i] = a.starts[i] + length;
    // Nine in ten ids lie in 0 to 11 and the rest in 0 to 599, so about 6 % are above 255 and do
    // not fit in one byte.
    a.ids[i] = static_cast<std::int16_t>(rng() % 10 == 0 ? rng() % 600 : rng() % 12);
    // Block numbers are added in rising order, as an Elias-Fano sequence needs; about 20,000 of
    // them are expected.
    if (rng() % 50 == 0) a.headings.push_back(i);
  }
  // The single lengths are not kept in the index, only what Totals makes of them.
  a.groups = WordIndexTextLengthGroups::Totals(lengths);

  // One state grows through all the steps, and a serialized snapshot is kept after each. Deltas
  // takes the whole list, so it can run only after the loop.
  std::vector<std::vector<std::uint8_t>> states;
  WordListCounterState state;
  for (int k = 0; k < kAnchors; ++k) {
    const auto list = static_cast<std::int32_t>(rng() % 20);
    auto& counters = state.Counters[list];
    // Never shrinks the list and leaves at least one counter, so the modulo on the next line
    // cannot divide by zero. A list with 3 counters that draws 1 keeps its 3.
    counters.resize(std::max<std::size_t>(counters.size(), 1 + rng() % 3));
    ++counters[rng() % counters.size()];
    state.UsedLevels.insert({list, static_cast<std::int32_t>(rng() % 3)});
    states.push_back(WordListCounterState::Serialize(state));
  }
  const std::vector<std::vector<std::uint8_t>> deltas = WordListCounterState::Deltas(states);
  for (int k = 0; k < kAnchors; ++k) {
    // The product is taken in 64 bits because 15,999 * 1,000,000 does not fit in 32. Anchors fall
    // every 62.5 blocks, rounded down: 0, 62, 125, and at last 999,937.
    const int block = static_cast<int>(static_cast<std::int64_t>(k) * kBlocks / kAnchors);
    // Block 0 has no block before it, so its anchor gets -1 as the previous position and Other as
    // the previous kind.
    a.anchors.push_back({block, a.starts[block], block == 0 ? -1 : a.starts[block - 1],
                         block == 0 ? WordDocumentBlockKind::Other : WordDocumentBlockKind::Paragraph,
                         deltas[static_cast<std::size_t>(k)]});
  }
  const char* words[] = {"פרק", "הלכות", "שבת", "סימן", "ברכות", "קריאת", "שמע", "תפילה", "Chapter", "Part"};
  for (int i = 0; i < kStrings; ++i) {
    std::string s;
    for (int w = 0, n = 2 + static_cast<int>(rng() % 5); w < n; ++w) {
      if (w > 0) s += ' ';
      s += words[rng() % 10];
    }
    // The numbers repeat after 613 strings and the words come from a list of ten, so the table has
    // much repetition for both formats to store.
    s += " " + std::to_string(i % 613);
    a.strings.push_back(std::move(s));
  }
  return a;
}

// Generated once and shared by main and the benchmarks. main calls it before the benchmarks start,
// so no timing includes it.
const IndexArrays& Data() {
  static const IndexArrays data = Generate();
  return data;
}

// The process id keeps runs at the same time apart. The folder is created only on the first call,
// so nothing can be written here after main has removed it.
fs::path Folder() {
  static const fs::path folder = [] {
    fs::path p = fs::temp_directory_path() / ("viewer_index_bench." + std::to_string(::getpid()));
    fs::create_directories(p);
    return p;
  }();
  return folder;
}

// The order of these calls is the file's layout, and LoadOurs must read in the same order. The
// ends are written with the starts at hand, so reading them needs the starts too.
void WriteOurs(BinaryWriter& w, const IndexArrays& a) {
  IndexBinaryArrays::WriteDeltaVarints(w, a.starts);
  IndexBinaryArrays::WriteBlockEnds(w, a.starts, a.ends);
  IndexBinaryArrays::WriteByteIds(w, a.ids);
  IndexBinaryArrays::WriteVarints(w, a.groups);
  EliasFanoSequence(a.headings).Write(w);
  WordIndexSpanAnchor::WriteAll(w, a.anchors);
  IndexBinaryArrays::WriteCompressedStrings(w, a.strings);
}

// Reads in the order of WriteOurs. The starts come first because the ends, the check of the groups
// and the anchors all depend on them.
IndexArrays LoadOurs(const std::string& path) {
  std::optional<BinaryReader> r = IndexBinaryArrays::TryOpenInMemory(path);
  IndexArrays a;
  a.starts = IndexBinaryArrays::ReadDeltaVarints(*r);
  a.ends = IndexBinaryArrays::ReadBlockEnds(*r, a.starts);
  a.ids = IndexBinaryArrays::ReadByteIds(*r);
  a.groups = IndexBinaryArrays::ReadVarints(*r);
  WordIndexTextLengthGroups::Validate(a.groups, static_cast<std::int32_t>(a.starts.size()));
  a.headings = EliasFanoSequence::Read(*r).ToArray();
  // Takes the block count and the last block's end from the arrays already loaded, so there must
  // be at least one block.
  a.anchors = WordIndexSpanAnchor::ReadAll(*r, static_cast<std::int32_t>(a.starts.size()), a.ends.back());
  a.strings = IndexBinaryArrays::ReadCompressedStrings(*r);
  return a;
}

MsgpackIndex ToMsgpack(const IndexArrays& a) {
  // The initializers follow the order of the fields in MsgpackIndex; the empty braces stand for
  // the anchors, which the loop fills.
  MsgpackIndex m{a.starts, a.ends, a.ids, a.groups, a.headings, {}, a.strings};
  for (const WordIndexSpanAnchor& x : a.anchors) {
    m.anchors.push_back({x.FirstBlock, x.Position, x.PreviousBlockPosition,
                         static_cast<std::uint8_t>(x.PreviousBlockKind),
                         std::vector<unsigned char>(x.ListStateDelta.begin(), x.ListStateDelta.end())});
  }
  return m;
}

// The stream is flushed and closed when it goes out of scope, so a caller that asks for the file
// size afterwards sees all the bytes.
void WriteFile(const fs::path& path, const char* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data, static_cast<std::streamsize>(size));
}

std::string OursPath() { return (Folder() / "ours.wordindex").string(); }
std::string MsgpackPath() { return (Folder() / "reference.msgpack").string(); }

void BM_OursWrite(benchmark::State& state) {
  const IndexArrays& a = Data();
  for (auto _ : state) {
    WordDocumentIndexCache::WriteAtomically(OursPath(), [&](BinaryWriter& w) { WriteOurs(w, a); });
  }
  // An item is one whole index, so the rate is indexes per second.
  state.SetItemsProcessed(state.iterations());
  state.counters["bytes"] = static_cast<double>(fs::file_size(OursPath()));
}

void BM_MsgpackWrite(benchmark::State& state) {
  // Converted before the loop, so the timing covers packing and writing but not the copy into
  // msgpack's types.
  const MsgpackIndex m = ToMsgpack(Data());
  for (auto _ : state) {
    // A new buffer in each pass, so its growth is part of the measured time.
    msgpack::sbuffer buffer;
    msgpack::pack(buffer, m);
    WriteFile(MsgpackPath(), buffer.data(), buffer.size());
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["bytes"] = static_cast<double>(fs::file_size(MsgpackPath()));
}

void BM_OursLoad(benchmark::State& state) {
  // Writes its own input, so the benchmark also works when a filter leaves out BM_OursWrite.
  WordDocumentIndexCache::WriteAtomically(OursPath(), [&](BinaryWriter& w) { WriteOurs(w, Data()); });
  for (auto _ : state) {
    IndexArrays a = LoadOurs(OursPath());
    benchmark::DoNotOptimize(a.strings.data());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_MsgpackLoad(benchmark::State& state) {
  {
    // The inner block frees the packed buffer and the converted copy before the timing starts.
    msgpack::sbuffer buffer;
    msgpack::pack(buffer, ToMsgpack(Data()));
    WriteFile(MsgpackPath(), buffer.data(), buffer.size());
  }
  for (auto _ : state) {
    const std::optional<std::vector<std::uint8_t>> bytes = WordDocumentIndexCache::TryReadSidecar(MsgpackPath());
    // The handle owns the memory of the unpacked objects, so it must live until convert has copied
    // them into m.
    const msgpack::object_handle handle =
        msgpack::unpack(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    MsgpackIndex m;
    handle.get().convert(m);
    benchmark::DoNotOptimize(m.strings.data());
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_OursWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MsgpackWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OursLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MsgpackLoad)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The loaded index must equal what was written.
  WordDocumentIndexCache::WriteAtomically(OursPath(), [](BinaryWriter& w) { WriteOurs(w, Data()); });
  const IndexArrays back = LoadOurs(OursPath());
  const IndexArrays& a = Data();
  // Checked before anything is timed: an index that reads back differently ends the run with 1 and
  // no figures.
  if (back.starts != a.starts || back.ends != a.ends || back.ids != a.ids || back.groups != a.groups ||
      back.headings != a.headings || back.anchors != a.anchors || back.strings != a.strings) {
    std::fprintf(stderr, "viewer_index_bench: the index did not read back unchanged\n");
    return 1;
  }
  // Packed in memory for its size alone, which equals that of the file since WriteFile adds
  // nothing. The comparison thus needs no msgpack benchmark to have run.
  msgpack::sbuffer buffer;
  msgpack::pack(buffer, ToMsgpack(a));
  const auto ours = static_cast<double>(fs::file_size(OursPath()));
  const auto reference = static_cast<double>(buffer.size());
  const int rc = orv::bench::RunAndPrintRatios(argc, argv,
                                               {{"BM_OursLoad", "BM_MsgpackLoad"}, {"BM_OursWrite", "BM_MsgpackWrite"}});
  std::printf("size ours / msgpack = %.0f / %.0f bytes = %.3f (goal: at most 0.6)\n", ours, reference,
              ours / reference);
  // A rate is the inverse of a time: loading in 150 ms against 100 ms gives 0.667, just at the
  // goal.
  std::printf("load rate ours / msgpack: goal at least %.3f (no more than 1.5 times its load time)\n", 1 / 1.5);
  // Has to come after the benchmarks, which write and read their files in this folder.
  fs::remove_all(Folder());
  return rc;
}

/*
 * Builds compound files in memory with the testing writer, alters chosen fields, and checks what
 * the reader returns or refuses. Pattern makes the expected content, ReadAll fetches the actual
 * content, and OpenError turns a refusal into its message. The global allocation operators are
 * replaced for the whole binary and keep a running and a peak byte count, which the last test
 * compares with the size of its file. A test that measures must first set the peak back to the
 * current count, since earlier tests have raised it.
 */
#include "viewer/doc/compound_file_reader.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <numeric>

#include "base/errors.h"
#include "testing/doc/compound_file_writer.h"
#include "viewer/doc/doc_memory_stream.h"

// Peak heap use of this test binary, to show that hostile containers cannot make the reader allocate without bound.
namespace {
// Bytes in live blocks, measured by malloc_usable_size both when a block is taken and when it is
// given back, so that the two cancel out.
std::atomic<long long> g_heap_now{0};
std::atomic<long long> g_heap_peak{0};
void* Counted(std::size_t n) {
  // malloc(0) may return null, which would look like a failed allocation, so at least one byte is
  // requested.
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  const long long now = g_heap_now += static_cast<long long>(malloc_usable_size(p));
  long long peak = g_heap_peak.load();
  // A failed exchange reloads peak with the current value. The loop ends when this thread has
  // stored its count or another has stored one at least as high.
  while (now > peak && !g_heap_peak.compare_exchange_weak(peak, now)) {
  }
  return p;
}
// Deleting null is allowed and must leave the counter alone.
void Uncounted(void* p) {
  if (!p) return;
  // The size has to be read before the block is freed.
  g_heap_now -= static_cast<long long>(malloc_usable_size(p));
  std::free(p);
}
}  // namespace
// All forms of new and delete are replaced together, because a block taken by Counted has to be
// given back through Uncounted.
void* operator new(std::size_t n) { return Counted(n); }
void* operator new[](std::size_t n) { return Counted(n); }
// The nothrow forms too (std::stable_sort takes its buffer so), or their blocks would reach the replaced delete
// from another allocator.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return Counted(n);
  } catch (const std::bad_alloc&) {
    // The nothrow form reports failure by null, so the exception from Counted must not leave this
    // noexcept function.
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t& tag) noexcept { return operator new(n, tag); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Uncounted(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Uncounted(p); }
void operator delete(void* p) noexcept { Uncounted(p); }
void operator delete[](void* p) noexcept { Uncounted(p); }
// The size passed in is not needed, since Uncounted asks the allocator for it.
void operator delete(void* p, std::size_t) noexcept { Uncounted(p); }
void operator delete[](void* p, std::size_t) noexcept { Uncounted(p); }

namespace orv::viewer {
namespace {

using testing::CompoundFileImage;
using testing::CompoundFileOptions;
using testing::CompoundFileWriter;

// The term i * 7 repeats every 256 bytes, so by itself it would make all 512-byte sectors alike.
// Adding i >> 9 shifts each sector by one: with seed 1, byte 0 is 1 and byte 512 is 2, so
// neighbouring sectors that are swapped show up. Different seeds tell streams apart.
std::vector<std::uint8_t> Pattern(std::size_t n, std::uint8_t seed) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(seed + i * 7 + (i >> 9));
  return v;
}

std::vector<std::uint8_t> ReadAll(ISeekableReadStream& s) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(s.Length()));
  s.SetPosition(0);
  // A short read shrinks the result, so it shows up as a wrong size and not as trailing zeros.
  out.resize(s.Read(out));
  return out;
}

// Counts the reads that reach the file.
class CountingStream final : public ISeekableReadStream {
 public:
  explicit CountingStream(std::vector<std::uint8_t> bytes) : inner_(std::move(bytes)) {}
  std::size_t Read(std::span<std::uint8_t> buffer) override {
    ++reads;
    return inner_.Read(buffer);
  }
  std::int64_t Position() const override { return inner_.Position(); }
  void SetPosition(std::int64_t p) override { inner_.SetPosition(p); }
  std::int64_t Length() const override { return inner_.Length(); }
  // Public so that a test can set it to zero after the reader has been opened.
  int reads = 0;

 private:
  DocMemoryStream inner_;
};

// Catches InvalidDataError alone; another exception passes through and fails the calling test.
std::string OpenError(const std::vector<std::uint8_t>& bytes) {
  DocMemoryStream file(bytes);
  try {
    CompoundFileReader reader(file);
  } catch (const base::InvalidDataError& e) {
    return e.what();
  }
  return "";
}

struct LayoutCase {
  int shift;
  std::uint32_t cutoff;
  std::uint32_t header_fat_entries;
  std::uint32_t min_fat_sectors;
};

class CompoundLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

// Streams on either side of the cutoff, in both sector sizes and with FAT sectors listed in the header or in the
// DIFAT chain, read back exactly; the ones below the cutoff come from the mini stream.
TEST_P(CompoundLayoutTest, StreamsReadBackWhereverTheyLie) {
  const LayoutCase c = GetParam();
  CompoundFileWriter w;
  const std::vector<std::pair<std::string, std::size_t>> streams = {
      {"AtCutoff", c.cutoff}, {"BelowCutoff", c.cutoff - 1}, {"Tiny", 1}, {"Empty", 0}, {"Big", 3 * 4096 + 5}};
  std::uint8_t seed = 1;
  for (const auto& [name, size] : streams) w.AddStream(name, Pattern(size, seed++));
  CompoundFileOptions o;
  o.sector_shift = c.shift;
  o.mini_stream_cutoff = c.cutoff;
  o.header_fat_entries = c.header_fat_entries;
  o.min_fat_sectors = c.min_fat_sectors;
  const CompoundFileImage image = w.Build(o);
  DocMemoryStream file(image.bytes);
  CompoundFileReader reader(file);
  EXPECT_EQ(reader.SectorSize(), 1u << c.shift);
  EXPECT_EQ(reader.MiniStreamCutoff(), c.cutoff);
  // The streams are visited in the same order as when they were added, so restarting the seed
  // gives each its own pattern again.
  seed = 1;
  for (const auto& [name, size] : streams) {
    SCOPED_TRACE(name);
    auto s = reader.OpenRootStream(name);
    ASSERT_TRUE(s);
    EXPECT_EQ(ReadAll(*s), Pattern(size, seed++));
    // Checks the premise of the test: the image lists a start sector just for the streams that
    // reach the cutoff, so the others really went through the mini stream.
    EXPECT_EQ(image.start_sectors.count(name) == 1, size >= c.cutoff && size > 0);
  }
  EXPECT_FALSE(reader.OpenRootStream("Missing"));
}

// The rows cover 512-byte sectors (shift 9) and 4096-byte ones (shift 12), a cutoff as low as 100,
// and FAT sizes of 130 and 300 sectors, which exceed the 109 numbers that LoadFat takes from the
// header.
INSTANTIATE_TEST_SUITE_P(Layouts, CompoundLayoutTest,
                         ::testing::Values(LayoutCase{9, 4096, 109, 0}, LayoutCase{12, 4096, 109, 0},
                                           LayoutCase{9, 100, 109, 0}, LayoutCase{9, 4096, 0, 0},
                                           LayoutCase{12, 4096, 0, 3}, LayoutCase{9, 4096, 109, 130},
                                           LayoutCase{9, 4096, 1, 300}));

// A stream wholly described by FAT sectors that only the DIFAT chain lists, past the header's 109.
TEST(CompoundFileReaderTest, FatPastTheHeadersDifatEntries) {
  CompoundFileWriter w;
  // One FAT sector of 128 entries describes 128 × 512 bytes, or 64 KiB, so the data alone needs
  // 111 FAT sectors, two more than the header can list.
  const std::size_t size = 111 * 128 * 512;
  w.AddStream("Large", Pattern(size, 5));
  const CompoundFileImage image = w.Build();
  ASSERT_FALSE(image.difat_sectors.empty());
  ASSERT_GT(image.fat_sectors.size(), 109u);
  DocMemoryStream file(image.bytes);
  CompoundFileReader reader(file);
  auto s = reader.OpenRootStream("Large");
  // To get here the chain has to run through 111 × 128 = 14208 sectors, while the header's FAT
  // sectors describe only 109 × 128 = 13952. A reader that ignored the DIFAT chain would come up
  // short.
  s->SetPosition(static_cast<std::int64_t>(size) - 1000);
  std::vector<std::uint8_t> tail(1000);
  ASSERT_EQ(s->Read(tail), 1000u);
  EXPECT_TRUE(std::equal(tail.begin(), tail.end(), Pattern(size, 5).end() - 1000));
}

TEST(CompoundFileReaderTest, HeaderRefusals) {
  CompoundFileWriter w;
  w.AddStream("S", Pattern(10, 0));
  struct Row {
    int shift, mini_shift;
    std::string error;
  };
  const Row rows[] = {
      {9, 6, ""},
      {12, 6, ""},
      {8, 6, "Damaged compound file: sector shift 8 / mini sector shift 6 (MS-CFB allows 9 or 12 / 6)."},
      {9, 5, "Damaged compound file: sector shift 9 / mini sector shift 5 (MS-CFB allows 9 or 12 / 6)."},
      {12, 5, "Damaged compound file: sector shift 12 / mini sector shift 5 (MS-CFB allows 9 or 12 / 6)."},
      {-1, 6, "Damaged compound file: sector shift -1 / mini sector shift 6 (MS-CFB allows 9 or 12 / 6)."},
  };
  for (const Row& r : rows) {
    CompoundFileOptions o;
    // The body is laid out with a valid shift even where the header states a bad one, so the
    // header field alone causes the refusal.
    o.sector_shift = r.shift == 12 ? 12 : 9;
    o.header_sector_shift = r.shift;
    o.header_mini_sector_shift = r.mini_shift;
    EXPECT_EQ(OpenError(w.Build(o).bytes), r.error) << r.shift << "/" << r.mini_shift;
  }

  std::vector<std::uint8_t> good = w.Build().bytes;
  std::vector<std::uint8_t> bad_signature = good;
  // Flips one bit in the last byte of the signature, so a comparison that stopped early would miss
  // it.
  bad_signature[7] ^= 1;
  // Seven bytes are one short of the signature, and the empty file has none of it.
  for (const auto& bytes : {bad_signature, std::vector<std::uint8_t>(good.begin(), good.begin() + 7),
                            std::vector<std::uint8_t>{}}) {
    EXPECT_EQ(OpenError(bytes), "Not an OLE compound file.");
  }

  // A directory whose chain starts at a free sector number has no root entry.
  std::vector<std::uint8_t> no_directory = good;
  // Offset 48 holds the directory's first sector. Four bytes of 0xFE make 0xFEFEFEFE, which is
  // below kMaxRegularSector, so ChainOf stops because that sector would lie past the end of the
  // file.
  for (int i = 0; i < 4; ++i) no_directory[48 + i] = 0xFE;
  EXPECT_EQ(OpenError(no_directory), "Damaged compound file: its directory chain is empty (no root entry).");
}

TEST(CompoundFileReaderTest, DirectoryNamesAndLookup) {
  CompoundFileWriter w;
  w.AddStream("Data", Pattern(20, 1));
  w.AddStream("DATA", Pattern(20, 2));
  w.AddStream("Storage/Inner", Pattern(20, 3));
  // Unused entries must not keep the container from opening: ReadDirectory refuses a bad name
  // length only where the type is not 0.
  w.AddUnusedEntry(200);
  w.AddUnusedEntry(7);
  {
    DocMemoryStream file(w.Build().bytes);
    CompoundFileReader reader(file);
    // An exact name is found first; a name in other letter case finds a child too, as the format compares names.
    EXPECT_EQ(ReadAll(*reader.OpenRootStream("Data")), Pattern(20, 1));
    EXPECT_EQ(ReadAll(*reader.OpenRootStream("DATA")), Pattern(20, 2));
    ASSERT_TRUE(reader.FindRootChild("data"));
    EXPECT_EQ(reader.FindRootChild("sToRaGe")->Type, 1);
    // Whole names are compared, so a prefix finds nothing.
    EXPECT_FALSE(reader.FindRootChild("Dat"));
    // This stream hangs below Storage and can be reached only through a Child link, which the
    // lookup does not follow.
    EXPECT_FALSE(reader.FindRootChild("Inner"));
    const auto storage = reader.FindRootChild("Storage");
    ASSERT_TRUE(storage);
    EXPECT_EQ(storage->Type, 1);
    EXPECT_EQ(reader.Directory()[0].Type, 5);
    EXPECT_EQ(reader.Directory()[0].Name, "Root Entry");
  }
  // Each length breaks the rule in its own way: 66 is even but over 64, 7 is small enough but odd,
  // and 200 is far too long.
  for (std::uint16_t length : {66, 7, 200}) {
    // Works on a copy, so that a length set in one round does not carry over into the next.
    CompoundFileWriter bad = w;
    bad.SetNameLength("DATA", length);
    const int id = bad.Build().entry_ids.at("DATA");
    EXPECT_EQ(OpenError(bad.Build().bytes), "Damaged compound file: directory entry " + std::to_string(id) +
                                                " has a name length of " + std::to_string(length) +
                                                " bytes (at most 64).");
  }
}

TEST(CompoundFileReaderTest, ChainsAndSizesThatDisagree) {
  CompoundFileWriter w;
  // At 5000 bytes the stream is above the cutoff of 4096 and fills ten regular sectors of 512,
  // with 120 bytes to spare in the last.
  w.AddStream("Big", Pattern(5000, 9));
  CompoundFileImage image = w.Build();
  const std::uint32_t first = image.start_sectors.at("Big");
  const std::size_t entry = image.EntryOffset(image.entry_ids.at("Big"));

  {  // A declared size longer than the chain is cut to the chain; the high half of the size is ignored.
    CompoundFileImage longer = image;
    longer.SetU32(entry + 120, 100000);
    longer.SetU32(entry + 124, 7);
    DocMemoryStream file(longer.bytes);
    CompoundFileReader reader(file);
    EXPECT_EQ(reader.FindRootChild("Big")->Size, 100000);
    auto s = reader.OpenRootStream("Big");
    EXPECT_EQ(s->Length(), 10 * 512);
    // The stream now runs to the end of its tenth sector, so the 120 bytes after the real content
    // are cut off before comparing.
    std::vector<std::uint8_t> head = ReadAll(*s);
    head.resize(5000);
    EXPECT_EQ(head, Pattern(5000, 9));
  }
  {  // A FAT chain that loops ends one sector after the FAT's own size.
    CompoundFileImage cyclic = image;
    // The tenth sector now leads back to the first. The size set next is so large that the chain,
    // not the size, decides the length.
    cyclic.SetFatEntry(first + 9, first);
    cyclic.SetU32(entry + 120, 0x7FFFFFFF);
    DocMemoryStream file(cyclic.bytes);
    CompoundFileReader reader(file);
    auto s = reader.OpenRootStream("Big");
    EXPECT_LE(s->Chain().size(), reader.FatEntryCount() + 1);
    const std::vector<std::uint8_t> all = ReadAll(*s);
    EXPECT_EQ(static_cast<std::int64_t>(all.size()), s->Length());
    EXPECT_TRUE(std::equal(all.begin(), all.begin() + 5000, Pattern(5000, 9).begin()));
    // After ten sectors, or 5120 bytes, the loop is back at the first sector, so the next 512
    // bytes repeat the stream's beginning.
    EXPECT_TRUE(std::equal(all.begin() + 5120, all.begin() + 5120 + 512, all.begin()));
  }
  {  // A chain whose sectors lie out of order (runs first, first+5..first+9, first+1..first+4) reads in chain
     // order from any offset, across the runs.
    CompoundFileImage scattered = image;
    // Three changed links are enough, since the other sectors still lead to their neighbours. The
    // value 0xFFFFFFFE ends the chain, being above kMaxRegularSector.
    scattered.SetFatEntry(first, first + 5);
    scattered.SetFatEntry(first + 9, first + 1);
    scattered.SetFatEntry(first + 4, 0xFFFFFFFEu);
    std::vector<std::uint8_t> expected;
    for (const std::uint32_t k : {0u, 5u, 6u, 7u, 8u, 9u, 1u, 2u, 3u, 4u}) {
      const auto at = scattered.bytes.begin() + scattered.SectorOffset(first + k);
      expected.insert(expected.end(), at, at + 512);
    }
    expected.resize(5000);
    DocMemoryStream file(scattered.bytes);
    CompoundFileReader reader(file);
    auto s = reader.OpenRootStream("Big");
    EXPECT_EQ(s->Chain(), (std::vector<std::uint32_t>{first, first + 5, first + 6, first + 7, first + 8, first + 9,
                                                      first + 1, first + 2, first + 3, first + 4}));
    // The runs cover bytes 0 to 511, 512 to 3071 and from 3072 on. So 511 and 3071 start on the
    // last byte of a run, 512 starts on the first, 2600 crosses into the third run, and 4999
    // leaves a single byte to read.
    for (const std::int64_t at : {0, 300, 511, 512, 2600, 3071, 4999}) {
      std::vector<std::uint8_t> part(1500);
      s->SetPosition(at);
      part.resize(s->Read(part));
      const std::size_t n = std::min<std::size_t>(1500, 5000 - static_cast<std::size_t>(at));
      EXPECT_EQ(part, std::vector<std::uint8_t>(expected.begin() + at, expected.begin() + at + static_cast<std::ptrdiff_t>(n)))
          << at;
    }
  }
  {  // A read from the middle of a sector over contiguous sectors returns everything in one base read; positions
     // clamp.
    CountingStream file(image.bytes);
    CompoundFileReader reader(file);
    auto s = reader.OpenRootStream("Big");
    s->SetPosition(300);
    std::vector<std::uint8_t> part(2000);
    // Opening the container has already read the header, the FAT and the directory, so the count
    // starts again here.
    file.reads = 0;
    EXPECT_EQ(s->Read(part), 2000u);
    // Bytes 300 to 2299 lie in the single run of ten sectors, so no second read is needed.
    EXPECT_EQ(file.reads, 1);
    EXPECT_TRUE(std::equal(part.begin(), part.end(), Pattern(5000, 9).begin() + 300));
    // Ten bytes past the end would be 5010; the seek answers the clamped 5000, where a read
    // returns nothing.
    EXPECT_EQ(s->Seek(10, SeekOrigin::End), 5000);
    EXPECT_EQ(s->Read(part), 0u);
    s->SetPosition(-5);
    EXPECT_EQ(s->Position(), 0);
  }
}

// A one-megabyte file whose DIFAT sector names itself as the next one and whose header asks for ever more FAT
// sectors: the FAT stays within the file's own sector count.
TEST(CompoundFileReaderTest, SelfReferencingDifatStaysSmall) {
  for (int shift : {9, 12}) {
    CompoundFileWriter w;
    w.AddStream("WordDocument", Pattern(1 << 20, 3));
    CompoundFileOptions o;
    o.sector_shift = shift;
    CompoundFileImage image = w.Build(o);
    // One of the document's own data sectors is turned into the DIFAT sector, so the file does not
    // grow.
    const std::uint32_t difat = image.start_sectors.at("WordDocument") + 3;
    const std::size_t at = static_cast<std::size_t>(image.SectorOffset(difat));
    const std::uint32_t per = image.sector_size / 4;
    // The slots name sectors 0, 1 and 2 in turn. None is free, so each pass over this sector would
    // add another 127 or 1023 FAT sectors.
    for (std::uint32_t i = 0; i + 1 < per; ++i) image.SetU32(at + 4 * i, i % 3);
    image.SetU32(at + 4 * (per - 1), difat);
    // Offsets 44, 68 and 72 hold the number of FAT sectors, the first DIFAT sector and the number
    // of DIFAT sectors. Both counts are set to their maximum, so that they limit nothing.
    image.SetU32(44, 0xFFFFFFFF);
    image.SetU32(68, difat);
    image.SetU32(72, 0xFFFFFFFF);
    // Must be taken before the bytes are moved into the stream.
    const long long size = static_cast<long long>(image.bytes.size());
    DocMemoryStream file(std::move(image.bytes));
    // Measured once the file is in memory, so that its own bytes don't count towards the reader's
    // use.
    const long long before = g_heap_now.load();
    g_heap_peak = before;
    try {
      CompoundFileReader reader(file);
      if (auto s = reader.OpenRootStream("WordDocument")) ReadAll(*s);
    } catch (const base::InvalidDataError& e) {
      // The FAT now comes from sectors that were never meant as one, so opening may succeed or
      // fail; a failure has to be reported as damage.
      EXPECT_EQ(std::string(e.what()).rfind("Damaged compound file: ", 0), 0u) << e.what();
    }
    // For this file of about 1 MiB the limit is a little over 5 MiB. Without the cap in LoadFat,
    // some 2048 passes of 127 FAT sectors of 512 bytes would need more than 130 MB.
    EXPECT_LT(g_heap_peak.load() - before, 4 * size + (1 << 20)) << "shift " << shift;
  }
}

}  // namespace
}  // namespace orv::viewer

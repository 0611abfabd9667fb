/*
 * Checks the seekable views of a zip entry, deflated and stored, by comparing what they return
 * with the same range of the original text. Most tests build a zip in memory, locate its entry,
 * scan it once to collect checkpoints and then read through a view in an order that makes it
 * resume, skip or use its history. The others cover a checkpoint list that grows during use, a
 * declared size that is too large, damaged data and a file released between reads. Random offsets
 * come from fixed seeds, so a failure repeats.
 */
#include "viewer/deflate/deflate_random_access_stream.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/errors.h"
#include "testing/generated_xml_text.h"
#include "testing/memory_read_stream.h"
#include "testing/temp_dir.h"
#include "testing/zip_writer.h"
#include "viewer/core/word_document_file_stream.h"
#include "viewer/deflate/deflate_checkpoint_selector.h"
#include "viewer/deflate/deflate_checkpoint_table.h"
#include "viewer/deflate/zip_entry_locator.h"
#include "viewer/deflate/zip_stored_entry_stream.h"

namespace orv::viewer {
namespace {

using Bytes = std::vector<std::uint8_t>;
using orv::testing::MemoryReadStream;
using Checkpoints = std::shared_ptr<const std::vector<DeflateCheckpoint>>;

Bytes ToBytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// The result shrinks to the number of bytes read, so comparing it with a slice checks the count as
// well as the content.
Bytes ReadAt(ISeekableReadStream& stream, std::int64_t at, std::size_t count) {
  Bytes b(count);
  stream.SetPosition(at);
  b.resize(stream.Read(b));
  return b;
}

// Both ends are clamped to the text, so a range reaching past the end gives the shorter result a
// correct read would give, and one starting beyond it gives nothing.
Bytes Slice(const Bytes& b, std::int64_t at, std::size_t count) {
  const auto from = static_cast<std::size_t>(std::min<std::int64_t>(at, static_cast<std::int64_t>(b.size())));
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from),
               b.begin() + static_cast<std::ptrdiff_t>(std::min(b.size(), from + count)));
}

// A zip with one deflated entry of `text`, located, with checkpoints every `span` bytes from a first scan.
struct Package {
  // The entry must be located before the inflater can be given its range. The loop discards its
  // output: it only drives the inflater through the whole entry between the selector's creation
  // and its Finish, after which the list is taken.
  Package(const Bytes& text, std::int64_t span, orv::testing::DeflateOptions options = {}) : stream(Make(text, options)) {
    entry = *ZipEntryLocator::Locate(stream, "word/document.xml");
    DeflateCheckpointInflater inflater(stream, entry.DataOffset, entry.CompressedSize);
    DeflateCheckpointSelector selector(inflater, span);
    Bytes chunk(256 * 1024);
    while (inflater.Read(chunk) > 0) {
    }
    selector.Finish();
    checkpoints = selector.Chosen();
  }
  static Bytes Make(const Bytes& text, const orv::testing::DeflateOptions& options) {
    orv::testing::ZipWriter zip;
    zip.Add({.Name = "[Content_Types].xml", .Method = 0}, "<Types/>");
    zip.Add({.Name = "word/document.xml", .Deflate = options}, text);
    zip.Finish();
    return zip.TakeBytes();
  }
  // The view refers to this package's stream without owning it, so the package must outlive each
  // view made here.
  DeflateRandomAccessStream View(Checkpoints list) {
    return DeflateRandomAccessStream(stream, entry.DataOffset, entry.CompressedSize, entry.UncompressedSize, list);
  }

  MemoryReadStream stream;
  ZipEntryLocation entry;
  Checkpoints checkpoints;
};

TEST(ZipStoredEntryStreamTest, ClampsItsPositionAndReadsOnlyItsWindow) {
  const Bytes file = ToBytes("0123456789abcdefghij");
  MemoryReadStream stream(file);
  // The window is the 10 bytes from file offset 5, "56789abcde"; the letters from f on must not
  // show up in any read.
  ZipStoredEntryStream entry(stream, 5, 10);
  EXPECT_EQ(entry.Length(), 10);
  // Positions outside this view are clamped, not refused as in the deflated view: -5 becomes 0 and
  // 11 becomes 10.
  entry.SetPosition(-5);
  EXPECT_EQ(entry.Position(), 0);
  entry.SetPosition(11);
  EXPECT_EQ(entry.Position(), 10);
  Bytes b(20);
  EXPECT_EQ(entry.Read(b), 0u);
  // 10 - 3 is 7; from there -100 would be -93, which clamps to 0.
  EXPECT_EQ(entry.Seek(-3, SeekOrigin::End), 7);
  EXPECT_EQ(entry.Seek(-100, SeekOrigin::Current), 0);
  stream.SetPosition(0);  // someone else moved the stream
  // Position 2 is file offset 7, so 8 bytes are left and the request for 20 is cut to them,
  // wherever the shared stream stood before.
  EXPECT_EQ(ReadAt(entry, 2, 20), ToBytes("789abcde"));
  EXPECT_EQ(ReadAt(entry, 9, 20), ToBytes("e"));
  EXPECT_EQ(entry.Seek(4, SeekOrigin::Begin), 4);
  b.resize(3);
  EXPECT_EQ(entry.Read(b), 3u);
  EXPECT_EQ(b, ToBytes("9ab"));
  EXPECT_EQ(entry.Position(), 7);
}

TEST(DeflateRandomAccessStreamTest, PositionOutsideTheDataFailsNamingValue) {
  const Bytes text = ToBytes(orv::testing::GeneratedXmlText(10'000, 1));
  Package p(text, 4096);
  DeflateRandomAccessStream view = p.View(p.checkpoints);
  EXPECT_EQ(view.Length(), static_cast<std::int64_t>(text.size()));
  // The length itself is a valid position, where reads give 0 bytes, so the first bad value above
  // is one more.
  for (const std::int64_t bad : {std::int64_t{-5}, view.Length() + 1}) {
    try {
      view.SetPosition(bad);
      ADD_FAILURE() << bad;
    } catch (const base::ArgumentOutOfRangeError& e) {
      EXPECT_EQ(e.ParamName(), "value");
    }
  }
  EXPECT_THROW(view.Seek(1, SeekOrigin::End), base::ArgumentOutOfRangeError);
  EXPECT_EQ(view.Seek(0, SeekOrigin::End), view.Length());
  Bytes b(10);
  EXPECT_EQ(view.Read(b), 0u);
  EXPECT_EQ(ReadAt(view, view.Length() - 3, 10), Slice(text, view.Length() - 3, 10));
}

TEST(DeflateRandomAccessStreamTest, LastThenFirstThenMiddle) {
  const Bytes text = ToBytes(orv::testing::GeneratedXmlText(1'500'000, 2));
  // zlib's blocks of such XML hold a few hundred KiB; cut them smaller for checkpoints this close.
  Package p(text, 128 * 1024, {.Level = 6, .FlushEvery = 30'000, .Flush = orv::testing::DeflateFlush::Block});
  ASSERT_GT(p.checkpoints->size(), 5u);
  DeflateRandomAccessStream view = p.View(p.checkpoints);
  const std::int64_t n = view.Length();
  EXPECT_EQ(ReadAt(view, n - 1, 1), Slice(text, n - 1, 1));
  EXPECT_EQ(ReadAt(view, 0, 1), Slice(text, 0, 1));
  EXPECT_EQ(ReadAt(view, n / 2, 100'000), Slice(text, n / 2, 100'000));
  // Reading on costs no resume; a short way back is served from the history.
  const std::int64_t resumes = view.ResumeCount();
  Bytes b(50'000);
  ASSERT_EQ(view.Read(b), b.size());
  EXPECT_EQ(b, Slice(text, n / 2 + 100'000, 50'000));
  // The inflater now stands at n/2 + 150,000, exactly where this read ends. It therefore starts
  // 30,000 bytes back, inside a 32 KiB history; were it not there, the view would have to resume
  // and the count would rise.
  EXPECT_EQ(ReadAt(view, n / 2 + 120'000, 30'000), Slice(text, n / 2 + 120'000, 30'000));
  EXPECT_EQ(view.ResumeCount(), resumes);
  // A short way ahead skips forward from where the inflater is.
  EXPECT_EQ(ReadAt(view, n / 2 + 200'000, 10), Slice(text, n / 2 + 200'000, 10));
  EXPECT_EQ(view.ResumeCount(), resumes);
}

TEST(DeflateRandomAccessStreamTest, RandomReadsMatchStraightInflation) {
  const Bytes text = ToBytes(orv::testing::GeneratedXmlText(3'000'000, 3));
  for (const auto& options : {orv::testing::DeflateOptions{.Level = 6},
                              orv::testing::DeflateOptions{.Level = 9, .FlushEvery = 50'000,
                                                           .Flush = orv::testing::DeflateFlush::Block}}) {
    Package p(text, 200'000, options);
    // Live checkpoints, the same read back from a table, and none at all.
    BinaryWriter w;
    DeflateCheckpointTable::Write(w, *p.checkpoints, 8);
    BinaryReader r(w.Bytes());
    const auto stored = std::make_shared<const std::vector<DeflateCheckpoint>>(DeflateCheckpointTable::Read(r));
    // The empty pointer becomes an empty list in the view, so each of its resumes begins at the
    // start of the data.
    for (const Checkpoints& list : {p.checkpoints, stored, Checkpoints()}) {
      DeflateRandomAccessStream view = p.View(list);
      std::mt19937 rng(17);
      for (int i = 0; i < 60; ++i) {
        // Taking the generator's raw output modulo the size, without a library distribution, keeps
        // the offsets the same on every standard library.
        const std::int64_t at = rng() % text.size();
        const std::size_t count = 1 + rng() % 70'000;
        ASSERT_EQ(ReadAt(view, at, count), Slice(text, at, count)) << at;
      }
    }
  }
}

TEST(DeflateRandomAccessStreamTest, ViewOverAListThatIsStillGrowing) {
  const Bytes text = ToBytes(orv::testing::GeneratedXmlText(2'000'000, 4));
  const Bytes zip = Package::Make(text, {.Level = 6, .FlushEvery = 30'000, .Flush = orv::testing::DeflateFlush::Block});
  MemoryReadStream stream(zip);
  const ZipEntryLocation entry = *ZipEntryLocator::Locate(stream, "word/document.xml");
  DeflateCheckpointInflater scan(stream, entry.DataOffset, entry.CompressedSize);
  DeflateCheckpointSelector selector(scan, 100'000);
  // The view gets the selector's list before the scan has read anything, so it sees checkpoints
  // only as they are added to that shared list.
  DeflateRandomAccessStream view(stream, entry.DataOffset, entry.CompressedSize, entry.UncompressedSize,
                                 selector.Chosen());
  std::mt19937 rng(5);
  Bytes chunk(64 * 1024);
  std::int64_t scanned = 0;
  Bytes scanned_bytes;
  while (const std::size_t n = scan.Read(chunk)) {
    scanned_bytes.insert(scanned_bytes.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
    scanned += static_cast<std::int64_t>(n);
    // The view shares the stream with the scan, which keeps working afterwards.
    const std::int64_t at = rng() % scanned;
    // Compared with the full text and not with scanned_bytes, because a read that starts within
    // the scanned part may run up to 4,999 bytes past it.
    ASSERT_EQ(ReadAt(view, at, 5000), Slice(text, at, 5000));
  }
  selector.Finish();
  // Shows that the view's moves of the shared stream did not disturb the scan.
  EXPECT_EQ(scanned_bytes, text);
  EXPECT_GT(selector.Chosen()->size(), 10u);
}

TEST(DeflateRandomAccessStreamTest, DataThatEndsBeforeItsDeclaredSize) {
  const Bytes text = ToBytes(orv::testing::GeneratedXmlText(300'000, 6));
  Package p(text, 64 * 1024);
  // The length is declared 1000 bytes too large, so the view's own clamp does not stop reads at
  // the true end.
  DeflateRandomAccessStream view(p.stream, p.entry.DataOffset, p.entry.CompressedSize,
                                 p.entry.UncompressedSize + 1000, p.checkpoints);
  // Reading through the end gives what is there.
  EXPECT_EQ(ReadAt(view, view.Length() - 2000, 5000), Slice(text, view.Length() - 2000, 5000));
  try {
    // This position is 990 bytes past the true end, so the data runs out while skipping towards
    // it, and that throws.
    ReadAt(view, view.Length() - 10, 5);
    ADD_FAILURE();
  } catch (const base::EndOfDataError& e) {
    EXPECT_STREQ(e.what(), "Deflate stream ended before the requested offset.");
  }
  // The view recovers: the next read starts afresh.
  EXPECT_EQ(ReadAt(view, 1000, 10), Slice(text, 1000, 10));
  // Damaged data fails the read with the inflater's error.
  Bytes damaged = Package::Make(text, {});
  MemoryReadStream probe(damaged);
  const ZipEntryLocation entry = *ZipEntryLocator::Locate(probe, "word/document.xml");
  // The first 100 compressed bytes stay intact. XOR with a nonzero value changes each byte it
  // touches, so the damage is certain.
  for (std::int64_t i = entry.DataOffset + 100; i < entry.DataOffset + entry.CompressedSize; i += 997) damaged[i] ^= 0x5A;
  MemoryReadStream broken(damaged);
  DeflateRandomAccessStream bad(broken, entry.DataOffset, entry.CompressedSize, entry.UncompressedSize, nullptr);
  Bytes b(text.size());
  bad.SetPosition(0);
  try {
    // Raw deflate carries no checksum, so damage may decode to wrong bytes instead of failing.
    // Either outcome passes, as long as the text does not come back intact.
    const std::size_t n = bad.Read(b);
    EXPECT_NE(Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n)), text);
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Deflate: ", 0), 0u) << e.what();
  }
}

TEST(DeflateRandomAccessStreamTest, FileStreamMayBeReleasedBetweenReads) {
  const Bytes text = ToBytes(orv::testing::GeneratedXmlText(800'000, 7));
  const Bytes zip = Package::Make(text, {});
  orv::testing::TempDir dir;
  const auto path = dir / "doc.zip";
  {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(zip.data(), 1, zip.size(), f);
    std::fclose(f);
  }
  WordDocumentFileStream file(path.string());
  // The entry is stored in lower case, so this lookup also requires that names match regardless of
  // case.
  const ZipEntryLocation entry = *ZipEntryLocator::Locate(file, "WORD/DOCUMENT.XML");
  file.Release();
  DeflateRandomAccessStream view(file, entry.DataOffset, entry.CompressedSize, entry.UncompressedSize, nullptr);
  // 8 is the length of "<Types/>", which is stored uncompressed, so its data can be read directly.
  ZipStoredEntryStream types(file, ZipEntryLocator::Locate(file, "[content_types].xml")->DataOffset, 8);
  std::mt19937 rng(8);
  for (int i = 0; i < 20; ++i) {
    // Two views take turns on one file stream with a release after each, so neither may count on
    // the file being open or on where the other left it.
    const std::int64_t at = rng() % text.size();
    ASSERT_EQ(ReadAt(view, at, 3000), Slice(text, at, 3000));
    file.Release();
    EXPECT_EQ(ReadAt(types, 0, 100), ToBytes("<Types/>"));
    file.Release();
  }
}

}  // namespace
}  // namespace orv::viewer

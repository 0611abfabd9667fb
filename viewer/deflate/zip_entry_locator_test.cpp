/*
 * Builds zip files with ZipWriter, mostly in memory, and compares what the enumerator and Locate
 * report with what was written. Damage comes from writer options or from patching bytes at a
 * signature found by FindSignature. Failures are checked by error type and full message, since
 * callers can tell structural faults from a truncated file by them.
 */
#include "viewer/deflate/zip_entry_locator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/errors.h"
#include "testing/memory_read_stream.h"
#include "testing/temp_dir.h"
#include "testing/zip_writer.h"
#include "viewer/core/word_document_file_stream.h"
#include "viewer/deflate/deflate_random_access_stream.h"
#include "viewer/deflate/zip_stored_entry_stream.h"

namespace orv::viewer {
namespace {

using Bytes = std::vector<std::uint8_t>;
using orv::testing::MemoryReadStream;
using orv::testing::ZipEntryOptions;
using orv::testing::ZipWriter;

// Runs the enumeration to its end, so an error in a later entry surfaces too; ExpectFailure
// depends on that.
std::vector<ZipEntryLocation> All(ISeekableReadStream& stream) {
  std::vector<ZipEntryLocation> out;
  for (const ZipEntryLocation& e : ZipEntryLocator::EnumerateEntries(stream)) out.push_back(e);
  return out;
}

// An exception of a type other than E is not caught here and fails the test through the framework.
template <class E>
void ExpectFailure(const Bytes& zip, const std::string& message) {
  SCOPED_TRACE(message);
  MemoryReadStream stream(zip);
  try {
    All(stream);
    ADD_FAILURE() << "no error";
  } catch (const E& e) {
    EXPECT_EQ(std::string(e.what()), message);
  }
}

// Makes a single Read and shrinks the result to what came back, so a short read shows up as a size
// mismatch.
Bytes Read(ISeekableReadStream& stream, std::int64_t at, std::size_t count) {
  Bytes b(count);
  stream.SetPosition(at);
  b.resize(stream.Read(b));
  return b;
}

TEST(ZipEntryLocatorTest, ListsEntriesWithTheirDataOffsets) {
  ZipWriter zip;
  zip.Add({.Name = "mimetype", .Method = 0}, "application/vnd.oasis.opendocument.text");
  zip.Add({.Name = "word/document.xml"}, std::string(5000, 'x'));
  // The name takes more bytes than characters, so lengths must be counted in bytes. The extra
  // block has id 0x5455 and one byte of payload: ReadZip64Extra steps over 4 + 1 bytes and finds
  // no Zip64 block.
  zip.Add({.Name = "word/media/ים.png", .Method = 12, .Extra = {0x55, 0x54, 1, 0, 7}, .Comment = "c"}, "raw");
  zip.Add({.Name = "described.xml", .DataDescriptor = true}, "<a/>");
  zip.Add({.Name = "big.bin", .Method = 0, .Zip64 = true}, "z64");
  zip.Finish();
  const auto written = zip.Entries();
  MemoryReadStream stream(zip.TakeBytes());
  const auto entries = All(stream);
  ASSERT_EQ(entries.size(), written.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(written[i].Name);
    EXPECT_EQ(entries[i].Name, written[i].Name);
    EXPECT_EQ(entries[i].CompressionMethod, written[i].Method);
    EXPECT_EQ(entries[i].DataOffset, static_cast<std::int64_t>(written[i].DataOffset));
    EXPECT_EQ(entries[i].CompressedSize, static_cast<std::int64_t>(written[i].CompressedSize));
    EXPECT_EQ(entries[i].UncompressedSize, static_cast<std::int64_t>(written[i].UncompressedSize));
    EXPECT_EQ(entries[i].Crc32, written[i].Crc32);
    EXPECT_EQ(entries[i].IsStored(), written[i].Method == 0);
    EXPECT_EQ(entries[i].IsDeflate(), written[i].Method == 8);
  }
  EXPECT_EQ(Read(stream, entries[0].DataOffset, 39), Bytes(std::string_view("application/vnd.oasis.opendocument.text").begin(),
                                                          std::string_view("application/vnd.oasis.opendocument.text").end()));
  EXPECT_EQ(entries[2].ToString(), "ZipEntryLocation { Name = word/media/ים.png, DataOffset = " +
                                       std::to_string(entries[2].DataOffset) +
                                       ", CompressedSize = 3, UncompressedSize = 3, CompressionMethod = 12, Crc32 = " +
                                       std::to_string(entries[2].Crc32) + ", IsStored = False, IsDeflate = False }");
  EXPECT_EQ(entries[1], entries[1]);
  EXPECT_NE(entries[1], entries[3]);
}

TEST(ZipEntryLocatorTest, LocateIgnoresCaseAndTakesTheFirst) {
  ZipWriter zip;
  zip.Add({.Name = "[Content_Types].xml"}, "t");
  zip.Add({.Name = "word/document.xml"}, "first");
  // Equal to the entry before it when case is ignored, so the lookup below shows that directory
  // order decides.
  zip.Add({.Name = "Word/Document.XML"}, "second");
  zip.Add({.Name = "Ωμέγα/ÄRGER.xml"}, "greek");
  // 0x8E is a UTF-8 continuation byte with no lead byte before it, so it is invalid on its own.
  zip.Add({.Name = "dos\x8E.txt"}, "a legacy code-page name");
  zip.Finish();
  MemoryReadStream stream(zip.TakeBytes());
  const auto found = ZipEntryLocator::Locate(stream, "WORD/DOCUMENT.XML");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->Name, "word/document.xml");
  // Letters outside ASCII differ in case here, which takes the comparison through FoldedCodePoint.
  const auto greek = ZipEntryLocator::Locate(stream, "ωμέγα/ärger.XML");
  ASSERT_TRUE(greek.has_value());
  EXPECT_EQ(greek->Name, "Ωμέγα/ÄRGER.xml");
  // One name is a prefix of the other in this and the next check, so only the final test that both
  // names are used up rejects them.
  EXPECT_FALSE(ZipEntryLocator::Locate(stream, "word/document.xm").has_value());
  EXPECT_FALSE(ZipEntryLocator::Locate(stream, "word/document.xml2").has_value());
  EXPECT_FALSE(ZipEntryLocator::Locate(stream, "word@document.xml").has_value());
  // Names are read as UTF-8 whatever the flags say: a byte that is not UTF-8 becomes U+FFFD.
  const auto legacy = ZipEntryLocator::Locate(stream, "DOS\uFFFD.TXT");
  ASSERT_TRUE(legacy.has_value());
  EXPECT_EQ(legacy->Name, "dos\uFFFD.txt");
}

TEST(ZipEntryLocatorTest, EndRecordIsFoundBehindTheLongestComment) {
  ZipWriter zip;
  zip.Add({.Name = "a.txt"}, "a");
  // A comment that holds a false end-record signature: the one nearest the end is taken.
  std::string comment(65535, 'c');
  // With 65,535 bytes of comment the end record starts exactly 65,557 bytes before the end, the
  // last place the backward scan looks.
  zip.SetComment(comment);
  zip.Finish();
  MemoryReadStream stream(zip.TakeBytes());
  ASSERT_EQ(All(stream).size(), 1u);

  ZipWriter damaged;
  damaged.Add({.Name = "a.txt"}, "a");
  damaged.SetDamageEndSignature(true);
  damaged.Finish();
  ExpectFailure<base::InvalidDataError>(damaged.TakeBytes(), "Zip: end of central directory not found.");
  ExpectFailure<base::InvalidDataError>(Bytes(100'000, 0x50), "Zip: end of central directory not found.");
  // The signature is complete, but a file under 22 bytes cannot hold an end record and is not
  // scanned at all.
  ExpectFailure<base::InvalidDataError>(Bytes{0x50, 0x4B, 5, 6}, "Zip: end of central directory not found.");
  // An end record 65,558 bytes before the end is out of reach.
  ZipWriter far;
  far.Add({.Name = "a.txt"}, "a");
  far.Finish();
  Bytes far_bytes = far.TakeBytes();
  // The zeros push the end record out of the scanned tail and cannot form a signature themselves.
  far_bytes.insert(far_bytes.end(), 65537, 0);
  ExpectFailure<base::InvalidDataError>(far_bytes, "Zip: end of central directory not found.");
}

TEST(ZipEntryLocatorTest, MoreThan65535EntriesAreReadThroughZip64) {
  ZipWriter zip;
  const int count = 70'000;
  // 70,000 does not fit the 16-bit count of the plain end record, so the listing is complete only
  // if the 64-bit count is used. Empty stored entries keep the archive small.
  for (int i = 0; i < count; ++i) zip.Add({.Name = "e" + std::to_string(i), .Method = 0}, "");
  zip.Finish();
  MemoryReadStream stream(zip.TakeBytes());
  std::int64_t n = 0;
  std::string last;
  for (const ZipEntryLocation& e : ZipEntryLocator::EnumerateEntries(stream)) {
    ++n;
    last = e.Name;
  }
  EXPECT_EQ(n, count);
  EXPECT_EQ(last, "e69999");
}

TEST(ZipEntryLocatorTest, OffsetsBeyondFourGiBAreReadThroughZip64) {
  orv::testing::TempDir dir;
  const auto path = dir / "sparse.zip";
  const std::string text(200'000, 'q');
  {
    // The inner scope destroys the writer before the file is opened for reading.
    ZipWriter zip(path);
    zip.Add({.Name = "low.txt", .Method = 0}, "below");
    // 5 << 30 is 5,368,709,120, past the 4,294,967,295 that a 32-bit offset can hold, so the
    // entries after it need 64-bit local header offsets.
    zip.Skip(std::uint64_t{5} << 30);
    zip.Add({.Name = "high.txt", .Method = 0}, "above four GiB");
    zip.Add({.Name = "high.xml"}, text);
    zip.Finish();
  }
  WordDocumentFileStream file(path.string());
  const auto entries = All(file);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_LT(entries[0].DataOffset, 100);
  EXPECT_GT(entries[1].DataOffset, std::int64_t{5} << 30);
  ZipStoredEntryStream high(file, entries[1].DataOffset, entries[1].CompressedSize);
  // Larger than the 14-byte entry on purpose: the window must stop at the entry's end and not
  // return bytes of the next header.
  Bytes b(100);
  b.resize(high.Read(b));
  EXPECT_EQ(std::string(b.begin(), b.end()), "above four GiB");
  DeflateRandomAccessStream xml(file, entries[2].DataOffset, entries[2].CompressedSize, entries[2].UncompressedSize,
                                nullptr);
  EXPECT_EQ(Read(xml, 150'000, 10), Bytes(10, 'q'));
}

// Finds a 32-bit signature in the bytes, from the end.
std::size_t FindSignature(const Bytes& b, std::uint32_t signature) {
  // Needs at least 4 bytes, as the subtraction is unsigned.
  for (std::size_t i = b.size() - 4; i-- > 0;) {
    std::uint32_t v;
    // Copied because the position may be unaligned. The value is in host byte order, so it matches
    // the file's little-endian signatures on a little-endian machine.
    std::memcpy(&v, b.data() + i, 4);
    if (v == signature) return i;
  }
  return std::string::npos;
}

TEST(ZipEntryLocatorTest, DamagedDirectoriesFail) {
  {
    ZipWriter zip;
    zip.Add({.Name = "a"}, "a");
    zip.Add({.Name = "b", .DamageCentralSignature = true}, "b");
    zip.Finish();
    ExpectFailure<base::InvalidDataError>(zip.TakeBytes(), "Zip: bad central directory entry.");
  }
  {
    ZipWriter zip;
    // Caught only because the enumeration reads local headers by default; the central entry itself
    // is intact.
    zip.Add({.Name = "a", .DamageLocalSignature = true}, "a");
    zip.Finish();
    ExpectFailure<base::InvalidDataError>(zip.TakeBytes(), "Zip: bad local file header.");
  }
  // Zip64 sizes and offsets of 2^63 or more would turn negative; data just below 2^63 would end past it.
  const ZipEntryOptions extremes[] = {
      {.Name = "a", .Zip64 = true, .DeclaredUncompressedSize = 1ull << 63},
      {.Name = "a", .Zip64 = true, .DeclaredCompressedSize = ~0ull},
      {.Name = "a", .Zip64 = true, .DeclaredCompressedSize = (1ull << 63) - 8},
  };
  // The first two fail the check against the int64 maximum. The third, 2^63 - 8, passes it and
  // fails once the data offset is known, because any offset above 7 takes the end past 2^63 - 1.
  for (const ZipEntryOptions& options : extremes) {
    ZipWriter zip;
    zip.Add(options, "a");
    zip.Finish();
    ExpectFailure<base::InvalidDataError>(zip.TakeBytes(), "Zip: bad central directory entry.");
  }
  {
    // A directory offset 20 bytes before the end record: the file ends inside the entry there.
    ZipWriter zip;
    zip.Add({.Name = "a"}, "a");
    zip.Finish();
    Bytes b = zip.TakeBytes();
    const std::size_t end = FindSignature(b, 0x06054B50);
    // From there 20 + 22 = 42 bytes remain, fewer than the 46 of a central entry, so the read runs
    // out before the signature is looked at.
    const auto offset = static_cast<std::uint32_t>(end - 20);
    std::memcpy(b.data() + end + 16, &offset, 4);
    ExpectFailure<base::EndOfDataError>(b, "Zip: the file ends inside its directory.");
  }
  {
    // A Zip64 end record that claims 2^64 - 1 entries: the two there are read, then the directory fails.
    ZipWriter zip;
    zip.Add({.Name = "a"}, "a");
    zip.Add({.Name = "b"}, "b");
    zip.SetForceZip64EndRecord(true);
    zip.Finish();
    Bytes b = zip.TakeBytes();
    const std::size_t record = FindSignature(b, 0x06064B50);
    // Bytes 32 to 39 of the Zip64 end record hold the entry count that FindCentralDirectory
    // returns.
    std::memset(b.data() + record + 32, 0xFF, 8);
    MemoryReadStream stream(b);
    ZipEntryEnumerator entries = ZipEntryLocator::EnumerateEntries(stream);
    EXPECT_EQ(entries.Next()->Name, "a");
    EXPECT_EQ(entries.Next()->Name, "b");
    // The third read lands on the record behind the directory, whose signature is not that of a
    // central entry. The failure clears the remaining count, so the call after it reports the end
    // instead of throwing again.
    EXPECT_THROW(entries.Next(), base::InvalidDataError);
    EXPECT_FALSE(entries.Next().has_value());
  }
}

}  // namespace
}  // namespace orv::viewer

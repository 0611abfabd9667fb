/*
 * Pins how the download records and the delete result look in MessagePack. Expected bytes are
 * built by hand, key by key in field order, and compared with what the writer produces; the same
 * bytes are then read back. Further cases read partial or odd maps to fix what a missing key, a
 * nil or an unlisted enumeration value turns into. Renaming, reordering or adding a field breaks
 * the byte comparisons.
 */
#include "schema/download_records.h"

#include <gtest/gtest.h>

#include "schema/hebrew_books_records.h"
#include "schema/msgpack.h"

namespace orv::schema {
namespace {

// Appends a short string (fixstr) to the expected bytes.
void Str(Bytes& out, const std::string& s) {
  // The length sits in the low five bits, so this holds for at most 31 bytes. "Phase" gives 0xa5,
  // but 32 characters would give 0xa0 again, the header of an empty string.
  out.push_back(static_cast<std::uint8_t>(0xa0 | s.size()));
  out.insert(out.end(), s.begin(), s.end());
}

TEST(DownloadRecords, ProgressGoldenBytes) {
  SeforimLibraryDownloadProgress p;
  p.Phase = SeforimLibraryDownloadPhase::Downloading;
  p.Received = 1000;
  p.Total = 5'000'000'000;
  p.ReleaseTag = "v1";
  p.Pending = true;
  // 0x80 plus nine entries. Fields left at their default and null optionals are written too, so
  // the count is the number of fields in the record and grows with each one added.
  Bytes expected = {0x89};
  Str(expected, "Phase");
  expected.push_back(0x02);
  Str(expected, "Received");
  // 1000 does not fit one byte, so 0xcd announces a 16-bit number, high byte first: 3 * 256 + 232.
  expected.insert(expected.end(), {0xcd, 0x03, 0xe8});
  Str(expected, "Total");
  // Five billion is above the 32-bit range, so 0xcf and eight bytes follow: 1 * 4294967296 +
  // 705032704.
  expected.insert(expected.end(), {0xcf, 0x00, 0x00, 0x00, 0x01, 0x2a, 0x05, 0xf2, 0x00});
  Str(expected, "ReleaseTag");
  Str(expected, "v1");
  Str(expected, "Failure");
  expected.push_back(0x00);
  Str(expected, "Detail");
  expected.push_back(0xc0);
  Str(expected, "Pending");
  expected.push_back(0xc3);
  Str(expected, "Running");
  expected.push_back(0xc2);
  Str(expected, "Notice");
  expected.push_back(0xc0);
  EXPECT_EQ(MsgPack::Ser(p), expected);
  EXPECT_EQ(MsgPack::De<SeforimLibraryDownloadProgress>(expected), p);

  // A failure carries its code and text.
  p.Phase = SeforimLibraryDownloadPhase::Failed;
  p.Failure = SeforimLibraryDownloadFailure::ChecksumMismatch;
  p.Detail = "expected a, got b";
  p.Notice = "patch-v1-v2.db.zst: its SHA-256 is c, the manifest says d";
  // This notice is longer than the 31 bytes Str can encode. The round trip shows only that writer
  // and reader agree; the layout itself is pinned by the bytes above.
  EXPECT_EQ(MsgPack::De<SeforimLibraryDownloadProgress>(MsgPack::Ser(p)), p);
}

TEST(DownloadRecords, ReadingIsTolerantOfUnknownValuesAndStrictAboutNils) {
  // An enumeration value outside the list is read back as that number.
  Bytes bytes = {0x82};
  Str(bytes, "Failure");
  // 0x29 is 41 in a single byte. The map names Failure before ReleaseTag, the reverse of the field
  // order, so reading must go by key and not by position.
  bytes.push_back(0x29);
  Str(bytes, "ReleaseTag");
  bytes.push_back(0xc0);
  const auto p = MsgPack::De<SeforimLibraryDownloadProgress>(bytes);
  EXPECT_EQ(static_cast<int>(p.Failure), 41);
  EXPECT_EQ(ToString(p.Failure), "41");
  EXPECT_EQ(p.ReleaseTag, "");  // nil text reads as empty
  // The map has no Phase key, so the member keeps its initial value. That differs from a key that
  // is present with nil, tried next.
  EXPECT_EQ(p.Phase, SeforimLibraryDownloadPhase::Idle);
  // A nil where the phase is expected fails the record.
  Bytes nil_phase = {0x81};
  Str(nil_phase, "Phase");
  nil_phase.push_back(0xc0);
  EXPECT_ANY_THROW(MsgPack::De<SeforimLibraryDownloadProgress>(nil_phase));
  EXPECT_EQ(ToString(SeforimLibraryDownloadPhase::Extracting), "Extracting");
  EXPECT_EQ(ToString(SeforimLibraryDownloadFailure::NotEnoughDiskSpace), "NotEnoughDiskSpace");
}

TEST(DownloadRecords, OwnLibrarySizesAboveFourGigabytesAreUint64) {
  struct Case {
    std::int64_t size;
    Bytes value;
  };
  // Each size takes the shortest form that holds it: 4294967295 is the last to fit four bytes
  // (0xce), one more needs eight (0xcf), and 0 is a single byte. SizeBytes is signed, yet values
  // from 0 up use the unsigned forms.
  const Case cases[] = {{4294967295, {0xce, 0xff, 0xff, 0xff, 0xff}},
                        {4294967296, {0xcf, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00}},
                        {0, {0x00}}};
  for (const auto& c : cases) {
    OwnSeforimLibraryInfo info;
    info.Path = "/b/seforim.db";
    info.Exists = true;
    info.SizeBytes = c.size;
    Bytes expected = {0x85};
    Str(expected, "Path");
    Str(expected, "/b/seforim.db");
    Str(expected, "Exists");
    expected.push_back(0xc3);
    Str(expected, "SizeBytes");
    expected.insert(expected.end(), c.value.begin(), c.value.end());
    Str(expected, "InUse");
    expected.push_back(0xc2);
    Str(expected, "Declined");
    expected.push_back(0xc2);
    EXPECT_EQ(MsgPack::Ser(info), expected) << c.size;
    EXPECT_EQ(MsgPack::De<OwnSeforimLibraryInfo>(expected), info);
  }
}

TEST(DownloadRecords, DeleteResultGoldenBytes) {
  HbDeleteLocalResult r;
  r.Ok = true;
  Bytes expected = {0x84};
  Str(expected, "Ok");
  expected.push_back(0xc3);
  Str(expected, "NotFound");
  expected.push_back(0xc2);
  Str(expected, "NoRecycleBin");
  expected.push_back(0xc2);
  Str(expected, "Error");
  expected.push_back(0xc0);
  EXPECT_EQ(MsgPack::Ser(r), expected);
  // 0x80 is a map without entries, so every member must come out at its default.
  EXPECT_EQ(MsgPack::De<HbDeleteLocalResult>(Bytes{0x80}), HbDeleteLocalResult{});
}

}  // namespace
}  // namespace orv::schema

/*
 * Checks the local file records against hand-built MessagePack bytes, mostly in both directions
 * through ExpectGolden. Str supplies keys and texts, and raw bytes supply the map headers, arrays,
 * flags and nils between them. Partial maps then test how a single odd value is decoded.
 */
#include "schema/local_file_records.h"

#include <gtest/gtest.h>

#include "schema/msgpack.h"

namespace orv::schema {
namespace {

// Appends a short string (fixstr) to the expected bytes.
void Str(Bytes& out, const std::string& s) {
  // The length shares this byte with the prefix, so s may have at most 31 characters.
  out.push_back(static_cast<std::uint8_t>(0xa0 | s.size()));
  out.insert(out.end(), s.begin(), s.end());
}

// Checks writing and reading separately against the same bytes. A plain round trip would miss a
// mistake that Ser and De share, such as a wrong key.
template <class R>
void ExpectGolden(const R& record, const Bytes& expected) {
  EXPECT_EQ(MsgPack::Ser(record), expected);
  EXPECT_EQ(MsgPack::De<R>(expected), record);
}

TEST(LocalFileRecords, PickerResultsGoldenBytes) {
  Bytes file = {0x83};
  Str(file, "Path");
  Str(file, "/d/a.pdf");
  Str(file, "FileName");
  Str(file, "a.pdf");
  Str(file, "Cancelled");
  file.push_back(0xc2);
  ExpectGolden(PickLocalFileResult{"/d/a.pdf", "a.pdf", false}, file);

  Bytes folder = {0x82};
  Str(folder, "Path");
  Str(folder, "");
  Str(folder, "Cancelled");
  folder.push_back(0xc3);
  ExpectGolden(PickFolderResult{"", true}, folder);
}

TEST(LocalFileRecords, ListLocalFolderResultGoldenBytes) {
  ListLocalFolderResult r;
  // Files is set after FolderTitles here but comes before it in the bytes: the order follows the
  // record's field list, not the assignments.
  r.Folders = {"y"};
  r.FolderTitles = {""};
  r.Files = {"A.txt", "b.pdf"};
  r.FileTitles = {"", "t"};
  Bytes expected = {0x85};
  Str(expected, "Folders");
  expected.push_back(0x91);
  Str(expected, "y");
  Str(expected, "Files");
  expected.push_back(0x92);
  Str(expected, "A.txt");
  Str(expected, "b.pdf");
  Str(expected, "FolderTitles");
  expected.push_back(0x91);
  Str(expected, "");
  Str(expected, "FileTitles");
  expected.push_back(0x92);
  Str(expected, "");
  Str(expected, "t");
  Str(expected, "Error");
  expected.push_back(0xc0);
  ExpectGolden(r, expected);

  // A missing folder: four empty arrays and "notFound".
  Bytes missing = {0x85};
  for (const char* key : {"Folders", "Files", "FolderTitles", "FileTitles"}) {
    Str(missing, key);
    missing.push_back(0x90);
  }
  Str(missing, "Error");
  Str(missing, "notFound");
  ListLocalFolderResult not_found;
  not_found.Error = "notFound";
  ExpectGolden(not_found, missing);
}

TEST(LocalFileRecords, WritePdfTailArgsGoldenBytesAndStrictOffset) {
  WritePdfTailArgs a;
  a.Path = "/a.pdf";
  // 5000000000 is 0x12a05f200, beyond 32 bits, so the expected value is 0xcf with eight bytes.
  a.Offset = 5'000'000'000;
  a.Tail = Bytes{0x25, 0x0a};
  Bytes expected = {0x84};
  Str(expected, "Path");
  Str(expected, "/a.pdf");
  Str(expected, "Offset");
  expected.insert(expected.end(), {0xcf, 0x00, 0x00, 0x00, 0x01, 0x2a, 0x05, 0xf2, 0x00});
  Str(expected, "Tail");
  // Bytes fields travel as binary, not as an array of numbers: 0xc4, the length 2, then the two
  // bytes.
  expected.insert(expected.end(), {0xc4, 0x02, 0x25, 0x0a});
  Str(expected, "Anchor");
  expected.push_back(0xc0);
  ExpectGolden(a, expected);

  // A negative offset travels as a signed integer; a nil offset fails the record.
  Bytes negative = {0x81};
  Str(negative, "Offset");
  // 0xff is -1 in the one-byte negative form.
  negative.push_back(0xff);
  EXPECT_EQ(MsgPack::De<WritePdfTailArgs>(negative).Offset, -1);
  Bytes nil_offset = {0x81};
  Str(nil_offset, "Offset");
  nil_offset.push_back(0xc0);
  EXPECT_ANY_THROW(MsgPack::De<WritePdfTailArgs>(nil_offset));
}

}  // namespace
}  // namespace orv::schema

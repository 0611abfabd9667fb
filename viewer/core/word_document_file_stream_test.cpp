/*
 * Runs the source file stream against real files in a temporary directory. It covers reading on
 * after a release, seeking beyond both ends, reads across buffer edges, detection of changes on
 * disk, and the errors for paths that hold no regular file. The fixture writes a fresh
 * 200,000-byte document before each test, and its known bytes serve as the expected result.
 */
#include "viewer/core/word_document_file_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "base/errors.h"
#include "testing/temp_dir.h"
#include "viewer/core/file_stamp.h"

namespace orv::viewer {
namespace {

std::vector<std::uint8_t> Pattern(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  // The i / 251 term breaks the 256-byte period of i * 7, so data from a wrong offset shows up:
  // index 0 holds 0, while index 65536 holds 261 mod 256 = 5.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

void Write(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes, bool append = false) {
  std::ofstream out(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> ReadSome(ISeekableReadStream& stream, std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  // Makes a single Read call and cuts the vector to its result, so an empty vector means that
  // nothing was left to read.
  bytes.resize(stream.Read(bytes));
  return bytes;
}

class WordDocumentFileStreamTest : public ::testing::Test {
 protected:
  testing::TempDir dir_;
  std::filesystem::path path_ = dir_ / "doc.docx";
  std::vector<std::uint8_t> content_ = Pattern(200'000);
  void SetUp() override { Write(path_, content_); }
};

TEST_F(WordDocumentFileStreamTest, ReadsOnAfterReleaseAtTheLogicalPosition) {
  WordDocumentFileStream stream(path_.string());
  EXPECT_EQ(stream.Length(), 200'000);
  EXPECT_EQ(ReadSome(stream, 10), std::vector<std::uint8_t>(content_.begin(), content_.begin() + 10));
  stream.Release();
  // A second release without an open handle must do nothing.
  stream.Release();
  EXPECT_EQ(ReadSome(stream, 10), std::vector<std::uint8_t>(content_.begin() + 10, content_.begin() + 20));
  EXPECT_EQ(stream.Position(), 20);

  // Seeks may pass the end: 200,000 + 100 is accepted, and only the read shows that no bytes are
  // there.
  EXPECT_EQ(stream.Seek(100, SeekOrigin::End), 200'100);
  EXPECT_TRUE(ReadSome(stream, 10).empty());
  EXPECT_EQ(stream.Seek(-5, SeekOrigin::End), 199'995);
  EXPECT_EQ(ReadSome(stream, 10).size(), 5u);
  // The read before delivered 5 bytes and stopped at 200,000, so 3 back is 199,997.
  EXPECT_EQ(stream.Seek(-3, SeekOrigin::Current), 199'997);
  // The length plus INT64_MAX does not fit into 64 bits and must be refused rather than wrap.
  EXPECT_THROW(stream.Seek(INT64_MAX, SeekOrigin::End), base::ArgumentOutOfRangeError);
}

TEST_F(WordDocumentFileStreamTest, ReadsAcrossItsBufferInAnyPattern) {
  WordDocumentFileStream stream(path_.string());
  // Reads of odd sizes in a walk that jumps back and forth across the 64 KiB buffer's edges.
  const std::int64_t starts[] = {0, 65'530, 3, 131'000, 65'536, 199'990, 70'000, 1};
  // Paired with starts by index. For example, 17 bytes from 65,530 cross the edge at 65,536, and
  // 100 from 199,990 are cut to the last 10.
  const std::size_t sizes[] = {65'541, 17, 70'000, 1, 65'536, 100, 130'000, 3};
  for (std::size_t k = 0; k < std::size(starts); ++k) {
    stream.SetPosition(starts[k]);
    const std::vector<std::uint8_t> got = ReadSome(stream, sizes[k]);
    const auto begin = content_.begin() + starts[k];
    const auto end = content_.begin() + std::min<std::int64_t>(starts[k] + sizes[k], 200'000);
    ASSERT_EQ(got, std::vector<std::uint8_t>(begin, end)) << starts[k];
    // Closes the handle after rounds 0, 3 and 6, so the following read has to reopen it at an
    // unrelated position.
    if (k % 3 == 0) stream.Release();
  }
}

TEST_F(WordDocumentFileStreamTest, AReadBeforeTheStartFails) {
  WordDocumentFileStream stream(path_.string());
  // The seek itself succeeds; the negative position is refused only when reading, and setting a
  // valid one makes the stream usable again.
  EXPECT_EQ(stream.Seek(-1, SeekOrigin::Begin), -1);
  EXPECT_THROW(ReadSome(stream, 4), base::IoError);
  stream.SetPosition(0);
  EXPECT_EQ(ReadSome(stream, 4).size(), 4u);
}

TEST_F(WordDocumentFileStreamTest, NoticesChangesOnDisk) {
  {
    WordDocumentFileStream stream(path_.string());
    EXPECT_FALSE(stream.HasSourceChanged());
    Write(path_, {1, 2, 3}, true);
    EXPECT_TRUE(stream.HasSourceChanged());
    // The file now has 200,003 bytes, but the stream keeps reporting the length it recorded.
    EXPECT_EQ(stream.Length(), 200'000);
  }
  {
    // A new stream records the grown file, so the earlier append does not count as a change here.
    WordDocumentFileStream stream(path_.string());
    struct stat st {};
    ASSERT_EQ(::stat(path_.c_str(), &st), 0);
    timespec times[2] = {st.st_atim, st.st_mtim};
    // Moving the time backwards must be noticed too, so a test for "newer" would not be enough.
    times[1].tv_sec -= 2;  // the last-write time only
    ASSERT_EQ(::utimensat(AT_FDCWD, path_.c_str(), times, 0), 0);
    EXPECT_TRUE(stream.HasSourceChanged());
  }
  {
    WordDocumentFileStream stream(path_.string());
    std::filesystem::remove(path_);
    EXPECT_TRUE(stream.HasSourceChanged());
    // Seeking opens nothing; the next read meets the missing file.
    stream.Seek(10, SeekOrigin::Begin);
    EXPECT_THROW(ReadSome(stream, 4), base::FileNotFoundError);
  }
}

TEST_F(WordDocumentFileStreamTest, NoDocumentThere) {
  std::filesystem::create_directory(dir_ / "folder");
  // No writer ever opens this pipe, so an ordinary blocking open for reading would hang the test.
  ASSERT_EQ(::mkfifo((dir_ / "pipe.txt").c_str(), 0600), 0);
  for (const char* name : {"missing.docx", "folder", "pipe.txt", "missing/below.docx"}) {
    try {
      WordDocumentFileStream stream((dir_ / name).string());
      ADD_FAILURE() << name;
    } catch (const base::FileNotFoundError& e) {
      EXPECT_STREQ(e.what(), "Document not found.") << name;
    }
  }
  EXPECT_THROW(WordDocumentFileStream::OpenShared((dir_ / "missing.docx").string()), base::FileNotFoundError);
  // A regular file used as a folder gives a different error than a missing file in an existing
  // folder.
  EXPECT_THROW(WordDocumentFileStream::OpenShared((dir_ / "doc.docx/x").string()), base::DirectoryNotFoundError);
  // A FIFO is refused at once, not waited on; it and a folder are no document the viewer reads.
  EXPECT_THROW(WordDocumentFileStream::OpenShared((dir_ / "pipe.txt").string()), base::NotSupportedError);
  EXPECT_THROW(WordDocumentFileStream::OpenShared((dir_ / "folder").string()), base::NotSupportedError);
}

TEST_F(WordDocumentFileStreamTest, OpenSharedAndFileStamp) {
  auto plain = WordDocumentFileStream::OpenShared(path_.string());
  EXPECT_EQ(ReadSome(*plain, 3), std::vector<std::uint8_t>(content_.begin(), content_.begin() + 3));
  Write(path_, {9}, true);
  // Unlike the document stream, the plain handle reports the byte appended after it was opened.
  EXPECT_EQ(plain->Length(), 200'001);  // the file as it is now

  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  const std::optional<FileStamp> stamp = ReadFileStamp(path_.string());
  ASSERT_TRUE(stamp);
  EXPECT_EQ(stamp->Length, 200'001);
  // Ticks are 100 ns long and count from year 1: the Unix seconds are shifted by 62,135,596,800,
  // multiplied by 10,000,000, and the nanoseconds divided by 100.
  EXPECT_EQ(stamp->LastWriteUtcTicks, (st.st_mtim.tv_sec + 62'135'596'800LL) * 10'000'000LL + st.st_mtim.tv_nsec / 100);
  EXPECT_EQ(UtcTicksFromTimespec(timespec{0, 0}), 621'355'968'000'000'000LL);  // 1970 in ticks since year 1
}

}  // namespace
}  // namespace orv::viewer

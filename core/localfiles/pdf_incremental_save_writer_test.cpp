/*
 * Runs the PDF tail writer on real files and compares their whole content afterwards. SetUp writes
 * the same small PDF text before each test, and the Write helper turns strings into byte spans.
 * Refusals and successes use the system calls directly; the failure test swaps in calls that fail
 * at a chosen point and checks that the old bytes and length are back.
 */
#include "core/localfiles/pdf_incremental_save_writer.h"

#include <cerrno>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace orv::localfiles {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }

class PdfIncrementalSaveWriterTest : public ::testing::Test {
 protected:
  void SetUp() override { Put(path_, kLoaded); }

  static void Put(const std::string& path, const std::string& bytes) {
    // The temporary stream closes with the statement, so the bytes are in the file before the
    // writer opens it; trunc drops what an earlier step left there.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::optional<std::string> Write(const std::string& path, std::int64_t offset, const std::string& tail,
                                   const std::string& anchor, const PdfTailFileCalls& calls = PdfTailFileCalls::System()) {
    const Bytes t = B(tail), a = B(anchor);
    return PdfIncrementalSaveWriter::WriteTail(path, offset, t, a, calls);
  }
  std::int64_t Loaded() const { return static_cast<std::int64_t>(kLoaded.size()); }

  static inline const std::string kLoaded = "%PDF-1.7\n1 0 obj\n<<>>\nendobj\nstartxref\n9\n%%EOF\n";
  testing::TempDir dir_;
  // Declared after dir_, because members are initialised in declaration order and this one uses
  // it.
  std::string path_ = (dir_ / "book.pdf").string();
};

TEST_F(PdfIncrementalSaveWriterTest, RefusalsInTheirOrderLeaveTheFileAlone) {
  fs::create_directory(dir_ / "folder.pdf");
  struct Case {
    std::string path;
    std::int64_t offset;
    std::string tail, anchor, expected;
  };
  const std::string dir = dir_.path().string();
  // Some cases break several rules to pin the order: book.pdfx does not exist and has no tail or
  // anchor, yet the extension is reported. The NUL path passes its length of 5, as a plain literal
  // would end at the NUL. In the last case the anchor is compared one byte too early, so it meets
  // a line break where it has "%".
  const Case cases[] = {
      {"", Loaded(), "t", "%%EOF\n", "invalid path"},
      {"   ", Loaded(), "t", "%%EOF\n", "invalid path"},
      {"book.pdf", Loaded(), "t", "%%EOF\n", "invalid path"},
      {"//server/share/a.pdf", Loaded(), "t", "%%EOF\n", "invalid path"},
      {"/a", Loaded(), "t", "%%EOF\n", "invalid path"},
      {path_ + std::string("\0.pdf", 5), Loaded(), "t", "%%EOF\n", "invalid path"},
      {dir + "/book.pdfx", Loaded(), "", "", "not a pdf"},
      {dir + "/book", Loaded(), "", "", "not a pdf"},
      {path_, Loaded(), "", "", "nothing to write"},
      {path_, Loaded(), "t", "", "missing anchor"},
      {path_, 10, "t", "%PDF-1.7\n1 ", "missing anchor"},  // 11 bytes before offset 10
      {path_, -1, "t", "x", "missing anchor"},
      {dir + "/none.pdf", Loaded(), "t", "%%EOF\n", "file not found"},
      {dir + "/folder.pdf", Loaded(), "t", "%%EOF\n", "file not found"},
      {path_, Loaded() + 1, "t", "%%EOF\n", "file changed on disk"},   // shorter than the offset
      {path_, Loaded(), "t", "%%EOF\r", "file changed on disk"},       // other bytes before it
      {path_, Loaded() - 1, "t", "%%EOF\n", "file changed on disk"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Write(c.path, c.offset, c.tail, c.anchor), c.expected) << c.path << " @" << c.offset;
    // path_ is read back even when the case names another path, so a stray write to it would show.
    EXPECT_EQ(Read(path_), kLoaded);
  }
}

TEST_F(PdfIncrementalSaveWriterTest, WritesTheTailAtTheOffsetAndEndsTheFileThere) {
  // At the file's end: the file grows by exactly the tail. Capital ".PDF" is a PDF too.
  const std::string capital = (dir_ / "CAPS.PDF").string();
  Put(capital, kLoaded);
  const std::string first = "2 0 obj\n<</A 1>>\nendobj\nxref\ntrailer\n<</Prev 9>>\nstartxref\n60\n%%EOF\n";
  EXPECT_EQ(Write(capital, Loaded(), first, "%%EOF\n"), std::nullopt);
  EXPECT_EQ(Read(capital), kLoaded + first);

  // An earlier save's section after the offset is replaced by a shorter one; the anchor may be the whole prefix.
  EXPECT_EQ(Write(path_, Loaded(), first, "%%EOF\n"), std::nullopt);
  // An anchor as long as the offset is allowed and is read from byte 0. The 12-byte tail ends the
  // file at 47 + 12 = 59, cutting off the rest of the longer section.
  EXPECT_EQ(Write(path_, Loaded(), "short\n%%EOF\n", kLoaded), std::nullopt);
  EXPECT_EQ(Read(path_), kLoaded + "short\n%%EOF\n");

  // Cut below the offset by another program: changed on disk.
  Put(path_, kLoaded.substr(0, 20));
  // The length test answers here, 20 being less than 47, before the anchor is read.
  EXPECT_EQ(Write(path_, Loaded(), "t", "%%EOF\n"), "file changed on disk");
  EXPECT_EQ(Read(path_), kLoaded.substr(0, 20));
}

TEST_F(PdfIncrementalSaveWriterTest, AFailureAfterWritingBeganLeavesTheFileAsItWas) {
  const std::string earlier = "3 0 obj\n<</Earlier true>>\nendobj\n%%EOF\n";
  const std::string before = kLoaded + earlier;
  // Longer than the 39 bytes of the earlier section, so a failed save has both overwritten old
  // bytes and grown the file, and the restore must rewrite and shorten it.
  const std::string tail(200, 'n');
  enum class Fails { SecondWrite, Truncate, Flush };
  struct Case {
    Fails fails;
    std::string message;
  };
  const Case cases[] = {{Fails::SecondWrite, "cannot write " + path_ + ": No space left on device"},
                        {Fails::Truncate, "cannot truncate " + path_ + ": Input/output error"},
                        {Fails::Flush, "cannot flush " + path_ + ": Input/output error"}};
  for (const auto& c : cases) {
    Put(path_, before);
    int writes = 0, truncates = 0, flushes = 0;
    PdfTailFileCalls calls = PdfTailFileCalls::System();
    // The first write puts half the tail down; the failure comes once, the restore then goes through.
    calls.pwrite = [&](int fd, const void* data, std::size_t size, off_t at) -> ssize_t {
      ++writes;
      // A short write makes the writer call again for the remaining 100 bytes, at 47 + 100 = 147;
      // with SecondWrite that call fails and the third puts the old section back.
      if (writes == 1) return ::pwrite(fd, data, std::min<std::size_t>(size, 100), at);
      if (writes == 2 && c.fails == Fails::SecondWrite) {
        errno = ENOSPC;
        return -1;
      }
      return ::pwrite(fd, data, size, at);
    };
    calls.ftruncate = [&](int fd, off_t length) {
      // In the Truncate case the first call is the save's own and the second is the restore's,
      // which goes through.
      if (++truncates == 1 && c.fails == Fails::Truncate) {
        errno = EIO;
        return -1;
      }
      return ::ftruncate(fd, length);
    };
    calls.fsync = [&](int fd) {
      if (++flushes == 1 && c.fails == Fails::Flush) {
        errno = EIO;
        return -1;
      }
      return ::fsync(fd);
    };
    EXPECT_EQ(Write(path_, Loaded(), tail, "%%EOF\n", calls), c.message);
    EXPECT_EQ(Read(path_), before) << c.message;
  }

  // When putting the old bytes back fails too, the answer says so.
  Put(path_, before);
  PdfTailFileCalls broken = PdfTailFileCalls::System();
  // This flush fails on both calls: the save's own failure starts the restore, whose write and
  // truncate succeed before its flush fails as well.
  broken.fsync = [](int) {
    errno = EIO;
    return -1;
  };
  EXPECT_EQ(Write(path_, Loaded(), tail, "%%EOF\n", broken),
            "cannot flush " + path_ + ": Input/output error; the file could not be put back as it was: Input/output error");
}

}  // namespace
}  // namespace orv::localfiles

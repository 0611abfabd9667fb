/*
 * Runs the extractor on archives compressed in memory and checks the output file, the progress
 * reports and the start of each error message. The fixture's Extract turns invalid data into a
 * string, so success and failure are compared the same way. The last test covers the file checksum
 * and its progress, cancellation and argument errors.
 */
#include "core/downloads/seforim_library_archive_extractor.h"

#include <gtest/gtest.h>

#include "base/cancel.h"
#include "base/errors.h"
#include "core/downloads/seforim_library_file_checksum.h"
#include "platform/sha256.h"
#include "testing/library_release_fixture.h"
#include "testing/temp_dir.h"

namespace orv::downloads {
namespace {

// Converts the unsigned sizes to the signed type of the progress records, so both sides of a
// comparison have one type.
std::pair<std::int64_t, std::int64_t> Pair(std::int64_t a, std::int64_t b) { return {a, b}; }

namespace fs = std::filesystem;
using testing::ReadFileBytes;
using testing::WriteFileBytes;
using testing::ZstdCompress;

// The explicit length keeps the closing zero byte; built from the literal alone, the string would
// end after 15 characters.
const std::string kSqliteHeader("SQLite format 3\0", 16);

class ExtractorTest : public ::testing::Test {
 protected:
  // Extracts the archive bytes; the error's message, or "" on success.
  std::string Extract(const std::string& archive) {
    WriteFileBytes(dir_ / "a.zst", archive);
    // Cleared for each run, so that the last entry belongs to the archive just extracted.
    progress_.clear();
    try {
      SeforimLibraryArchiveExtractor::ExtractAsync(dir_ / "a.zst", dir_ / "out.db",
                                                   [this](std::int64_t d, std::int64_t t) { progress_.emplace_back(d, t); },
                                                   {});
      return "";
    } catch (const base::InvalidDataError& e) {
      return e.what();
    }
  }
  testing::TempDir dir_;
  std::vector<std::pair<std::int64_t, std::int64_t>> progress_;
};

TEST_F(ExtractorTest, DecompressesWholeFramesOfADatabase) {
  // Several frames in a row, more than one 1 MiB output buffer in all.
  const std::string content = kSqliteHeader + std::string(3 << 20, 'q') + "end";
  // The first frame already holds the whole header. The second expands to 3,145,647 bytes, so it
  // takes at least three output buffers of 1,048,576 while its small compressed form is soon used
  // up.
  const std::string archive = ZstdCompress(content.substr(0, 100)) + ZstdCompress(content.substr(100));
  EXPECT_EQ(Extract(archive), "");
  EXPECT_EQ(ReadFileBytes(dir_ / "out.db"), content);
  ASSERT_FALSE(progress_.empty());
  // The last report must equal the archive length, which shows that the compressed bytes of both
  // frames were counted.
  EXPECT_EQ(progress_.back(), Pair(archive.size(), archive.size()));
}

TEST_F(ExtractorTest, ArchivesWithoutADatabaseAreInvalidData) {
  const std::string good = ZstdCompress(kSqliteHeader + std::string(200000, 'x'));
  struct Case {
    const char* name;
    std::string archive;
    std::string message_start;
  };
  // The cases fail at different points: both empty ones and the 13-byte content in Finish, the
  // 1000 bytes in Write, and the cut frames when the stream ends too early.
  const Case cases[] = {
      {"empty file", "", "the archive is empty"},
      {"empty frame", ZstdCompress(""), "the archive is empty"},
      {"not a database", ZstdCompress(std::string(1000, 'p')), "the archive does not hold a SQLite database"},
      {"short content", ZstdCompress("SQLite format"), "the archive does not hold a SQLite database"},
      {"not zstd", std::string(4000, 'z'), "the archive is not valid zstd: "},
      {"truncated in a frame", good.substr(0, good.size() / 2), "the archive is not valid zstd: "},
      {"a frame cut at its end", good.substr(0, good.size() - 1), "the archive is not valid zstd: "},
  };
  for (const auto& c : cases) {
    const std::string message = Extract(c.archive);
    // Searching backwards from position 0 finds the text only at the very start, so this is a
    // prefix test; the reason after the prefix is left open.
    EXPECT_EQ(message.rfind(c.message_start, 0), 0u) << c.name << ": " << message;
  }
}

TEST_F(ExtractorTest, ChecksumOfAFileWithProgress) {
  const std::string data(3 * (1 << 20) + 5, 'h');
  WriteFileBytes(dir_ / "f", data);
  std::vector<std::int64_t> done;
  EXPECT_EQ(SeforimLibraryFileChecksum::Sha256Async(dir_ / "f", [&](std::int64_t d, std::int64_t) { done.push_back(d); }, {}),
            platform::Sha256::Hex(data));
  // One report per full MiB and one for the 5 bytes left over, each giving the running total.
  EXPECT_EQ(done, (std::vector<std::int64_t>{1 << 20, 2 << 20, 3 << 20, 3 * (1 << 20) + 5}));
  EXPECT_EQ(SeforimLibraryFileChecksum::Sha256Async(dir_ / "f", [](auto, auto) {}, {}).size(), 64u);
  // The checksum demands a progress callback, whereas the extractor simply skips an empty one.
  EXPECT_THROW(SeforimLibraryFileChecksum::Sha256Async(dir_ / "f", nullptr, {}), base::ArgumentError);
  std::stop_source stopped;
  stopped.request_stop();
  EXPECT_THROW(SeforimLibraryFileChecksum::Sha256Async(dir_ / "f", [](auto, auto) {}, stopped.get_token()),
               base::OperationCancelled);
  EXPECT_THROW(SeforimLibraryFileChecksum::Sha256Async(dir_ / "missing", [](auto, auto) {}, {}), base::IoError);
}

}  // namespace
}  // namespace orv::downloads

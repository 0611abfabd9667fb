// The cursor, the views and the general zip reader over generated packages.
#include "viewer/docx/docx_entry_inflation.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "base/errors.h"
#include "testing/docx_package_builder.h"
#include "testing/generated_xml_text.h"
#include "testing/memory_read_stream.h"
#include "testing/zip_writer.h"
#include "viewer/deflate/zip_entry_locator.h"
#include "viewer/docx/docx_zip_reader.h"

namespace orv::viewer {
namespace {

using testing::MemoryReadStream;
using testing::ZipEntryOptions;
using testing::ZipWriter;

// The stream sits behind a pointer so that its address stays the same when a Package is moved;
// cursors and views are given a reference to it.
struct Package {
  std::unique_ptr<MemoryReadStream> stream;
  ZipEntryLocation entry;
};

// Builds a zip with a single entry in memory and locates that entry again by its name. The stream
// has to be in place before Locate, which reads from it.
Package OneEntry(const ZipEntryOptions& options, std::string_view data) {
  ZipWriter zip;
  zip.Add(options, data);
  zip.Finish();
  Package p{std::make_unique<MemoryReadStream>(zip.TakeBytes()), {}};
  p.entry = *ZipEntryLocator::Locate(*p.stream, options.Name);
  return p;
}

// Collects the rest of the entry. Each chunk is copied out before the next call, because the
// cursor refills the same buffer from index 0; a return of 0 ends the loop.
std::string ReadAll(DocxEntryInflationCursor& cursor, std::vector<std::size_t>* chunks = nullptr) {
  std::string out;
  while (const std::size_t n = cursor.ReadNextChunk()) {
    out.append(reinterpret_cast<const char*>(cursor.Buffer().data()), n);
    if (chunks) chunks->push_back(n);
  }
  return out;
}

// Turns the outcome of an action into a string, so one EXPECT_EQ checks both the exception's type
// and its message. Another std::exception comes back with the prefix "other: " and a normal return
// as "no failure", so neither passes for the expected text. The Error handler stands first because
// handlers are tried in order and std::exception would also catch types derived from it.
template <typename Error>
std::string FailureOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const Error& e) {
    return e.what();
  } catch (const std::exception& e) {
    return std::string("other: ") + e.what();
  }
  return "no failure";
}

TEST(DocxEntryInflationCursorTest, ChunksOfStoredAndDeflatedEntries) {
  // Exactly kBufferSize bytes: the first read fills the buffer, and the end shows only when the
  // second read returns 0. The third call then returns at the cursor's finished_ test.
  const std::string exact(262144, 'a');
  for (const std::uint16_t method : {0, 8}) {
    Package p = OneEntry({.Name = "word/document.xml", .Method = method}, exact);
    DocxEntryInflationCursor cursor(*p.stream, p.entry, DocxEntryInflationCursor::kCheckpointSpacing);
    EXPECT_EQ(cursor.ReadNextChunk(), 262144u) << method;
    EXPECT_EQ(cursor.ReadNextChunk(), 0u);
    EXPECT_TRUE(cursor.Finished());
    EXPECT_EQ(cursor.ReadNextChunk(), 0u);
    EXPECT_EQ(cursor.TotalRead(), 262144);
    EXPECT_EQ(cursor.Checkpoints()->size(), method == 8 ? 1u : 0u);  // the start of the data only

    Package empty = OneEntry({.Name = "e.xml", .Method = method}, "");
    DocxEntryInflationCursor none(*empty.stream, empty.entry, DocxEntryInflationCursor::kCheckpointSpacing);
    EXPECT_EQ(none.ReadNextChunk(), 0u);
    EXPECT_TRUE(none.Finished());
  }
  // 3 << 20 is 3145728, more than the spacing of 2097152, so the empty list below comes from the
  // entry being stored and not from its being short.
  const std::string text = testing::GeneratedXmlText(3 << 20, 7);
  Package stored = OneEntry({.Name = "content.xml", .Method = 0}, text);
  DocxEntryInflationCursor cursor(*stored.stream, stored.entry, DocxEntryInflationCursor::kCheckpointSpacing);
  EXPECT_EQ(ReadAll(cursor), text);
  EXPECT_TRUE(cursor.Checkpoints()->empty());

  Package deflated = OneEntry({.Name = "content.xml"}, text);
  // This entry does have an inflater; kNoCheckpoints alone keeps the selector from being created.
  DocxEntryInflationCursor unrecorded(*deflated.stream, deflated.entry, DocxEntryInflationCursor::kNoCheckpoints);
  EXPECT_EQ(ReadAll(unrecorded), text);
  EXPECT_TRUE(unrecorded.Checkpoints()->empty());
}

TEST(DocxEntryInflationCursorTest, CheckpointsAndViews) {
  const std::string text = testing::GeneratedXmlText(9 << 20, 3);
  Package p = OneEntry({.Name = "word/document.xml", .Deflate = {.Level = 6}}, text);
  DocxEntryInflationCursor cursor(*p.stream, p.entry, DocxEntryInflationCursor::kCheckpointSpacing);
  // A view over the list while the scan still grows it reaches what has been scanned.
  auto live = DocxEntryInflation::OpenView(*p.stream, p.entry, cursor.Checkpoints());
  std::vector<std::size_t> chunks;
  std::string scanned;
  while (const std::size_t n = cursor.ReadNextChunk()) {
    scanned.append(reinterpret_cast<const char*>(cursor.Buffer().data()), n);
    chunks.push_back(n);
    // In the middle of the scan, after 20 * 262144 = 5242880 bytes, the view reads the last 100 of
    // them, from 5242780. View and cursor share one package stream, so the comparison of the whole
    // text after the loop also shows that this read did not disturb the scan.
    if (chunks.size() == 20) {
      std::vector<std::uint8_t> b(100);
      live->SetPosition(static_cast<std::int64_t>(scanned.size()) - 100);
      ASSERT_EQ(live->Read(b), 100u);
      EXPECT_EQ(std::string(b.begin(), b.end()), scanned.substr(scanned.size() - 100));
    }
  }
  EXPECT_EQ(scanned, text);
  // The last chunk is left out because it may be short. Writing i + 1 < size() avoids size() - 1,
  // which would wrap around for an empty list.
  for (std::size_t i = 0; i + 1 < chunks.size(); ++i) EXPECT_EQ(chunks[i], 262144u);
  const auto& checkpoints = *cursor.Checkpoints();
  // 9 << 20 is 9437184, or 4.5 spacings: with one checkpoint at the start and ideal gaps there
  // would be 5. The bounds leave room for one fewer or one more.
  ASSERT_GE(checkpoints.size(), 4u);
  EXPECT_LE(checkpoints.size(), 6u);
  for (std::size_t i = 1; i < checkpoints.size(); ++i) {
    const std::int64_t gap = checkpoints[i].OutputOffset() - checkpoints[i - 1].OutputOffset();
    // Gaps are only about the spacing: from 2031616 up to 3211264 bytes pass.
    EXPECT_GE(gap, 2097152 - 65536);
    EXPECT_LE(gap, 2097152 + 1048576 + 65536);
  }

  auto view = DocxEntryInflation::OpenView(*p.stream, p.entry, cursor.Checkpoints());
  EXPECT_EQ(view->Length(), static_cast<std::int64_t>(text.size()));
  // The fixed seed gives the same offsets on every run, and a failure prints its offset, so it can
  // be repeated.
  std::mt19937 rng(5);
  std::vector<std::uint8_t> b(4096);
  for (int i = 0; i < 200; ++i) {
    const std::int64_t at = rng() % text.size();
    view->SetPosition(at);
    const std::size_t n = view->Read(b);
    // Near the end substr is cut at the end of the text, so this also checks that the view returns
    // just the bytes left. Elsewhere one Read has to fill all 4096 bytes.
    ASSERT_EQ(std::string(b.begin(), b.begin() + n), text.substr(at, 4096)) << at;
  }

  Package stored = OneEntry({.Name = "word/document.xml", .Method = 0}, text.substr(0, 1000));
  // A null list will do here, since the stored branch of OpenView does not use it. From 990 in an
  // entry of 1000 bytes, a buffer of 4096 gets 10.
  auto window = DocxEntryInflation::OpenView(*stored.stream, stored.entry, nullptr);
  window->SetPosition(990);
  EXPECT_EQ(window->Read(b), 10u);
}

TEST(DocxEntryInflationCursorTest, MethodsAndLyingSizes) {
  // Method 12 is neither stored nor deflate. The cursor has to fail in its constructor and
  // OpenView before it returns a view, both with the same message.
  Package other = OneEntry({.Name = "word/document.xml", .Method = 12}, "<w:document/>");
  EXPECT_EQ(FailureOf<base::InvalidDataError>([&] {
              DocxEntryInflationCursor c(*other.stream, other.entry, DocxEntryInflationCursor::kCheckpointSpacing);
            }),
            "Unsupported zip compression method 12 for word/document.xml.");
  EXPECT_EQ(FailureOf<base::InvalidDataError>([&] { DocxEntryInflation::OpenView(*other.stream, other.entry, {}); }),
            "Unsupported zip compression method 12 for word/document.xml.");

  const std::string text = testing::GeneratedXmlText(1 << 20, 9);
  for (const std::uint16_t method : {0, 8}) {
    // The entry declares 300000 bytes but holds more. The cursor still hands out the declared
    // part, 262144 and then 37856 bytes, and fails only on the call that goes past it.
    Package larger = OneEntry({.Name = "word/document.xml", .Method = method, .DeclaredUncompressedSize = 300000},
                              text);
    DocxEntryInflationCursor a(*larger.stream, larger.entry, DocxEntryInflationCursor::kCheckpointSpacing);
    EXPECT_EQ(a.ReadNextChunk(), 262144u);
    EXPECT_EQ(a.ReadNextChunk(), 300000u - 262144u);
    EXPECT_EQ(FailureOf<base::InvalidDataError>([&] { a.ReadNextChunk(); }), "Zip: entry larger than declared.");
    // The view stops at the declared size.
    auto view = DocxEntryInflation::OpenView(*larger.stream, larger.entry, a.Checkpoints());
    std::vector<std::uint8_t> b(1000);
    view->SetPosition(299990);
    EXPECT_EQ(view->Read(b), 10u);

    // Five bytes more than the data holds. Here the error is an EndOfDataError, not the
    // InvalidDataError of the opposite case, and it comes only once the real data has run out.
    std::optional<std::uint64_t> more = text.size() + 5;
    Package shorter = OneEntry({.Name = "word/document.xml", .Method = method, .DeclaredUncompressedSize = more},
                               text);
    DocxEntryInflationCursor c(*shorter.stream, shorter.entry, DocxEntryInflationCursor::kCheckpointSpacing);
    EXPECT_EQ(FailureOf<base::EndOfDataError>([&] { ReadAll(c); }), "Part ended inside word/document.xml.")
        << method;
  }
}

TEST(DocxZipReaderTest, ExactNamesWholeEntriesAndLimits) {
  testing::DocxPackageBuilder builder;
  builder.Paragraph("x").Picture("image1.png", "PNGDATA");
  builder.Settings(testing::DocxPackageBuilder::SettingsWith("<w:defaultTabStop w:val=\"708\"/>"));
  MemoryReadStream stream(builder.Build());
  const DocxZipReader reader(stream);
  // The reader compares names exactly, while the locator also accepts a different case, as the
  // next line shows with the same name.
  EXPECT_EQ(reader.Find("word/Media/image1.png"), std::nullopt);
  EXPECT_TRUE(ZipEntryLocator::Locate(stream, "word/Media/image1.png").has_value());
  const auto picture = reader.Find("word/media/image1.png");
  ASSERT_TRUE(picture.has_value());
  const auto bytes = reader.ReadEntry(*picture);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "PNGDATA");
  // The picture has 7 bytes, so a limit of 4 refuses it.
  EXPECT_EQ(FailureOf<base::InvalidDataError>([&] { reader.ReadEntry(*picture, 4); }),
            "word/media/image1.png is larger than 4 bytes.");
  const auto settings = reader.LoadPart("word/settings.xml");
  ASSERT_TRUE(settings.has_value());
  EXPECT_EQ(settings->Root()->LocalName(), "settings");
  // A part that is not there, or a name that is not given, yields nullopt instead of an exception.
  EXPECT_EQ(reader.LoadPart("word/Settings.xml"), std::nullopt);
  EXPECT_EQ(reader.LoadPart(std::nullopt), std::nullopt);

  testing::DocxPackageBuilder huge;
  huge.Paragraph("x").Settings(testing::DocxPackageBuilder::SettingsWith(""));
  // One byte over 64 MiB, and only in the declared size: the real part is small, so the limit has
  // to act on what the entry declares.
  huge.EntryOptions("word/settings.xml", {.DeclaredUncompressedSize = 64ull * 1024 * 1024 + 1});
  MemoryReadStream huge_stream(huge.Build());
  const DocxZipReader huge_reader(huge_stream);
  EXPECT_EQ(FailureOf<base::InvalidDataError>([&] { huge_reader.LoadPart("word/settings.xml"); }),
            "word/settings.xml is larger than 64 MiB.");

  testing::DocxPackageBuilder lying;
  lying.Paragraph("x").Settings(testing::DocxPackageBuilder::SettingsWith("<w:zoom w:percent=\"100\"/>"));
  // Declares fewer bytes than the settings XML has. LoadPart and ReadEntry must both fail rather
  // than return the first 40 bytes.
  lying.EntryOptions("word/settings.xml", {.DeclaredUncompressedSize = 40});
  MemoryReadStream lying_stream(lying.Build());
  const DocxZipReader lying_reader(lying_stream);
  EXPECT_EQ(FailureOf<base::InvalidDataError>([&] { lying_reader.LoadPart("word/settings.xml"); }),
            "Zip: entry larger than declared.");
  EXPECT_EQ(FailureOf<base::InvalidDataError>([&] { lying_reader.ReadEntry(*lying_reader.Find("word/settings.xml")); }),
            "Zip: entry larger than declared.");

  ZipWriter damaged;
  damaged.Add({.Name = "a"}, "b");
  damaged.SetDamageEndSignature(true);
  damaged.Finish();
  MemoryReadStream damaged_stream(damaged.TakeBytes());
  // rfind with position 0 tests for a prefix: only the start of the message is fixed here. With
  // "no failure" or "other: " it gives npos, and the check fails.
  EXPECT_EQ(FailureOf<base::InvalidDataError>([&] { DocxZipReader r(damaged_stream); }).rfind("Zip: ", 0), 0u);

  // Local headers are read for the entries asked for: a damaged one fails only its own entry.
  ZipWriter local;
  local.Add({.Name = "good"}, "g");
  local.Add({.Name = "bad", .DamageLocalSignature = true}, "b");
  local.Finish();
  MemoryReadStream local_stream(local.TakeBytes());
  const DocxZipReader local_reader(local_stream);
  const auto good = local_reader.Find("good");
  ASSERT_TRUE(good.has_value());
  const auto good_bytes = local_reader.ReadEntry(*good);
  EXPECT_EQ(std::string(good_bytes.begin(), good_bytes.end()), "g");
  // Find itself reports the bad header, before any ReadEntry, although the reader was built and
  // served "good" from the same package.
  EXPECT_EQ(FailureOf<base::InvalidDataError>([&] { local_reader.Find("bad"); }), "Zip: bad local file header.");
}

}  // namespace
}  // namespace orv::viewer

// A 64 MB main document part through the cursor (CTest label "large"): every chunk as zlib inflates it, a
// checkpoint about every 2 MiB, and a view that reads the same bytes at 1,000 random offsets.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "testing/docx_package_builder.h"
#include "testing/generated_xml_text.h"
#include "testing/memory_read_stream.h"
#include "testing/zip_writer.h"
#include "viewer/docx/docx_entry_inflation.h"
#include "viewer/docx/docx_zip_reader.h"

namespace orv::viewer {
namespace {

TEST(DocxEntryInflationLargeTest, SixtyFourMegabyteMainPart) {
  const std::string paragraphs = testing::GeneratedXmlText(4 << 20, 21);
  const std::string_view body(paragraphs.data() + paragraphs.find("<w:p "),
                              paragraphs.rfind("</w:body>") - paragraphs.find("<w:p "));
  // The builder's main part with 64 MB of paragraphs in its body; the XML is kept for zlib's reference.
  testing::DocxPackageBuilder builder;
  std::string xml = builder.DocumentXml();
  std::string middle;
  while (middle.size() < (64u << 20)) middle += body;
  xml.insert(xml.rfind("</w:body>"), middle);
  testing::ZipWriter zip;
  zip.Add({.Name = "word/document.xml"}, xml);
  zip.Finish();
  const std::vector<std::uint8_t> package = zip.TakeBytes();
  testing::MemoryReadStream stream{std::span<const std::uint8_t>(package)};
  const DocxZipReader reader(stream);
  const auto entry = reader.Find("word/document.xml");
  ASSERT_TRUE(entry.has_value());
  const std::vector<std::uint8_t> compressed(package.begin() + entry->DataOffset,
                                             package.begin() + entry->DataOffset + entry->CompressedSize);
  const std::vector<std::uint8_t> reference = testing::InflateRaw(compressed);
  ASSERT_EQ(reference.size(), xml.size());

  DocxEntryInflationCursor cursor(stream, *entry, DocxEntryInflationCursor::kCheckpointSpacing);
  std::size_t at = 0;
  while (const std::size_t n = cursor.ReadNextChunk()) {
    ASSERT_LE(at + n, reference.size());
    ASSERT_EQ(std::memcmp(cursor.Buffer().data(), reference.data() + at, n), 0) << at;
    at += n;
  }
  EXPECT_EQ(at, reference.size());
  const auto& checkpoints = *cursor.Checkpoints();
  EXPECT_GE(checkpoints.size(), 24u);
  EXPECT_LE(checkpoints.size(), 34u);

  auto view = DocxEntryInflation::OpenView(stream, *entry, cursor.Checkpoints());
  std::mt19937_64 rng(3);
  std::vector<std::uint8_t> b(8192);
  for (int i = 0; i < 1000; ++i) {
    const std::size_t offset = rng() % reference.size();
    view->SetPosition(static_cast<std::int64_t>(offset));
    const std::size_t n = view->Read(b);
    ASSERT_EQ(n, std::min(b.size(), reference.size() - offset));
    ASSERT_EQ(std::memcmp(b.data(), reference.data() + offset, n), 0) << offset;
  }
}

}  // namespace
}  // namespace orv::viewer

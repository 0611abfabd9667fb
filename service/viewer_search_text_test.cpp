// Search finds what the reader sees, in every format: a word with soft hyphens (shown only where a line breaks)
// is found by its letters, and hidden text (never shown) is not found.
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "service/data_host.h"
#include "testing/doc/doc_formatting_writer.h"
#include "testing/doc/doc_writer.h"
#include "testing/docx_package_builder.h"
#include "testing/mime_archive_writer.h"
#include "testing/odt_package_builder.h"
#include "testing/temp_dir.h"
#include "viewer/core/word_windowed_document_opener.h"

namespace orv::service {
namespace {

// Writes by explicit length, so zero bytes inside the binary formats do not cut the file short.
void WriteFile(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// One row of the test's table: how to produce the same text in one file format, and which checks
// apply to it.
struct Format {
  std::string Name;
  std::string Extension;
  // Block 0: "hyphenation" with soft hyphens as the format writes them; block 1 (where the format has hidden
  // text): "visible", the hidden word "secret", then "text".
  std::function<void(const std::filesystem::path&)> Write;
  // When false, the test stops after the soft hyphen checks and expects nothing of a second block.
  bool HasHiddenText;
};

std::vector<Format> Formats() {
  return {
      {"rtf", ".rtf",
       [](const std::filesystem::path& path) {
         // The braces limit \v to "secret", and the space after \v only ends the control word, so
         // the stored text runs on as "visiblesecrettext".
         WriteFile(path, "{\\rtf1\\ansi hy\\-phen\\-ation\\par visible{\\v secret}text\\par}");
       },
       true},
      {"docx", ".docx",
       [](const std::filesystem::path& path) {
         testing::DocxPackageBuilder b;
         // The word is split over two runs and uses both spellings of a soft hyphen, the character
         // U+00AD and the element, so a hit also needs the runs to be joined.
         b.RawBlock("<w:p><w:r><w:t>hy\u00ADphen</w:t></w:r><w:r><w:softHyphen/><w:t>ation</w:t></w:r></w:p>");
         // The last run has the vanish element with the value 0, which turns hiding off, so "text"
         // must still be found.
         b.RawBlock(
             "<w:p><w:r><w:t>visible</w:t></w:r><w:r><w:rPr><w:b/><w:vanish/></w:rPr><w:t>secret</w:t></w:r>"
             "<w:r><w:rPr><w:vanish w:val=\"0\"/></w:rPr><w:t>text</w:t></w:r></w:p>");
         const std::vector<std::uint8_t> bytes = b.Build();
         WriteFile(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
       },
       true},
      {"doc", ".doc",
       [](const std::filesystem::path& path) {
         testing::DocWriter w;
         // Thirteen characters (2 + 1 + 4 + 1 + 5) and the paragraph mark put the start of the
         // next paragraph at 14.
         w.AddParagraph(u"hy\u00ADphen\u001Fation");  // U+001F: Word's optional hyphen
         w.AddParagraph(u"visiblesecrettext");          // 14..31
         testing::DocFormattingWriter f;
         f.AddParagraph(0, 0);
         f.AddParagraph(14, 0);
         f.AddRun(0, {});
         // Runs begin at character positions: "visible" takes 14 to 20, so "secret" starts at 21
         // and "text" at 27. The empty run at 27 ends the property; change the text above and
         // these numbers must follow.
         f.AddRun(21, testing::DocSprm(0x083C, {1}));
         f.AddRun(27, {});
         f.InstallInto(w);
         w.WriteFile(path);
       },
       true},
      {"odt", ".odt",
       [](const std::filesystem::path& path) {
         testing::OdtPackageBuilder b;
         b.Body = "<text:p>hy\u00ADphen\u00ADation</text:p>";
         b.BuildTo(path);
       },
       false},
      {"txt", ".txt", [](const std::filesystem::path& path) { WriteFile(path, "hy\u00ADphen\u00ADation\n"); }, false},
      {"mht", ".mht",
       [](const std::filesystem::path& path) {
         // The named and the numeric reference (173 is 0xAD) stand for the same character.
         WriteFile(path, testing::WriteMimeArchive({"text/html; charset=utf-8", testing::MimeWriterEncoding::EightBit,
                                                   "<html><body><p>hy&shy;phen&#173;ation</p></body></html>"}));
       },
       false},
  };
}

std::vector<std::int32_t> HitBlocks(viewer::IWordWindowedDocument& document, std::string_view query) {
  return document.Search(query, {}, 0, 100).HitBlocks;
}

TEST(ViewerSearchText, SearchFindsWhatTheReaderSees) {
  const viewer::WordWindowedDocumentOpener opener(ProductViewerFormats());
  for (const Format& format : Formats()) {
    SCOPED_TRACE(format.Name);
    // A new folder for each format keeps its index apart from the others. It is declared before
    // the document, so it is removed only after the document is destroyed.
    const testing::TempDir dir;
    const std::filesystem::path path = dir / ("search" + format.Extension);
    format.Write(path);
    viewer::WordIndexPolicy policy;
    policy.IndexFolder = (dir / "index").string();
    auto document = opener.Open(path.string(), &policy, nullptr, {});
    // Held for all the searches and the rendering below, and released before the document that
    // owns the mutex is destroyed.
    const std::lock_guard lock(document->Mutex());
    EXPECT_EQ(HitBlocks(*document, "hyphenation"), std::vector<std::int32_t>{0});
    // A soft hyphen in the query must not matter either.
    EXPECT_EQ(HitBlocks(*document, "hy\u00ADphenation"), std::vector<std::int32_t>{0});
    if (!format.HasHiddenText) continue;
    // Stops the test here if the second block is missing, since the checks below depend on block
    // 1.
    ASSERT_EQ(document->BlockCount(), 2);
    EXPECT_EQ(HitBlocks(*document, "secret"), std::vector<std::int32_t>{});
    // The hidden word must leave no gap: the text on both sides of it matches as one word.
    EXPECT_EQ(HitBlocks(*document, "visibletext"), std::vector<std::int32_t>{1});
    // As the reader sees it: the hidden word is in the block, out of sight.
    const std::string html = document->RenderBlocks(1, 1).at(0).Html;
    const std::size_t secret = html.find("secret");
    ASSERT_NE(secret, std::string::npos) << html;
    // Searches backwards from the word, as the style that hides it stands in markup before it.
    EXPECT_NE(html.rfind("display:none", secret), std::string::npos) << html;
  }
}

}  // namespace
}  // namespace orv::service

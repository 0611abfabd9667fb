// Writes the generated text-heavy .docx the DOCX benchmarks read: about 1.9 GB of main-part XML (Hebrew and Latin
// paragraphs, headings, lists, notes, bookmarks, fields, tables) deflated into a package of about 200 MB,
// streamed, so the part never sits in memory; with content types, so that office suites open it too.
// Usage: docx_bench_data_writer <output.docx> [xml bytes]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "testing/docx_package_builder.h"
#include "testing/generated_xml_text.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <output.docx> [xml bytes]\n", argv[0]);
    return 2;
  }
  const std::filesystem::path out = argv[1];
  const std::uint64_t target = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1'900'000'000ull;
  std::filesystem::create_directories(out.parent_path());
  const std::filesystem::path partial = out.string() + ".partial";

  using orv::testing::DocxPackageBuilder;
  DocxPackageBuilder builder;
  constexpr int kNotes = 2000;
  builder.Styles(DocxPackageBuilder::DefaultStyles())
      .Theme(DocxPackageBuilder::DefaultTheme())
      .Settings(DocxPackageBuilder::SettingsWith(
          "<w:defaultTabStop w:val=\"720\"/><w:footnotePr><w:numFmt w:val=\"hebrew1\"/></w:footnotePr>"
          "<w:compat><w:compatSetting w:name=\"compatibilityMode\" "
          "w:uri=\"http://schemas.microsoft.com/office/word\" w:val=\"15\"/></w:compat>"))
      .Numbering("<w:numbering xmlns:w=\"" + std::string(DocxPackageBuilder::kMainNamespace) + "\"/>")
      .DocProps("Generated text");
  for (int i = 0; i < kNotes; ++i) builder.FootnoteParagraph("הערה", "גוף ההערה " + std::to_string(i + 1));
  // Office suites recognise a package by its content types.
  const auto override_of = [](const char* part, const char* type) {
    return std::string("<Override PartName=\"/") + part + "\" ContentType=\"application/" + type + "+xml\"/>";
  };
  builder.Part("[Content_Types].xml",
               "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
               "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
               "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
               "<Default Extension=\"xml\" ContentType=\"application/xml\"/>" +
                   override_of("word/document.xml", "vnd.openxmlformats-officedocument.wordprocessingml.document.main") +
                   override_of("word/styles.xml", "vnd.openxmlformats-officedocument.wordprocessingml.styles") +
                   override_of("word/settings.xml", "vnd.openxmlformats-officedocument.wordprocessingml.settings") +
                   override_of("word/numbering.xml", "vnd.openxmlformats-officedocument.wordprocessingml.numbering") +
                   override_of("word/footnotes.xml", "vnd.openxmlformats-officedocument.wordprocessingml.footnotes") +
                   override_of("word/theme/theme1.xml", "vnd.openxmlformats-officedocument.theme") +
                   override_of("docProps/core.xml", "vnd.openxmlformats-package.core-properties") + "</Types>");

  // The paragraph text of the XML generator, cut into blocks of other kinds now and then.
  const std::string paragraphs = orv::testing::GeneratedXmlText(8 << 20, 11);
  const std::size_t first = paragraphs.find("<w:p ");
  const std::size_t last = paragraphs.rfind("</w:body>");
  const std::string_view text(paragraphs.data() + first, last - first);
  builder.WriteTo(partial, [&](const std::function<void(std::string_view)>& sink) {
    std::mt19937 rng(17);
    std::uint64_t written = 0;
    std::size_t at = 0;
    int bookmark = 0;
    while (written < target) {
      const std::size_t end = text.find("</w:p>", at + 1 + rng() % 65536);
      const std::size_t stop = end == std::string_view::npos ? text.size() : end + 6;
      sink(text.substr(at, stop - at));
      written += stop - at;
      at = stop >= text.size() ? 0 : stop;
      std::string block;
      switch (rng() % 6) {
        case 0:
          block = "<w:p><w:pPr><w:pStyle w:val=\"Heading1\"/></w:pPr><w:r><w:t>פרק " + std::to_string(rng() % 150) +
                  "</w:t></w:r></w:p>";
          break;
        case 1:
          block = "<w:p><w:pPr><w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"1\"/></w:numPr></w:pPr><w:r><w:t>"
                  "item</w:t></w:r></w:p>";
          break;
        case 2:
          block = "<w:p><w:r><w:t>see</w:t></w:r><w:r><w:footnoteReference w:id=\"" +
                  std::to_string(1 + rng() % kNotes) + "\"/></w:r></w:p>";
          break;
        case 3:
          block = "<w:p><w:bookmarkStart w:id=\"" + std::to_string(bookmark) + "\" w:name=\"b" +
                  std::to_string(bookmark) + "\"/><w:r><w:t>סימן</w:t></w:r><w:bookmarkEnd w:id=\"" +
                  std::to_string(bookmark) + "\"/></w:p>";
          ++bookmark;
          break;
        case 4:
          block = "<w:p><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText> PAGEREF b1 \\h "
                  "</w:instrText></w:r><w:r><w:fldChar w:fldCharType=\"separate\"/></w:r><w:r><w:t>3</w:t></w:r>"
                  "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r></w:p>";
          break;
        default:
          block = "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>א</w:t></w:r></w:p></w:tc><w:tc><w:p><w:r><w:t>b</w:t>"
                  "</w:r></w:p></w:tc></w:tr></w:tbl>";
      }
      sink(block);
      written += block.size();
    }
  });
  std::filesystem::rename(partial, out);
  std::printf("wrote %s (%llu bytes)\n", out.c_str(),
              static_cast<unsigned long long>(std::filesystem::file_size(out)));
  return 0;
}

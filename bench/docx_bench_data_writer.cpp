// Writes the generated .docx packages the DOCX benchmarks read, with content types, so that office suites open them
// too. The text-heavy one: about 1.9 GB of main-part XML (Hebrew and Latin paragraphs, headings, lists, notes,
// bookmarks, fields, tables) deflated into a package of about 200 MB, streamed, so the part never sits in memory.
// With "pictures" the size is that of the picture parts instead: stored PNG and JPEG parts of 16 KiB to 400 KiB
// and one in 50 of 2 to 6 MiB, each anchored beside a paragraph of text, four to a paragraph.
// Usage: docx_bench_data_writer <output.docx> [bytes] [pictures]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "testing/docx_package_builder.h"
#include "testing/generated_xml_text.h"

namespace {

using orv::testing::DocxPackageBuilder;

// An anchored picture of the given relationship, wrapped square and placed by turns on either side of the column
// or at an offset from the page.
std::string AnchoredPicture(const std::string& id, int n, std::mt19937& rng) {
  const std::string cx = std::to_string(635000 + rng() % 1270000), cy = std::to_string(635000 + rng() % 1270000);
  const std::string position = n % 3 == 0   ? "<wp:positionH relativeFrom=\"column\"><wp:align>right</wp:align>"
                                              "</wp:positionH>"
                               : n % 3 == 1 ? "<wp:positionH relativeFrom=\"column\"><wp:align>left</wp:align>"
                                              "</wp:positionH>"
                                            : "<wp:positionH relativeFrom=\"page\"><wp:posOffset>" +
                                                  std::to_string(rng() % 3000000) + "</wp:posOffset></wp:positionH>";
  return "<w:r><w:drawing><wp:anchor distT=\"0\" distB=\"0\" distL=\"114300\" distR=\"114300\" "
         "simplePos=\"0\" relativeHeight=\"" + std::to_string(n) + "\" behindDoc=\"0\" locked=\"0\" "
         "layoutInCell=\"1\" allowOverlap=\"1\"><wp:simplePos x=\"0\" y=\"0\"/>" + position +
         "<wp:positionV relativeFrom=\"paragraph\"><wp:posOffset>0</wp:posOffset></wp:positionV><wp:extent cx=\"" +
         cx + "\" cy=\"" + cy + "\"/><wp:effectExtent l=\"0\" t=\"0\" r=\"0\" b=\"0\"/>" +
         (n % 4 == 3 ? "<wp:wrapTight wrapText=\"bothSides\"><wp:wrapPolygon edited=\"0\"><wp:start x=\"0\" y=\"0\"/>"
                       "<wp:lineTo x=\"21600\" y=\"0\"/><wp:lineTo x=\"21600\" y=\"21600\"/><wp:lineTo x=\"0\" "
                       "y=\"21600\"/><wp:lineTo x=\"0\" y=\"0\"/></wp:wrapPolygon></wp:wrapTight>"
                     : "<wp:wrapSquare wrapText=\"bothSides\"/>") +
         "<wp:docPr id=\"" + std::to_string(n) + "\" name=\"Picture " + std::to_string(n) +
         "\"/><a:graphic><a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"><pic:pic>"
         "<pic:nvPicPr><pic:cNvPr id=\"" + std::to_string(n) + "\" name=\"image\"/><pic:cNvPicPr/></pic:nvPicPr>"
         "<pic:blipFill><a:blip r:embed=\"" + id + "\"/><a:stretch><a:fillRect/></a:stretch></pic:blipFill><pic:spPr>"
         "<a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"" + cx + "\" cy=\"" + cy + "\"/></a:xfrm><a:prstGeom "
         "prst=\"rect\"><a:avLst/></a:prstGeom></pic:spPr></pic:pic></a:graphicData></a:graphic></wp:anchor>"
         "</w:drawing></w:r>";
}

// Stored picture parts of about `target` bytes in all, and paragraphs of text each anchoring four of them.
void WritePictures(const std::filesystem::path& partial, std::uint64_t target) {
  DocxPackageBuilder builder;
  builder.Styles(DocxPackageBuilder::DefaultStyles()).DocProps("Generated pictures");
  builder.Part("[Content_Types].xml",
               DocxPackageBuilder::ContentTypes({"word/document.xml", "word/styles.xml", "docProps/core.xml"},
                                                {{"png", "image/png"}, {"jpeg", "image/jpeg"}}));
  const std::string text = orv::testing::GeneratedXmlText(1 << 20, 5);
  std::mt19937 rng(23);
  std::uint64_t written = 0;
  std::string paragraph;
  std::size_t at = 0;
  for (int n = 1; written < target; ++n) {
    // Picture bytes compress no better than real ones: random after the signature.
    const std::size_t size = n % 50 == 0 ? (2u << 20) + rng() % (4u << 20) : 16384 + rng() % 393216;
    const bool png = n % 3 != 0;
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i + 4 <= size; i += 4) {
      const std::uint32_t v = static_cast<std::uint32_t>(rng());
      std::memcpy(bytes.data() + i, &v, 4);
    }
    bytes.replace(0, 4, png ? "\x89PNG" : "\xFF\xD8\xFF\xE0");
    const std::string part = "word/media/image" + std::to_string(n) + (png ? ".png" : ".jpeg");
    orv::testing::ZipEntryOptions stored;
    stored.Method = 0;
    builder.Part(part, std::move(bytes)).EntryOptions(part, stored);
    // Image relationships of the main document are numbered rIdImage<n> in the order they are added.
    builder.Relationship("word/document.xml", "image", part.substr(5));
    written += size;
    paragraph += AnchoredPicture("rIdImage" + std::to_string(n), n, rng);
    if (n % 4 == 0 || written >= target) {
      // A few hundred bytes of the generator's paragraph text after the pictures.
      const std::size_t start = text.find("<w:t>", at);
      const std::size_t end = start == std::string::npos ? start : text.find("</w:t>", start);
      at = end == std::string::npos ? 0 : end;
      const std::string words = end == std::string::npos ? "text" : text.substr(start + 5, end - start - 5);
      builder.RawBlock("<w:p>" + paragraph + "<w:r><w:t xml:space=\"preserve\">" + words + "</w:t></w:r></w:p>");
      paragraph.clear();
    }
  }
  builder.WriteTo(partial);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <output.docx> [bytes] [pictures]\n", argv[0]);
    return 2;
  }
  const std::filesystem::path out = argv[1];
  const bool pictures = argc > 3 && std::strcmp(argv[3], "pictures") == 0;
  const std::uint64_t target =
      argc > 2 ? std::strtoull(argv[2], nullptr, 10) : pictures ? 200'000'000ull : 1'900'000'000ull;
  std::filesystem::create_directories(out.parent_path());
  const std::filesystem::path partial = out.string() + ".partial";
  if (pictures) {
    WritePictures(partial, target);
    std::filesystem::rename(partial, out);
    std::printf("wrote %s (%llu bytes)\n", out.c_str(),
                static_cast<unsigned long long>(std::filesystem::file_size(out)));
    return 0;
  }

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
  builder.Part("[Content_Types].xml",
               DocxPackageBuilder::ContentTypes({"word/document.xml", "word/styles.xml", "word/settings.xml",
                                                 "word/numbering.xml", "word/footnotes.xml", "word/theme/theme1.xml",
                                                 "docProps/core.xml"}));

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

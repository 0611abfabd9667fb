// Writes the generated OpenDocument packages the ODT benchmarks read: content.xml of about the given number of
// bytes (headings, lists, notes, tables, spans; Hebrew and Latin text, with a rare word in about one paragraph in
// 5,000), streamed through the package builder so the body never sits in memory. With "lists" the body holds 50,000
// lists of their own xml:id instead.
// Usage: odt_bench_data_writer <output.odt> <content.xml bytes> [lists]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "testing/odt_package_builder.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <output.odt> <content.xml bytes> [lists]\n", argv[0]);
    return 2;
  }
  const std::filesystem::path out = argv[1];
  const std::uint64_t target = std::strtoull(argv[2], nullptr, 10);
  const bool lists = argc > 3 && std::strcmp(argv[3], "lists") == 0;
  std::filesystem::create_directories(out.parent_path());

  orv::testing::OdtPackageBuilder builder;
  // A manifest as office suites write it: without one LibreOffice, the benchmarks' reference, refuses the package.
  builder.Manifest = std::vector<orv::testing::OdtManifestEntry>{
      {"/", "application/vnd.oasis.opendocument.text"}, {"content.xml", "text/xml"}, {"styles.xml", "text/xml"},
      {"meta.xml", "text/xml"}};
  builder.ContentAutomaticStyles =
      "<style:style style:name=\"P1\" style:family=\"paragraph\"><style:text-properties fo:font-size=\"12pt\"/>"
      "</style:style><style:style style:name=\"T1\" style:family=\"text\"><style:text-properties "
      "fo:font-weight=\"bold\"/></style:style>"
      "<text:list-style style:name=\"L1\"><text:list-level-style-number text:level=\"1\" style:num-format=\"1\" "
      "style:num-suffix=\".\"/><text:list-level-style-number text:level=\"2\" style:num-format=\"a\" "
      "style:num-suffix=\")\"/></text:list-style>";
  builder.BodyStream = [&](const std::function<void(std::string_view)>& write) {
    std::mt19937 rng(46);
    const std::string hebrew = "בראשית ברא אלהים את השמים ואת הארץ והארץ היתה תהו ובהו ";
    const std::string latin = "In the beginning the words were set in order, line after line of text ";
    std::uint64_t written = 0;
    int list = 0;
    while (written < target) {
      std::string block;
      if (lists) {
        block = "<text:list xml:id=\"list" + std::to_string(list % 50000) + "\" text:style-name=\"L1\">"
                "<text:list-item><text:p text:style-name=\"P1\">" + latin + "</text:p></text:list-item></text:list>";
        ++list;
      } else {
        switch (rng() % 8) {
          case 0:
            block = "<text:h text:outline-level=\"" + std::to_string(1 + rng() % 3) + "\">פרק " +
                    std::to_string(rng() % 150) + "</text:h>";
            break;
          case 1:
            block = "<text:list text:style-name=\"L1\"" +
                    std::string(rng() % 2 ? " text:continue-numbering=\"true\"" : "") + "><text:list-item><text:p>" +
                    latin + "</text:p><text:list><text:list-item><text:p>" + hebrew +
                    "</text:p></text:list-item></text:list></text:list-item><text:list-item><text:p>" + hebrew +
                    "</text:p></text:list-item></text:list>";
            break;
          case 2:
            block = "<table:table table:name=\"t\"><table:table-column table:number-columns-repeated=\"2\"/>"
                    "<table:table-row><table:table-cell><text:p>" + hebrew + "</text:p></table:table-cell>"
                    "<table:table-cell><text:p>" + latin + "</text:p></table:table-cell></table:table-row>"
                    "</table:table>";
            break;
          case 3:
            block = "<text:p text:style-name=\"P1\">" + hebrew + "<text:note text:id=\"n" + std::to_string(rng()) +
                    "\" text:note-class=\"footnote\"><text:note-citation>1</text:note-citation><text:note-body>"
                    "<text:p>" + latin + "</text:p></text:note-body></text:note>" + hebrew + "</text:p>";
            break;
          default:
            // One paragraph in about 5,000 holds the rare word that the search benchmark looks for.
            block = "<text:p text:style-name=\"P1\">" + std::string(rng() % 5000 == 0 ? "אוצר " : "") + hebrew +
                    "<text:span text:style-name=\"T1\">" + latin +
                    "</text:span>" + hebrew + hebrew + "<text:s/>" + latin + "</text:p>";
            break;
        }
      }
      write(block);
      written += block.size();
    }
  };
  const std::filesystem::path partial = out.string() + ".partial";
  builder.BuildTo(partial);
  std::filesystem::rename(partial, out);
  return 0;
}

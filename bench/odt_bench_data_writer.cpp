// Writes the generated OpenDocument packages the ODT benchmarks read: content.xml of about the given number of
// bytes (headings, lists, notes, tables, spans; Hebrew and Latin text, with a rare word in about one paragraph in
// 5,000), streamed through the package builder so the body never sits in memory. With "lists" the body holds 50,000
// lists of their own xml:id instead; with "drawings" (the size is then ignored) 100 paragraphs of 500 drawings:
// custom shapes with text, groups, connectors between identified shapes, gradient and hatch fills, text boxes.
// Usage: odt_bench_data_writer <output.odt> <content.xml bytes> [lists|drawings]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "testing/odt_package_builder.h"

// Settings and styles go into the builder first, then the callback that produces the body, and the
// package is built last. A missing argument ends with status 2 before anything is created.
int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <output.odt> <content.xml bytes> [lists]\n", argv[0]);
    return 2;
  }
  const std::filesystem::path out = argv[1];
  // Text that is not a number gives 0, and the mixed and list bodies then hold no blocks at all.
  const std::uint64_t target = std::strtoull(argv[2], nullptr, 10);
  // Any other third argument selects neither flag and gives the mixed body.
  const bool lists = argc > 3 && std::strcmp(argv[3], "lists") == 0;
  const bool drawings = argc > 3 && std::strcmp(argv[3], "drawings") == 0;
  std::filesystem::create_directories(out.parent_path());

  orv::testing::OdtPackageBuilder builder;
  // A manifest as office suites write it: without one LibreOffice, the benchmarks' reference, refuses the package.
  builder.Manifest = std::vector<orv::testing::OdtManifestEntry>{
      {"/", "application/vnd.oasis.opendocument.text"}, {"content.xml", "text/xml"}, {"styles.xml", "text/xml"},
      {"meta.xml", "text/xml"}};
  // The body refers to these styles by name, so P1, T1 and L1 must keep matching the markup below.
  // L1 defines two levels, "1." and "a)", because the mixed body nests one list inside another.
  builder.ContentAutomaticStyles =
      "<style:style style:name=\"P1\" style:family=\"paragraph\"><style:text-properties fo:font-size=\"12pt\"/>"
      "</style:style><style:style style:name=\"T1\" style:family=\"text\"><style:text-properties "
      "fo:font-weight=\"bold\"/></style:style>"
      "<text:list-style style:name=\"L1\"><text:list-level-style-number text:level=\"1\" style:num-format=\"1\" "
      "style:num-suffix=\".\"/><text:list-level-style-number text:level=\"2\" style:num-format=\"a\" "
      "style:num-suffix=\")\"/></text:list-style>";
  if (drawings) {
    // The gradient G and the hatch H are defined here because the graphic styles below refer to
    // them by name.
    builder.Styles =
        "<draw:gradient draw:name=\"G\" draw:style=\"linear\" draw:start-color=\"#ff0000\" "
        "draw:end-color=\"#0000ff\" draw:angle=\"45deg\"/><draw:hatch draw:name=\"H\" draw:style=\"double\" "
        "draw:color=\"#000000\" draw:distance=\"0.1cm\" draw:rotation=\"450\"/>";
    // Appended, so the text and list styles stay. The markup below uses gr1 (gradient) for the
    // custom shape, the ellipse and the text frame, gr2 (hatch) for the rectangle and the polygon,
    // and gr3 for the connector.
    builder.ContentAutomaticStyles +=
        "<style:style style:name=\"gr1\" style:family=\"graphic\"><style:graphic-properties draw:fill=\"gradient\" "
        "draw:fill-gradient-name=\"G\" draw:textarea-vertical-align=\"middle\" style:wrap=\"parallel\"/>"
        "</style:style><style:style style:name=\"gr2\" style:family=\"graphic\"><style:graphic-properties "
        "draw:fill=\"hatch\" draw:fill-hatch-name=\"H\" draw:stroke=\"solid\" svg:stroke-color=\"#333333\"/>"
        "</style:style><style:style style:name=\"gr3\" style:family=\"graphic\"><style:graphic-properties "
        "draw:stroke=\"solid\" draw:marker-end-width=\"0.2cm\"/></style:style>";
  }
  // The callback holds references to the locals of main, so the builder must run it while they are
  // in scope. It hands over one finished block at a time and keeps none of them.
  builder.BodyStream = [&](const std::function<void(std::string_view)>& write) {
    if (drawings) {
      // A rounded rectangle whose corners come from formulas, so a reader has to evaluate them for
      // each shape. $0 is the modifier 3600: f7 = 0 + 3600 = 3600 and f10 = 21600 - 3600 = 18000
      // bound the straight top edge, while f1 = 3600 * sin(45°) is about 2546 and f2 about 1054.
      const std::string custom =
          "<draw:enhanced-geometry svg:viewBox=\"0 0 21600 21600\" draw:type=\"round-rectangle\" "
          "draw:modifiers=\"3600\" draw:enhanced-path=\"M ?f7 0 X 0 ?f8 L 0 ?f9 Y ?f7 21600 L ?f10 21600 X 21600 "
          "?f9 L 21600 ?f8 Y ?f10 0 Z N\"><draw:equation draw:name=\"f0\" draw:formula=\"45\"/><draw:equation "
          "draw:name=\"f1\" draw:formula=\"$0 *sin(?f0 *(pi/180))\"/><draw:equation draw:name=\"f2\" "
          "draw:formula=\"?f1 *3163/7636\"/><draw:equation draw:name=\"f3\" draw:formula=\"left+?f2\"/>"
          "<draw:equation draw:name=\"f4\" draw:formula=\"top+?f2\"/><draw:equation draw:name=\"f5\" "
          "draw:formula=\"right-?f2\"/><draw:equation draw:name=\"f6\" draw:formula=\"bottom-?f2\"/>"
          "<draw:equation draw:name=\"f7\" draw:formula=\"left+$0\"/><draw:equation draw:name=\"f8\" "
          "draw:formula=\"top+$0\"/><draw:equation draw:name=\"f9\" draw:formula=\"bottom-$0\"/>"
          "<draw:equation draw:name=\"f10\" draw:formula=\"right-$0\"/></draw:enhanced-geometry>";
      for (int p = 0; p < 100; ++p) {
        const std::string n = std::to_string(p);
        // The paragraph opened here is closed by the polygon's piece, the last one appended, so
        // that piece must stay last. Five drawings sit directly in each paragraph, counting the
        // group as one: 100 * 5 = 500.
        std::string block = "<text:p>drawings " + n;
        // The ids, "a" here and "b" on the ellipse in the group, carry the paragraph's number,
        // which keeps them unique and lets the connectors name them.
        block += "<draw:custom-shape draw:id=\"a" + n + "\" draw:style-name=\"gr1\" text:anchor-type=\"paragraph\" "
                 "svg:x=\"0cm\" svg:y=\"0cm\" svg:width=\"4cm\" svg:height=\"2cm\"><text:p>shape " + n +
                 "</text:p>" + custom + "</draw:custom-shape>";
        block += "<draw:g text:anchor-type=\"paragraph\"><draw:rect draw:style-name=\"gr2\" svg:x=\"5cm\" "
                 "svg:y=\"0cm\" svg:width=\"2cm\" svg:height=\"1cm\"/><draw:ellipse draw:id=\"b" + n +
                 "\" draw:style-name=\"gr1\" svg:x=\"8cm\" svg:y=\"0cm\" svg:width=\"2cm\" svg:height=\"2cm\"/>"
                 "</draw:g>";
        // Joins this paragraph's custom shape to the next paragraph's ellipse: a0 to b1, and a99
        // back to b0. Except for the last one, each connector names an end shape that comes later
        // in the document, so a reader can't resolve it on first sight.
        block += "<draw:connector draw:style-name=\"gr3\" text:anchor-type=\"paragraph\" draw:type=\"standard\" "
                 "draw:start-shape=\"a" + n + "\" draw:end-shape=\"b" + std::to_string((p + 1) % 100) +
                 "\" svg:x1=\"4cm\" svg:y1=\"1cm\" svg:x2=\"8cm\" svg:y2=\"1cm\"/>";
        // Anchored as a character, this frame takes part in the line of text, unlike the other
        // drawings, which are anchored to the paragraph.
        block += "<draw:frame draw:style-name=\"gr1\" text:anchor-type=\"as-char\" svg:width=\"3cm\" "
                 "svg:height=\"1cm\"><draw:text-box><text:p>box " + n + "</text:p></draw:text-box></draw:frame>";
        block += "<draw:polygon draw:style-name=\"gr2\" text:anchor-type=\"paragraph\" svg:x=\"11cm\" "
                 "svg:y=\"0cm\" svg:width=\"2cm\" svg:height=\"2cm\" svg:viewBox=\"0 0 2000 2000\" "
                 "draw:points=\"0,2000 1000,0 2000,2000\"/></text:p>";
        write(block);
      }
      // Leaves before the size loop, which would otherwise add mixed blocks after the drawings.
      return;
    }
    // The fixed seed makes repeated runs with the same size produce the same body, so timings stay
    // comparable.
    std::mt19937 rng(46);
    // Both phrases end in a space, so words stay apart where they are joined or repeated.
    const std::string hebrew = "בראשית ברא אלהים את השמים ואת הארץ והארץ היתה תהו ובהו ";
    const std::string latin = "In the beginning the words were set in order, line after line of text ";
    std::uint64_t written = 0;
    int list = 0;
    // Checked before each block, so the body passes the target by less than one block. Only body
    // blocks are counted, in UTF-8 bytes, where a Hebrew letter takes two; the styles and the
    // markup around the body come on top.
    while (written < target) {
      std::string block;
      if (lists) {
        // The number of lists follows from the target size. Ids run from list0 to list49999 and
        // then start again at list0.
        block = "<text:list xml:id=\"list" + std::to_string(list % 50000) + "\" text:style-name=\"L1\">"
                "<text:list-item><text:p text:style-name=\"P1\">" + latin + "</text:p></text:list-item></text:list>";
        ++list;
      } else {
        // Headings, lists, tables and notes each get one draw in eight; the values 4 to 7 fall to
        // the default, so about half the blocks are plain paragraphs.
        switch (rng() % 8) {
          case 0:
            // Levels run from 1 to 3 and chapter numbers from 0 to 149.
            block = "<text:h text:outline-level=\"" + std::to_string(1 + rng() % 3) + "\">פרק " +
                    std::to_string(rng() % 150) + "</text:h>";
            break;
          case 1:
            // About half of these lists ask to continue the previous numbering. The inner list
            // sits inside the first item, which brings in the second level of L1.
            block = "<text:list text:style-name=\"L1\"" +
                    std::string(rng() % 2 ? " text:continue-numbering=\"true\"" : "") + "><text:list-item><text:p>" +
                    latin + "</text:p><text:list><text:list-item><text:p>" + hebrew +
                    "</text:p></text:list-item></text:list></text:list-item><text:list-item><text:p>" + hebrew +
                    "</text:p></text:list-item></text:list>";
            break;
          case 2:
            // The single column element repeated twice must match the two cells in the row.
            block = "<table:table table:name=\"t\"><table:table-column table:number-columns-repeated=\"2\"/>"
                    "<table:table-row><table:table-cell><text:p>" + hebrew + "</text:p></table:table-cell>"
                    "<table:table-cell><text:p>" + latin + "</text:p></table:table-cell></table:table-row>"
                    "</table:table>";
            break;
          case 3:
            // The note sits in the middle of the sentence and holds a paragraph of its own, so a
            // reader must leave the outer paragraph and come back to it.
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
  // Built under a temporary name in the same folder and renamed at the end, so a run that stops
  // halfway leaves no incomplete package under the final name. An earlier package of that name is
  // replaced.
  const std::filesystem::path partial = out.string() + ".partial";
  builder.BuildTo(partial);
  std::filesystem::rename(partial, out);
  return 0;
}

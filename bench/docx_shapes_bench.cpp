// Reads and draws 10,000 generated wps shapes of a .docx made with the package builder (preset geometries, solid,
// linear and path gradient fills, dashed lines, text bodies and WordArt text warps, one inline shape to a paragraph):
// the document opened through the windowed document and every block rendered, best of three runs with a fresh index
// each. In the same run it times `soffice --headless --convert-to pdf` of the same file minus that of an empty
// document (a fresh profile, warmed up on the empty document first; started with an argument vector, capped at 10
// minutes). Prints shapes per second and the ratio of rates (goal: at least 20). Without soffice the reference is
// reported as skipped; CI never runs this benchmark.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/child_process_run.h"
#include "bench/office_suite_reference.h"
#include "testing/docx_package_builder.h"
#include "testing/temp_dir.h"
#include "viewer/docx/docx_windowed_document.h"
#include "viewer/docx_html/docx_preset_fallback.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using orv::bench::SecondsSince;
using orv::testing::DocxPackageBuilder;

constexpr int kShapes = 10000;

const char* const kPresets[] = {"rect", "ellipse", "roundRect", "star5", "rightArrow", "cloud", "hexagon", "heart",
                                "flowChartDecision", "wedgeRoundRectCallout", "can", "sun"};
const char* const kWarps[] = {"textArchUp", "textWave1", "textCanDown", "textInflate", "textSlantUp",
                              "textCircle", "textChevron", "textDeflateBottom"};

std::string Fill(int i) {
  switch (i % 4) {
    case 0: return "<a:solidFill><a:srgbClr val=\"4472C4\"/></a:solidFill>";
    case 1:
      return "<a:gradFill rotWithShape=\"1\"><a:gsLst><a:gs pos=\"0\"><a:srgbClr val=\"1F3864\"/></a:gs><a:gs "
             "pos=\"100000\"><a:srgbClr val=\"FFC000\"/></a:gs></a:gsLst><a:lin ang=\"" +
             std::to_string(i % 360 * 60000) + "\" scaled=\"0\"/></a:gradFill>";
    case 2:
      return "<a:gradFill><a:gsLst><a:gs pos=\"0\"><a:srgbClr val=\"FFFFFF\"/></a:gs><a:gs pos=\"50000\"><a:srgbClr "
             "val=\"70AD47\"><a:lumMod val=\"75000\"/></a:srgbClr></a:gs><a:gs pos=\"100000\"><a:srgbClr "
             "val=\"375623\"/></a:gs></a:gsLst><a:path path=\"circle\"><a:fillToRect l=\"50000\" t=\"50000\" "
             "r=\"50000\" b=\"50000\"/></a:path></a:gradFill>";
    default: return "<a:solidFill><a:srgbClr val=\"ED7D31\"><a:alpha val=\"60000\"/></a:srgbClr></a:solidFill>";
  }
}

std::string TextBox(const std::string& text, const std::string& colour) {
  return "<wps:txbx><w:txbxContent><w:p><w:pPr><w:jc w:val=\"center\"/></w:pPr><w:r><w:rPr><w:rFonts "
         "w:ascii=\"Liberation Sans\" w:hAnsi=\"Liberation Sans\"/><w:color w:val=\"" +
         colour + "\"/><w:sz w:val=\"28\"/></w:rPr><w:t>" + text + "</w:t></w:r></w:p></w:txbxContent></wps:txbx>";
}

// Shape i: every fifth one WordArt (a text warp over the text box, no fill), the others a preset with a fill, a
// line and, every other one, a text body.
std::string ShapeParagraph(int i) {
  const bool word_art = i % 5 == 4;
  const std::string id = std::to_string(i + 1);
  const long cx = 1270000 + i % 40 * 12700, cy = 635000 + i % 30 * 12700;
  std::string wsp = "<wps:wsp><wps:cNvSpPr/><wps:spPr><a:xfrm";
  if (i % 7 == 3) wsp += " rot=\"" + std::to_string(i % 360 * 60000) + "\"";
  wsp += "><a:off x=\"0\" y=\"0\"/><a:ext cx=\"" + std::to_string(cx) + "\" cy=\"" + std::to_string(cy) + "\"/></a:xfrm>";
  if (word_art) {
    wsp += "<a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom><a:noFill/><a:ln><a:noFill/></a:ln></wps:spPr>" +
           TextBox("WordArt " + id, "C00000") + "<wps:bodyPr wrap=\"none\" fromWordArt=\"1\"><a:prstTxWarp prst=\"" +
           kWarps[i / 5 % std::size(kWarps)] +
           "\"><a:avLst/></a:prstTxWarp><a:spAutoFit/></wps:bodyPr></wps:wsp>";
  } else {
    wsp += std::string("<a:prstGeom prst=\"") + kPresets[i % std::size(kPresets)] + "\"><a:avLst/></a:prstGeom>" +
           Fill(i) + "<a:ln w=\"" + std::to_string(6350 + i % 4 * 6350) +
           "\"><a:solidFill><a:srgbClr val=\"2F5597\"/></a:solidFill>" +
           (i % 3 == 0 ? "<a:prstDash val=\"dash\"/>" : "") + "</a:ln></wps:spPr>";
    if (i % 2 == 0) wsp += TextBox("Shape " + id, "FFFFFF");
    wsp += "<wps:bodyPr rot=\"0\" vert=\"horz\" lIns=\"91440\" tIns=\"45720\" rIns=\"91440\" bIns=\"45720\" "
           "anchor=\"ctr\"><a:noAutofit/></wps:bodyPr></wps:wsp>";
  }
  return "<w:p xmlns:wps=\"http://schemas.microsoft.com/office/word/2010/wordprocessingShape\"><w:r><w:drawing>"
         "<wp:inline distT=\"0\" distB=\"0\" distL=\"0\" distR=\"0\"><wp:extent cx=\"" +
         std::to_string(cx) + "\" cy=\"" + std::to_string(cy) +
         "\"/><wp:effectExtent l=\"0\" t=\"0\" r=\"0\" b=\"0\"/><wp:docPr id=\"" + id + "\" name=\"Shape " + id +
         "\"/><a:graphic><a:graphicData uri=\"http://schemas.microsoft.com/office/word/2010/wordprocessingShape\">" +
         wsp + "</a:graphicData></a:graphic></wp:inline></w:drawing></w:r></w:p>";
}

void Write(const fs::path& path, int shapes) {
  DocxPackageBuilder b;
  b.Styles(DocxPackageBuilder::DefaultStyles()).Theme(DocxPackageBuilder::DefaultTheme());
  // The suite recognises a package by its content types.
  b.Part("[Content_Types].xml",
         DocxPackageBuilder::ContentTypes({"word/document.xml", "word/styles.xml", "word/theme/theme1.xml"}));
  if (shapes == 0) b.Paragraph("");
  b.WriteTo(path, [shapes](const std::function<void(std::string_view)>& sink) {
    for (int i = 0; i < shapes; ++i) sink(ShapeParagraph(i));
  });
}

struct Drawn {
  std::int32_t Blocks = 0;
  std::size_t Frames = 0, TextBoxes = 0, TextPaths = 0, Bytes = 0;
};

// Opens the file with a fresh index and renders every block, windows of 50.
Drawn OpenAndDraw(const fs::path& path, const fs::path& index) {
  orv::viewer::WordIndexPolicy policy;
  policy.IndexFolder = index.string();
  auto document = orv::viewer::DocxWindowedDocument::Open(path.string(), &policy, nullptr, {});
  Drawn drawn;
  drawn.Blocks = document->BlockCount();
  for (std::int32_t at = 0; at < drawn.Blocks; at += 50) {
    for (const orv::viewer::WordDocumentBlockHtml& block : document->RenderBlocks(at, 50)) {
      drawn.Bytes += block.Html.size();
      for (std::size_t p = block.Html.find("<svg"); p != std::string::npos; p = block.Html.find("<svg", p + 4))
        ++drawn.Frames;
      // A plain rect with a solid fill and text is written as a text box.
      if (block.Html.find("<svg") == std::string::npos && block.Html.find("class=\"text-box\"") != std::string::npos)
        ++drawn.TextBoxes;
      for (std::size_t p = block.Html.find("<textPath"); p != std::string::npos;
           p = block.Html.find("<textPath", p + 9))
        ++drawn.TextPaths;
    }
  }
  return drawn;
}

// soffice converting `file` to PDF into its own folder, with an argument vector; -1 when it fails.
double TimeSoffice(const fs::path& dir, const fs::path& file, const char* out) {
  const orv::bench::ChildRun run = orv::bench::RunChild(
      {"soffice", "-env:UserInstallation=file://" + (dir / "lo-profile").string(), "--headless", "--convert-to", "pdf",
       "--outdir", (dir / out).string(), file.string()},
      600, rlim_t{12} << 30);
  const fs::path pdf = dir / out / (file.stem().string() + ".pdf");
  if (run.HitTimeLimit) return 600;
  if (run.Failed || !fs::exists(pdf)) {
    std::printf("soffice on %s: %s\n", file.filename().c_str(), run.Failed ? run.How.c_str() : "no PDF written");
    return -1;
  }
  return run.Seconds;
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  orv::viewer::DocxPresetFallback::Install();
  orv::testing::TempDir temp;
  const fs::path dir = temp.path();
  const fs::path path = dir / "shapes.docx";
  const fs::path empty = dir / "empty.docx";
  Write(path, kShapes);
  Write(empty, 0);
  std::printf("docx_shapes_bench: %d wps shapes, %.1f MB package\n", kShapes,
              static_cast<double>(fs::file_size(path)) / 1e6);

  double ours = -1;
  Drawn drawn;
  for (int round = 0; round < 3; ++round) {
    const auto start = Clock::now();
    drawn = OpenAndDraw(path, dir / ("index-" + std::to_string(round)));
    const double s = SecondsSince(start);
    if (ours < 0 || s < ours) ours = s;
  }
  std::printf("ours (open and render every block): %.3f s for %d blocks, %zu SVG frames (%zu WordArt text paths) "
              "and %zu text boxes, %.1f MB of HTML: %.0f shapes per second\n",
              ours, drawn.Blocks, drawn.Frames, drawn.TextPaths, drawn.TextBoxes,
              static_cast<double>(drawn.Bytes) / 1e6, kShapes / ours);
  if (drawn.Frames + drawn.TextBoxes < static_cast<std::size_t>(kShapes)) {
    std::printf("fewer frames than shapes: the shapes were not all drawn\n");
    return 1;
  }

  if (!orv::bench::Installed("soffice")) {
    std::printf("soffice --convert-to pdf: skipped (not installed; scripts/bench installs libreoffice-writer-nogui)\n");
    return 0;
  }
  TimeSoffice(dir, empty, "lo-warm-up");
  const double base = TimeSoffice(dir, empty, "lo-empty");
  const double lo = TimeSoffice(dir, path, "lo");
  if (base < 0 || lo < 0) {
    std::printf("soffice --convert-to pdf: failed\n");
    return 1;
  }
  const double net = lo - base;
  std::printf("soffice --convert-to pdf: %.1f s%s, empty document %.1f s: %s%.0f shapes per second\n", lo,
              lo >= 600 ? " (capped)" : "", base, lo >= 600 ? "at most " : "", net > 0 ? kShapes / net : 0.0);
  std::printf("ratio ours / soffice rate %s %.1f (goal: at least 20)\n", lo >= 600 ? ">=" : "=", net / ours);
  return 0;
}

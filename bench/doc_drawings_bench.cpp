// Reads every picture, and decodes and draws every shape, of a generated .doc with 2,000 inline pictures, 2,000
// floating pictures and 5,000 shapes (text boxes, presets, custom geometry, gradients, WordArt and groups), and in
// the same run times soffice converting the same file to HTML, which also writes out the pictures (a fresh profile,
// one warm-up on a small file, capped at 10 minutes). Prints the ratio of whole-file times (goal: at least 20).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "testing/doc/doc_drawing_writer.h"
#include "testing/doc/doc_formatting_writer.h"
#include "viewer/core/word_document_file_stream.h"
#include "viewer/doc/doc_binary_container.h"
#include "viewer/doc/doc_binary_floating_pictures.h"
#include "viewer/doc/doc_binary_pictures.h"
#include "viewer/doc/doc_binary_text_box_stories.h"
#include "viewer/officeart/word_shape_html.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace orv::testing;
namespace fs = std::filesystem;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Asks the shell, whose `command -v` exits with 0 only when the program can be resolved.
bool Installed(const char* program) {
  return std::system(("command -v " + std::string(program) + " >/dev/null 2>&1").c_str()) == 0;
}

// Wall time of the whole command, the shell's start included. Any exit status other than 0 gives
// -1, so a caller must test for a negative result before using it as a time.
double TimeCommand(const std::string& command) {
  const auto start = Clock::now();
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) return -1;
  return Seconds(start);
}

// A small valid PNG (1 x 1, red).
const DocBytes kPng = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44,
                       0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00, 0x00, 0x90,
                       0x77, 0x53, 0xDE, 0x00, 0x00, 0x00, 0x0C, 0x49, 0x44, 0x41, 0x54, 0x08, 0xD7, 0x63, 0xF8,
                       0xCF, 0xC0, 0x00, 0x00, 0x03, 0x01, 0x01, 0x00, 0x18, 0xDD, 0x8D, 0xB0, 0x00, 0x00, 0x00,
                       0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};

// The kind follows i % 5, so five consecutive values of i give one shape of each kind. The
// caller's spid has to match the one in the shape's anchor record.
DocBytes ShapeOf(int i, std::int32_t spid) {
  DocBytes vertices, segments;
  // Three x, y pairs of 32-bit values, the corners of a triangle: 24 bytes, which the array header
  // below declares as 3 elements of 8. The four 16-bit segments are likewise 4 elements of 2.
  for (int v : {0, 0, 21600, 0, 10800, 21600}) Append(vertices, Le32(static_cast<std::uint32_t>(v)));
  for (int v : {0x4000, 0x0002, 0x6001, 0x8000}) Append(segments, Le16(static_cast<std::uint16_t>(v)));
  std::vector<OfficeArtProperty> p;
  std::uint16_t type = 1;
  switch (i % 5) {
    // The text number sits in the high 16 bits and stays within 1 to 50, matching the fifty texts
    // that Write adds. For i = 2005 it is 6.
    case 0: type = 202; p = {{0x0080, (1 + i % 50) << 16}}; break;
    case 1: type = static_cast<std::uint16_t>(3 + i % 3); p = {{0x0181, 0x3366CC}, {0x01CB, 19050}}; break;
    case 2:
      type = 5;
      p = {{0x0145, 0, BuildOfficeArtArray(3, 3, 8, vertices)}, {0x0146, 0, BuildOfficeArtArray(4, 4, 2, segments)}};
      break;
    case 3: p = {{0x0180, 7}, {0x0181, 0xFF}, {0x0183, 0xFF0000}, {0x0004, 30 << 16}}; break;
    default:
      type = 136;
      p = {{0x00FF, 0x40004000}, {0x00C0, 0, OfficeArtString(u"\u05E9\u05DC\u05D5\u05DD")},
           {0x00C5, 0, OfficeArtString(u"David")}};
  }
  return BuildOfficeArtContainer(0xF004, {BuildFsp(type, spid, 0xA00), BuildFopt(p)});
}

// Text, formatting and drawing records are built side by side, tied together by character
// positions and shape ids. Each position is therefore taken from MainLength() before the text it
// describes is added.
void Write(const fs::path& path, int inline_pictures, int floating, int shapes) {
  DocWriter w;
  DocFormattingWriter f;
  // The 16 leading bytes put the first picture at offset 16, where the reading loop in main
  // starts; change both together.
  DocBytes data(16, 0);
  DocBytes picture_sprms;
  for (int i = 0; i < 50; ++i) w.AddTextBox(u"Text of a box " + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)));
  // The drawing's own group shape comes first, its id 1024 lying below the ids from 2048 that the
  // anchored shapes get.
  std::vector<DocBytes> dg = {BuildOfficeArtContainer(0xF004, {BuildFsp(0, 1024, 5)})};
  std::vector<std::int32_t> cps;
  std::vector<DocBytes> fspas;
  const auto paragraph = [&](std::u16string_view text) {
    f.AddParagraph(w.MainLength(), 0);
    w.AddParagraph(text);
  };
  const DocBytes png_blip = BuildBlip(0x6E0, kPng);
  for (int i = 0; i < inline_pictures; ++i) {
    const std::int32_t cp = w.MainLength() + 8;
    f.AddParagraph(w.MainLength(), 0);
    f.AddRun(w.MainLength(), {});
    // The run stores the picture's offset in the Data stream, so the size must be read before the
    // picture is appended below.
    DocBytes sprms = DocSprm(0x6A03, Le32(static_cast<std::uint32_t>(data.size())));
    Append(sprms, DocSprm(0x0855, {1}));
    f.AddRun(cp, sprms);
    f.AddRun(cp + 1, {});
    Append(data, BuildInlinePicture({.dxa_goal = 1440, .dya_goal = 1440}, 0x6E0, kPng));
    w.AddParagraph(u"Picture \u0001 inline.");
  }
  const std::int32_t first_spid = 2048;
  for (int i = 0; i < floating + shapes; ++i) {
    const std::int32_t spid = first_spid + i;
    cps.push_back(w.MainLength());
    fspas.push_back(BuildFspa(spid, 0, 0, 2880, 1440, FspaFlags(0, 0, i % 2 ? 2 : 1, 0)));
    // Floating pictures hold no image of their own: each refers to entry 1 of the picture store,
    // the single PNG entered in dgg below.
    dg.push_back(i < floating ? BuildOfficeArtContainer(0xF004, {BuildFsp(75, spid, 0xA00), BuildFopt({{0x0104, 1}})})
                              : ShapeOf(i, spid));
    paragraph(u"\u0008 anchored.");
  }
  paragraph(u"End.");
  // A PLC holds one position more than it has data elements: 7,000 anchors need 7,001 positions,
  // the last being the end of the text.
  cps.push_back(w.MainLength());
  DocBytes dgg = BuildOfficeArtContainer(
      0xF000, {BuildOfficeArtContainer(0xF001, {BuildFbse(png_blip, static_cast<std::uint32_t>(png_blip.size()))})});
  // This byte between the drawing group and the drawing marks the drawing as the main document's.
  dgg.push_back(0);
  Append(dgg, BuildOfficeArtContainer(0xF002, {BuildOfficeArtContainer(0xF003, dg)}));
  w.table_extras[kFibDggInfo] = dgg;
  w.table_extras[kFibPlcSpaMom] = BuildPlc(cps, fspas);
  w.extra_streams["Data"] = data;
  // Has to come before WriteFile, or the paragraphs and runs collected in f would not reach the
  // file.
  f.InstallInto(w);
  w.WriteFile(path);
}

}  // namespace

int main() {
  // Unbuffered, so that progress shows before the long conversion starts.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  const fs::path dir = fs::temp_directory_path() / ("orv-doc-drawings-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path path = dir / "drawings.doc";
  Write(path, 2000, 2000, 5000);
  std::printf("doc_drawings_bench: %s, %.1f MB\n", path.c_str(), static_cast<double>(fs::file_size(path)) / 1e6);

  double ours = -1;
  std::size_t pictures_read = 0, shapes_drawn = 0, bytes = 0;
  // The fastest of three rounds counts. Each one opens the file anew, so parsing the container is
  // part of the time.
  for (int round = 0; round < 3; ++round) {
    const auto start = Clock::now();
    orv::viewer::WordDocumentFileStream file(path.string());
    orv::viewer::DocBinaryContainer c(file);
    auto data = c.CompoundFile().OpenRootStream("Data");
    orv::viewer::DocBinaryPictures inline_pictures(data.get());
    orv::viewer::DocBinaryTextBoxStories stories(c.TableStream(), c.Fib(), false);
    orv::viewer::DocBinaryFloatingPictures floating(c.TableStream(), c.WordDocumentStream(), data.get(),
                                                    c.Fib().PlcSpaMom(), c.Fib().DggInfo(), &stories);
    // Reset each round, so the printed totals describe one pass; 4,000 pictures are expected when
    // every one is found.
    pictures_read = shapes_drawn = bytes = 0;
    // The inline pictures lie one after another in the Data stream.
    for (std::int64_t location = 16; data && location < data->Length();) {
      const auto located = inline_pictures.Locate(location);
      if (!located) break;
      bytes += inline_pictures.Read(location)->Bytes.size();
      ++pictures_read;
      // The next picture begins where the located bytes end. A picture that can't be located ends
      // the loop and shows up as a lower count.
      location = located->Position + located->Length;
    }
    std::string html;
    for (const std::int32_t cp : floating.AnchorCps()) {
      // An anchor is tried as a picture first and drawn as shapes only when it isn't one.
      if (const auto at = floating.At(cp)) {
        bytes += floating.Read(at->first)->Bytes.size();
        ++pictures_read;
      } else if (auto drawing = floating.Drawing(cp)) {
        // The string is reused, and without clearing it bytes would count earlier drawings again.
        html.clear();
        orv::viewer::WordShapeHtml::OpenFrame(html, drawing->Layout, drawing->GrowsWithText, std::nullopt);
        orv::viewer::WordShapeHtml::AppendGeometry(html, drawing->Shapes, drawing->Layout.WidthPt,
                                                   drawing->Layout.HeightPt, drawing->GrowsWithText);
        shapes_drawn += drawing->Shapes.size();
        bytes += html.size();
      }
    }
    const double s = Seconds(start);
    if (ours < 0 || s < ours) ours = s;
  }
  std::printf("ours: %.3f s (%zu pictures read, %zu shapes drawn, %zu bytes out)\n", ours, pictures_read,
              shapes_drawn, bytes);
  if (!Installed("soffice")) {
    std::printf("soffice: not installed (scripts/bench installs libreoffice-writer-nogui)\n");
  } else {
    const fs::path profile = dir / "lo-profile";
    const fs::path small = dir / "warm-up.doc";
    // Two floating pictures and five shapes make i run from 2 to 6 for the shapes, so the warm-up
    // file still has all five kinds.
    Write(small, 2, 2, 5);
    // Ends inside an open quote, which both calls below close after adding the output folder.
    const std::string soffice = "timeout -k 10 600 soffice -env:UserInstallation=file://" + profile.string() +
                                " --headless --convert-to html --outdir '";
    // Its time is dropped: it lets soffice set up the fresh profile, so the measured run doesn't
    // pay for that.
    TimeCommand(soffice + (dir / "lo-warm-up").string() + "' '" + small.string() + "'");
    const double lo = TimeCommand(soffice + (dir / "lo").string() + "' '" + path.string() + "'");
    if (lo < 0) {
      std::printf("soffice: failed on the file\n");
    } else {
      std::printf("soffice --convert-to html: %.1f s%s\nratio soffice / ours %s %.1f (goal: at least 20)\n", lo,
                  lo >= 600 ? " (capped)" : "", lo >= 600 ? ">=" : "=", lo / ours);
    }
  }
  // Takes the generated files, the profile and the converted output with it. The exit code is 0
  // whatever the ratio, so the goal is only reported, not enforced.
  fs::remove_all(dir);
  return 0;
}

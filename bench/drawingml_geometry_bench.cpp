// Paths per second of DocxShapeGeometry::Paths over all 187 DrawingML presets at random sizes and random adjust
// values (guides evaluated, arcs turned into Béziers), and, in the same run, Cairo drawing the same paths (filled and
// stroked) to an SVG surface in memory. Goal: at least Cairo's rate.
#include <cairo-svg.h>

#include <random>
#include <string>
#include <vector>

#include "bench/bench_ratio.h"
#include "viewer/core/word_document_xml.h"
#include "viewer/docx_html/docx_namespace_free_copy.h"
#include "viewer/docx_html/docx_shape_geometry.h"

namespace {

using namespace orv::viewer;

constexpr int kRounds = 8;  // each preset this many times, each time at another size and with other adjustments

struct Case {
  WordXmlDocument Geometry;  // a prstGeom with an avLst
  double Width;
  double Height;
};

// Cases is the input of our benchmark and Drawn that of Cairo's; both report PathCount as their
// work per pass, so the two rates count the same paths.
struct Workload {
  std::vector<Case> Cases;
  std::vector<std::vector<WordShapePath>> Drawn;  // what Cairo draws
  std::int64_t PathCount = 0;
};

// The static is filled on the first call. Both benchmarks call this before their timing loops, so
// building the XML, parsing it and computing Drawn stay out of the measured time. The fixed seed
// keeps the shapes the same from run to run.
const Workload& Generated() {
  static const Workload workload = [] {
    Workload w;
    std::mt19937 rng(49);
    std::uniform_real_distribution<double> size(10, 400);
    std::uniform_int_distribution<int> adjust(0, 50000);
    const DocxPresetTable& presets = DocxShapeGeometry::LoadPresets();
    for (int round = 0; round < kRounds; ++round) {
      for (const std::string_view name : presets.Names()) {
        std::string xml = "<prstGeom prst=\"" + std::string(name) + "\"><avLst>";
        // A preset without an avLst gets an empty one. Otherwise each gd keeps its name and gets a
        // constant formula, such as "val 25000", drawn from 0 to 50000.
        if (const WordXmlElement* av = DocxNamespaceFreeCopy::Child(presets.Find(name), "avLst")) {
          for (const WordXmlElement& gd : av->Elements()) {
            xml += "<gd name=\"" + std::string(gd.AttributeValue({}, "name").value_or("")) + "\" fmla=\"val " +
                   std::to_string(adjust(rng)) + "\"/>";
          }
        }
        xml += "</avLst></prstGeom>";
        const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(xml.data()), xml.size());
        WordXmlReader reader = WordDocumentXml::CreateReader(bytes, false, true);
        auto loaded = WordDocumentXml::LoadUntilFirstError(reader);
        // Braced initializers are evaluated from left to right, so the width is always drawn
        // before the height and the seed fixes both.
        w.Cases.push_back({DocxNamespaceFreeCopy::Of(*loaded->Root()), size(rng), size(rng)});
      }
    }
    for (const Case& c : w.Cases) {
      DocxTextRectangle text;
      auto paths = DocxShapeGeometry::Paths(*c.Geometry.Root(), c.Width, c.Height, 0, 0, text);
      // A case that yields no paths adds 0 here and an empty entry to Drawn, so Drawn[i] still
      // belongs to Cases[i].
      w.PathCount += static_cast<std::int64_t>(paths ? paths->size() : 0);
      w.Drawn.push_back(paths.value_or(std::vector<WordShapePath>{}));
    }
    return w;
  }();
  return workload;
}

void BM_DocxShapeGeometryPaths(benchmark::State& state) {
  const Workload& w = Generated();
  for (auto _ : state) {
    for (const Case& c : w.Cases) {
      DocxTextRectangle text;
      auto paths = DocxShapeGeometry::Paths(*c.Geometry.Root(), c.Width, c.Height, 0, 0, text);
      benchmark::DoNotOptimize(paths);
    }
  }
  // An item is one path, not one preset: 10 iterations over 5,000 paths would report 50,000 items.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * w.PathCount);
}

// Cairo hands over the SVG in pieces, so each call must append to the string behind closure rather
// than replace it.
cairo_status_t Append(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

void BM_CairoSvgSurface(benchmark::State& state) {
  const Workload& w = Generated();
  std::string out;
  for (auto _ : state) {
    out.clear();
    cairo_surface_t* surface = cairo_svg_surface_create_for_stream(Append, &out, 400, 400);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 0.36, 0.61, 0.84);
    cairo_set_line_width(cr, 1);
    for (const auto& paths : w.Drawn) {
      for (const WordShapePath& path : paths) {
        // A path that is filled but not stroked is still current after cairo_fill_preserve;
        // without this reset it would be drawn again with the next one.
        cairo_new_path(cr);
        for (const WordShapeSubpath& figure : path.Subpaths) {
          cairo_move_to(cr, figure.StartX, figure.StartY);
          for (const WordShapeSegment& s : figure.Segments) {
            if (s.IsCurve) cairo_curve_to(cr, s.Control1X, s.Control1Y, s.Control2X, s.Control2Y, s.X, s.Y);
            else cairo_line_to(cr, s.X, s.Y);
          }
          if (figure.Closed) cairo_close_path(cr);
        }
        // The fill keeps the path for the stroke, and comes first so that the outline lies on top
        // of it.
        if (path.Fill != WordShapePathFill::None) cairo_fill_preserve(cr);
        if (path.Stroked) cairo_stroke(cr);
      }
    }
    cairo_destroy(cr);
    // Finishing writes the rest of the SVG through Append, so it must come before out is read, and
    // its cost counts in the timing.
    cairo_surface_finish(surface);
    cairo_surface_destroy(surface);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * w.PathCount);
}

BENCHMARK(BM_DocxShapeGeometryPaths)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CairoSvgSurface)->Unit(benchmark::kMillisecond);

}  // namespace

// The two strings must match the function names registered above.
int main(int argc, char** argv) {
  return orv::bench::RunAndPrintRatios(argc, argv, {{"BM_DocxShapeGeometryPaths", "BM_CairoSvgSurface"}});
}

// Feeds arbitrary text to the drawing data readers: path data, point lists, view boxes, transform lists, the
// enhanced-path tokeniser and the length, colour, percentage and angle readers; input that starts with '<' is
// loaded as XML and every element under its root goes through the shape builder, its style taken from a "props"
// element of the root (attributes by prefixed name) and its gradients, hatches, opacities, markers, dashes and
// fill images from the root's other children; the shapes are then written as SVG. Nothing may crash or throw,
// every coordinate read stays finite, and the SVG holds no "inf" or "nan".
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "viewer/core/word_document_xml.h"
#include "viewer/core/word_xml_bytes.h"
#include "viewer/odt/shapes/odt_enhanced_geometry.h"
#include "viewer/odt/shapes/odt_fill_paint.h"
#include "viewer/odt/shapes/odt_shape_builder.h"
#include "viewer/odt/shapes/odt_shape_namespaces.h"
#include "viewer/odt/shapes/odt_shape_style.h"
#include "viewer/odt/shapes/odt_shape_style_source.h"
#include "viewer/odt/shapes/odt_svg_path.h"
#include "viewer/officeart/word_shape_html.h"

namespace {

using namespace orv::viewer;

void Finite(double v) {
  if (!std::isfinite(v)) std::abort();
}

// The word outside a longer word (hexadecimal ids never hold the letters i or n).
bool HasWord(const std::string& text, std::string_view word) {
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
    if ((at == 0 || !letter(text[at - 1])) && (at + word.size() == text.size() || !letter(text[at + word.size()])))
      return true;
  return false;
}

// Styles from the fuzzed document itself.
class DocumentStyles : public OdtShapeStyleSource {
 public:
  explicit DocumentStyles(const WordXmlElement& root) : root_(root) {}
  std::optional<std::string> GraphicProperty(std::optional<std::string_view>,
                                             std::string_view qualifiedName) const override {
    for (const auto& e : root_.Elements()) {
      if (e.LocalName() != "props") continue;
      for (const auto& a : e.Attributes())
        if (a.prefix.size() + 1 + a.localName.size() == qualifiedName.size() && qualifiedName.starts_with(a.prefix) &&
            qualifiedName[a.prefix.size()] == ':' && qualifiedName.ends_with(a.localName))
          return std::string(a.value);
    }
    return std::nullopt;
  }
  const WordXmlElement* DrawingStyle(std::string_view kind, std::optional<std::string_view> name) const override {
    for (const auto& e : root_.Elements())
      if (e.LocalName() == kind && e.AttributeValue(odt_shape_ns::kDraw, "name") == name) return &e;
    return nullptr;
  }

 private:
  const WordXmlElement& root_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto paths = OdtSvgPath::Parse(text)) {
    for (const auto& subpath : *paths) {
      Finite(subpath.StartX);
      Finite(subpath.StartY);
      for (const auto& s : subpath.Segments) {
        Finite(s.X);
        Finite(s.Y);
        Finite(s.Control1X);
        Finite(s.Control1Y);
        Finite(s.Control2X);
        Finite(s.Control2Y);
      }
    }
  }
  if (auto points = OdtSvgPath::Points(text))
    for (const auto& p : *points) Finite(p.X), Finite(p.Y);
  if (auto box = OdtSvgPath::ViewBox(text)) Finite(box->WidthPt), Finite(box->HeightPt);
  (void)OdtShapeBuilder::Transform(text);
  if (auto length = OdtShapeStyle::Length(text)) Finite(*length);
  (void)OdtShapeStyle::ParseColor(text);
  if (auto percent = OdtFillPaint::Percent(text)) Finite(*percent);
  Finite(OdtFillPaint::TenthDegrees(text, size % 2 == 0));
  auto star = OdtShapeBuilder::RegularPolygon(text.substr(0, 8), size % 3 == 0, 0.5, 100, 50);
  for (const auto& s : star.Segments) Finite(s.X), Finite(s.Y);
  if (size > 0 && data[0] == '<') {
    WordXmlReader reader = WordDocumentXml::CreateReader(WordXmlBytes::AsBytes(text), false, false);
    if (auto doc = WordDocumentXml::LoadUntilFirstError(reader); doc && doc->Root()) {
      std::vector<OdtDrawnShape> shapes;
      const DocumentStyles styles(*doc->Root());
      OdtShapeBuilder builder(&styles, size % 2 == 1, [](const WordXmlElement&) {
        return std::optional<OdtFillPicture>(OdtFillPicture{"picture", true, 40, 30});
      });
      for (const auto& child : doc->Root()->Elements()) builder.Add(child, shapes);
      std::vector<WordShape> drawn;
      for (const auto& d : shapes) {
        Finite(d.MeasureLabelX), Finite(d.MeasureLabelY), Finite(d.MeasureLabelAngle);
        drawn.push_back(d.Shape);
        for (const auto& part : d.Parts) drawn.push_back(part.Shape);
        const WordAffine& m = *d.Shape.Transform;
        Finite(m.M11), Finite(m.M12), Finite(m.M21), Finite(m.M22), Finite(m.OffsetX), Finite(m.OffsetY);
        Finite(d.Shape.WidthPt), Finite(d.Shape.HeightPt);
        for (const auto& path : *d.Shape.Paths)
          for (const auto& subpath : path.Subpaths)
            for (const auto& s : subpath.Segments) Finite(s.X), Finite(s.Y);
      }
      std::string svg;
      WordShapeHtml::AppendGeometry(svg, drawn, 500, 500, false);
      if (HasWord(svg, "inf") || HasWord(svg, "nan") || HasWord(svg, "INF") || HasWord(svg, "NAN")) std::abort();
    }
  }
  static const OdtEnhancedGeometry::EquationIndex equations{{"f0", 0}, {"f1", 1}};
  auto enhanced = OdtEnhancedGeometry::Path(text, size % 5 == 0 ? std::optional<std::string_view>("mso-spt104")
                                                                 : std::nullopt,
                                            equations);
  // Every point takes two parameters, and every segment is started by one character.
  if (enhanced.Parameters.size() > size || enhanced.Segments.size() > size + 1) std::abort();
  for (const auto& p : enhanced.Parameters) Finite(p.Value);
  return 0;
}

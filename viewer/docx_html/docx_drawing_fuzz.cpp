// Arbitrary bytes as a DrawingML fragment: every element's colour choice resolves to "#" and six upper-case
// hexadecimal digits with an opacity in 0..1, the fragment drawn as a custom geometry, a preset geometry and a
// definitions file gives only finite coordinates, and a fill and an outline read from it land in a shape. The same
// bytes, as the content of a w:drawing and of a picture markup element in a one-paragraph block, go through the
// drawing stripper and the renderer's drawing path; and as the part that a chart, an extended chart and a diagram
// name (the diagram's drawing part as well), through the same path and the drawing search text: no crash, and the
// HTML within a small multiple of the input.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "viewer/core/word_document_xml.h"
#include "viewer/docx_html/docx_block_html_renderer.h"
#include "viewer/docx_html/docx_drawing_color.h"
#include "viewer/docx_html/docx_drawing_parts.h"
#include "viewer/docx_html/docx_drawing_stripper.h"
#include "viewer/docx_html/docx_namespace_free_copy.h"
#include "viewer/docx_html/docx_shape_geometry.h"
#include "viewer/docx_html/docx_shape_paint.h"

namespace {

using namespace orv::viewer;

void Require(bool ok) {
  if (!ok) std::abort();
}

void RequireFinite(const std::vector<WordShapePath>& paths) {
  for (const WordShapePath& path : paths) {
    for (const WordShapeSubpath& subpath : path.Subpaths) {
      Require(std::isfinite(subpath.StartX) && std::isfinite(subpath.StartY));
      for (const WordShapeSegment& s : subpath.Segments) {
        Require(std::isfinite(s.X) && std::isfinite(s.Y) && std::isfinite(s.Control1X) &&
                std::isfinite(s.Control1Y) && std::isfinite(s.Control2X) && std::isfinite(s.Control2Y));
      }
    }
  }
}

void CheckColor(const std::optional<DocxResolvedColor>& color) {
  if (!color) return;
  Require(color->Css.size() == 7 && color->Css[0] == '#');
  for (std::size_t i = 1; i < 7; ++i) {
    const char c = color->Css[i];
    Require((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'));
  }
  Require(color->Opacity >= 0 && color->Opacity <= 1);
}

constexpr std::string_view kNs =
    "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";

// The bytes inside a drawing of a paragraph, stripped and rendered as a block.
void RenderDrawing(std::span<const std::uint8_t> bytes, std::string_view open, std::string_view close, bool strip) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const std::string xml = "<w:body " + std::string(kNs) + "><w:p><w:r>" + std::string(open) + std::string(text) +
                          std::string(close) + "</w:r></w:p></w:body>";
  std::vector<std::uint8_t> buffer;
  const std::span<const std::uint8_t> whole(reinterpret_cast<const std::uint8_t*>(xml.data()), xml.size());
  const std::span<const std::uint8_t> stripped = strip ? DocxDrawingStripper::Strip(whole, buffer) : whole;
  WordXmlReader reader = WordDocumentXml::CreateReader(stripped, true, true);
  std::optional<WordXmlDocument> body;
  try {
    body = WordDocumentXml::LoadUntilFirstError(reader);
  } catch (const std::exception&) {
    return;
  }
  if (!body || body->Root() == nullptr) return;
  DocxStyleCascade styles(std::nullopt, nullptr);
  const DocxBlockHtmlRenderer::TargetMap links;
  DocxBlockHtmlRenderer renderer(styles, nullptr, links, links, links,
                                 [](std::optional<WordDocumentNoteKind>, std::string_view id) {
                                   return std::optional<std::string>("m:" + std::string(id));
                                 });
  std::size_t total = 0;
  for (const WordXmlElement& block : body->Root()->Elements()) {
    try {
      total += renderer.Render(block, nullptr, std::nullopt, {}).size();
    } catch (const std::exception&) {
      continue;
    }
  }
  Require(total <= 128 * bytes.size() + 16384);
}

// The bytes as every related part: "c" names a chart, "x" an extended chart, any other id a diagram's data or
// drawing part.
void RenderRelatedPart(std::span<const std::uint8_t> bytes) {
  std::shared_ptr<const WordXmlDocument> part;
  try {
    WordXmlReader reader = WordDocumentXml::CreateReader(bytes, true, true);
    if (std::optional<WordXmlDocument> loaded = WordDocumentXml::LoadUntilFirstError(reader)) {
      part = std::make_shared<const WordXmlDocument>(std::move(*loaded));
    }
  } catch (const std::exception&) {
    return;
  }
  const auto related = [part](std::optional<WordDocumentNoteKind>,
                              std::string_view id) -> std::optional<DocxRelatedPart> {
    if (part == nullptr) return std::nullopt;
    const std::string type = id == "c" ? "/chart" : id == "x" ? "/chartex" : "/diagramData";
    return DocxRelatedPart{"urn:relationships" + type, "word/part.xml", part};
  };
  DocxStyleCascade styles(std::nullopt, nullptr);
  const DocxBlockHtmlRenderer::TargetMap links;
  DocxBlockHtmlRenderer renderer(styles, nullptr, links, links, links,
                                 [](std::optional<WordDocumentNoteKind>, std::string_view id) {
                                   return std::optional<std::string>("m:" + std::string(id));
                                 });
  renderer.SetRelatedPartReader(related);
  renderer.SetPictureSizeReader([](std::optional<WordDocumentNoteKind>, std::string_view) {
    return std::optional<WordPictureSize>(WordPictureSize{7, 3});
  });
  renderer.SetPartPictureIdSource([](std::string_view part_name, std::string_view id) {
    return std::optional<std::string>("x:" + std::string(part_name) + "#" + std::string(id));
  });
  const std::string picture = "<roveDizIzurPicture kind=\"inline\" cx=\"1270000\" cy=\"635000\"><shapes>";
  const std::string drawings[] = {"<chart id=\"c\"/>", "<chartex id=\"x\"/>", "<diagram dm=\"d\"/>"};
  std::string blocks;
  for (const std::string& drawing : drawings) {
    const std::string run = "<w:r><w:drawing>" + picture + drawing + "</shapes></roveDizIzurPicture></w:drawing></w:r>";
    blocks += "<w:p>" + run + "</w:p>";
    blocks += "<w:p><mc:AlternateContent><mc:Choice>" + run + "</mc:Choice><mc:Fallback><w:r><w:t>f</w:t></w:r>"
              "</mc:Fallback></mc:AlternateContent></w:p>";
  }
  const std::string xml = "<w:body " + std::string(kNs) + " xmlns:mc=\"urn:mc\">" + blocks + "</w:body>";
  WordXmlReader reader = WordDocumentXml::CreateReader(
      std::span(reinterpret_cast<const std::uint8_t*>(xml.data()), xml.size()), true, true);
  const std::optional<WordXmlDocument> body = WordDocumentXml::LoadUntilFirstError(reader);
  Require(body && body->Root() != nullptr);
  for (const WordXmlElement& block : body->Root()->Elements()) {
    std::size_t size = 0;
    try {
      size = renderer.Render(block, nullptr, std::nullopt, {}).size();
    } catch (const std::exception&) {
      continue;
    }
    Require(size <= 128 * bytes.size() + 16384);
  }
  const DocxDrawingParts::RelatedPartReader search = [&](std::string_view id) { return related(std::nullopt, id); };
  for (const std::string_view id : {"c", "x", "d"}) {
    if (const std::optional<std::string> text = DocxDrawingParts::SearchText(search, id, nullptr)) {
      Require(text->size() <= 4 * bytes.size() + 16);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  if (size <= 1 << 16) {
    RenderDrawing(bytes, "<w:drawing>", "</w:drawing>", true);
    RenderDrawing(bytes, "<w:pict>", "</w:pict>", true);
    // The markup as the renderer receives it, attributes and content from the bytes.
    RenderDrawing(bytes, "<w:drawing><roveDizIzurPicture ", "</roveDizIzurPicture></w:drawing>", false);
    RenderRelatedPart(bytes);
  }
  WordXmlReader reader = WordDocumentXml::CreateReader(bytes, true, true);
  std::optional<WordXmlDocument> loaded;
  try {
    loaded = WordDocumentXml::LoadUntilFirstError(reader);
  } catch (const std::exception&) {
    return 0;
  }
  if (!loaded || loaded->Root() == nullptr) return 0;
  const WordXmlDocument copy = DocxNamespaceFreeCopy::Of(*loaded->Root());
  const WordXmlElement& root = *copy.Root();
  CheckColor(DocxDrawingColor::Resolve(&root, nullptr, "4472C4"));
  for (const WordXmlElement& element : root.Descendants()) CheckColor(DocxDrawingColor::Resolve(&element, nullptr, {}));

  DocxTextRectangle text;
  for (const double w : {0.0, 100.0, 1e300}) {
    if (auto paths = DocxShapeGeometry::Paths(root, w, 50, 0, 0, text)) RequireFinite(*paths);
    Require(std::isfinite(text.X) && std::isfinite(text.Y) && std::isfinite(text.Width) && std::isfinite(text.Height));
  }
  const DocxPresetTable table = DocxPresetTable::Build(bytes, "fuzz.xml");
  for (const std::string_view name : table.Names()) {
    if (auto paths = DocxShapeGeometry::DefinitionPaths(*table.Find(name), nullptr, 40, 30, 0, 0, text)) {
      RequireFinite(*paths);
    }
  }

  WordShape shape;
  DocxShapeFill fill = DocxShapeFill::Default();
  DocxShapeLine line;
  for (const WordXmlElement& element : root.Descendants()) {
    fill = DocxShapeFill::Apply(fill, &element, nullptr, "4472C4", nullptr);
    if (element.LocalName() == "ln") DocxShapeLine::Apply(line, element, nullptr, {});
  }
  DocxShapeFill::ApplyTo(fill, shape, nullptr, nullptr);
  DocxShapeLine::ApplyTo(line, shape);
  return 0;
}

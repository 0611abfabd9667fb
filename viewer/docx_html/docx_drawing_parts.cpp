/*
 * Follows a relationship id through the caller's reader to a chart, an extended chart or a
 * diagram's shapes, and can reduce any of them to plain text. Charts take one step: the part is
 * loaded, its type checked and a namespace-free copy parsed. Diagrams take two, since the data
 * part only holds the id of the drawing part. The search text picks its route by relationship type
 * and reuses the same loading methods as drawing does. A failed step gives none.
 */
#include "viewer/docx_html/docx_drawing_parts.h"

#include <algorithm>
#include <cctype>
#include <utility>
#include <vector>

#include "viewer/docx_html/docx_drawing_text_html.h"
#include "viewer/docx_html/docx_namespace_free_copy.h"
#include "viewer/docx_html/docx_theme.h"

namespace orv::viewer {
namespace {

// The slash compares exactly; letters without regard to ASCII case.
bool EndsWithIgnoringAsciiCase(std::string_view text, std::string_view suffix) {
  // Without this test the subtraction below would wrap for a short text and substr would throw.
  if (text.size() < suffix.size()) return false;
  const std::string_view tail = text.substr(text.size() - suffix.size());
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    // std::tolower is undefined for negative values other than EOF, which a plain char above 127
    // can be, hence the casts.
    if (std::tolower(static_cast<unsigned char>(tail[i])) != std::tolower(static_cast<unsigned char>(suffix[i]))) {
      return false;
    }
  }
  return true;
}

// Folds three failures into one null: no part, no document, no root. A non-null result therefore
// also proves that the part holds a value, which callers rely on before reading its type. The
// element belongs to the document, so the pointer must not outlive it.
const WordXmlElement* RootOf(const std::optional<DocxRelatedPart>& part) {
  return part && part->Document != nullptr ? part->Document->Root() : nullptr;
}

std::shared_ptr<const WordXmlDocument> CopyOf(const WordXmlElement& element) {
  return std::make_shared<const WordXmlDocument>(DocxNamespaceFreeCopy::Of(element));
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += '\n';
    text += lines[i];
  }
  return text;
}

// A package without a theme part (or one without colours) draws its charts in the standard theme's colours, so
// that series and slices stay apart.
const DocxTheme* ChartTheme(const DocxTheme* theme) {
  return theme != nullptr && !theme->ColorScheme().empty() ? theme : &DocxTheme::StandardColors();
}

}  // namespace

// The match is on the end of the type, so "/chartex" does not pass as "/chart" and the two tests
// never both hold.
bool DocxDrawingParts::IsChartType(std::string_view type) { return EndsWithIgnoringAsciiCase(type, "/chart"); }

bool DocxDrawingParts::IsChartExType(std::string_view type) { return EndsWithIgnoringAsciiCase(type, "/chartex"); }

std::optional<DocxDrawingParts::DiagramDrawingPart> DocxDrawingParts::DiagramDrawing(const RelatedPartReader& reader,
                                                                                     std::string_view data_model_id) {
  if (!reader) return std::nullopt;
  const WordXmlElement* data = RootOf(reader(data_model_id));
  if (data == nullptr) return std::nullopt;
  // The root itself first, then its descendants: every element of the data part in document order.
  for (const WordXmlElement* e = data; e != nullptr; e = e->NextInDocument(data)) {
    if (e->LocalName() != "dataModelExt") continue;
    // Only the attribute without namespace names the drawing part.
    const std::optional<std::string_view> id = e->AttributeValue({}, "relId");
    // An extension that leads nowhere usable is skipped, not fatal: this and the later checks move
    // on to the next one, and the first that passes them all wins.
    if (!id || id->empty()) continue;
    // Kept in a named variable because the root and tree pointers below point into its document
    // and its name is moved out at the end.
    std::optional<DocxRelatedPart> drawing = reader(*id);
    const WordXmlElement* root = RootOf(drawing);
    if (root == nullptr) continue;
    const WordXmlElement* tree = nullptr;
    for (const WordXmlElement& child : root->Elements()) {
      if (child.LocalName() == "spTree") {
        tree = &child;
        break;
      }
    }
    if (tree == nullptr) continue;
    bool has_shapes = false;
    // Only direct children count. A tree without a shape or group at this level is passed over.
    for (const WordXmlElement& child : tree->Elements()) {
      has_shapes = has_shapes || child.LocalName() == "sp" || child.LocalName() == "grpSp";
    }
    if (!has_shapes) continue;
    return DiagramDrawingPart{CopyOf(*tree), std::move(drawing->PartName)};
  }
  return std::nullopt;
}

std::optional<DocxChart> DocxDrawingParts::Chart(const RelatedPartReader& reader, std::string_view relationship_id,
                                                 const DocxTheme* theme) {
  if (!reader) return std::nullopt;
  const std::optional<DocxRelatedPart> part = reader(relationship_id);
  const WordXmlElement* root = RootOf(part);
  // The root is tested first; only then is it certain that the part exists and its type can be
  // read.
  if (root == nullptr || !IsChartType(part->Type)) return std::nullopt;
  return DocxChart::Read(CopyOf(*root), ChartTheme(theme));
}

std::optional<DocxChartEx> DocxDrawingParts::ChartEx(const RelatedPartReader& reader, std::string_view relationship_id,
                                                     const DocxTheme* theme) {
  if (!reader) return std::nullopt;
  const std::optional<DocxRelatedPart> part = reader(relationship_id);
  const WordXmlElement* root = RootOf(part);
  if (root == nullptr || !IsChartExType(part->Type)) return std::nullopt;
  return DocxChartEx::Read(CopyOf(*root), ChartTheme(theme));
}

std::optional<std::string> DocxDrawingParts::SearchText(const RelatedPartReader& reader,
                                                        std::string_view relationship_id, const DocxTheme* theme) {
  if (!reader) return std::nullopt;
  const std::optional<DocxRelatedPart> part = reader(relationship_id);
  if (RootOf(part) == nullptr) return std::nullopt;
  if (IsChartExType(part->Type)) {
    // This asks the reader for the same id again, so one search of a chart calls it twice.
    const std::optional<DocxChartEx> chart = ChartEx(reader, relationship_id, theme);
    // What is not drawn is not found either.
    if (!chart || !chart->CanDraw()) return std::nullopt;
    return Joined(chart->Texts());
  }
  if (IsChartType(part->Type)) {
    const std::optional<DocxChart> chart = Chart(reader, relationship_id, theme);
    if (!chart) return std::nullopt;
    return Joined(chart->Texts());
  }
  // Any type that is neither kind of chart is tried as a diagram's data part.
  const std::optional<DiagramDrawingPart> drawing = DiagramDrawing(reader, relationship_id);
  if (!drawing) return std::nullopt;
  // The outermost text bodies in document order: a body inside another is no shape's text, and skipping it keeps
  // the text within the size of the part however deep bodies nest.
  std::string text;
  // An explicit stack replaces recursion, so deeply nested groups cannot exhaust the call stack.
  std::vector<const WordXmlElement*> pending{drawing->ShapeTree->Root()};
  while (!pending.empty()) {
    const WordXmlElement* e = pending.back();
    pending.pop_back();
    if (e->LocalName() == "txBody" && e != drawing->ShapeTree->Root()) {
      text += DocxDrawingTextHtml::PlainText(*e);
      continue;
    }
    const std::size_t mark = pending.size();
    for (const WordXmlElement& child : e->Elements()) pending.push_back(&child);
    // The last entry is popped first, so the new children are reversed to keep document order.
    // With X waiting and children A, B, C, the stack goes from X, A, B, C to X, C, B, A, and A
    // comes next. Entries below the mark stay put.
    std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(mark), pending.end());
  }
  // A diagram whose shapes hold no text gives an empty string, not none.
  return text;
}

}  // namespace orv::viewer

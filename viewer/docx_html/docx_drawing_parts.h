#pragma once
// Drawings whose content lies in other parts of the package: charts and extended charts named by a relationship
// id, and diagrams whose pre-rendered drawing part is named by their data part. Every part is reached through a
// reader the caller supplies over its own part access and cache; this class keeps no state. Any thread that may
// use the reader.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "viewer/core/word_xml_element.h"
#include "viewer/docx_html/docx_chart.h"
#include "viewer/docx_html/docx_chart_ex.h"

namespace orv::viewer {

class DocxTheme;

// A part related to the one that holds a drawing, as the package's relationships name it.
struct DocxRelatedPart {
  std::string Type;      // the relationship type (a URI)
  std::string PartName;  // the target part's name in the package
  std::shared_ptr<const WordXmlDocument> Document;  // the target part's XML with its namespaces as stored
};

class DocxDrawingParts {
 public:
  // Relationship id of the part holding the drawing -> the related part, or none when the id is unknown or the
  // part could not be loaded.
  using RelatedPartReader = std::function<std::optional<DocxRelatedPart>(std::string_view relationship_id)>;

  struct DiagramDrawingPart {
    std::shared_ptr<const WordXmlDocument> ShapeTree;  // namespace-free copy of the drawing part's "spTree"
    std::string PartName;  // the drawing's own relationships (pictures) resolve against this part
  };

  static bool IsChartType(std::string_view type);
  static bool IsChartExType(std::string_view type);

  // The diagram's drawing from the id in the "dm" attribute (the empty text when it has none).
  static std::optional<DiagramDrawingPart> DiagramDrawing(const RelatedPartReader& reader,
                                                          std::string_view data_model_id);
  static std::optional<DocxChart> Chart(const RelatedPartReader& reader, std::string_view relationship_id,
                                        const DocxTheme* theme);
  static std::optional<DocxChartEx> ChartEx(const RelatedPartReader& reader, std::string_view relationship_id,
                                            const DocxTheme* theme);
  // The searchable text of whatever drawing part the id names, lines separated by "\n".
  static std::optional<std::string> SearchText(const RelatedPartReader& reader, std::string_view relationship_id,
                                               const DocxTheme* theme);
};

}  // namespace orv::viewer

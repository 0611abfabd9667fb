// Drawings whose content lies in other parts: relationship types, the diagram's drawing part found through its
// data part, and the searchable text of diagrams, all read through a reader over a table of parts.
#include "viewer/docx_html/docx_drawing_parts.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "viewer/core/word_document_xml.h"

namespace orv::viewer {
namespace {

// The tests build small parts from XML strings, key them by relationship id in `Parts`, and pass
// its `Reader()` to the static functions of `DocxDrawingParts`. A diagram takes two lookups: the
// data part under the requested id names a drawing part through a relId, and that id goes through
// the same reader. The string helpers nest to match, with `Shape` inside `DrawingPart` and `Ext`
// inside `DataPart`. The reader refers back to its `Parts` object, so each test keeps that object
// alive while it reads.
constexpr std::string_view kRelationships = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
const std::string kDiagramNs =
    "xmlns:dgm=\"http://schemas.openxmlformats.org/drawingml/2006/diagram\" "
    "xmlns:dsp=\"http://schemas.microsoft.com/office/drawing/2008/diagram\" "
    "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";

// The bytes are viewed in place rather than copied for the load, and a failed load prints the XML
// that caused it. The document is shared and const, so the copies of a part that a reader hands
// out refer to one parsed tree.
std::shared_ptr<const WordXmlDocument> Load(std::string_view xml) {
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(xml.data()), xml.size());
  WordXmlReader reader = WordDocumentXml::CreateReader(bytes, true, true);
  auto loaded = WordDocumentXml::LoadUntilFirstError(reader);
  EXPECT_TRUE(loaded.has_value()) << xml;
  return std::make_shared<const WordXmlDocument>(std::move(*loaded));
}

// Relationship id -> (type suffix, part XML); every other id is unknown.
class Parts {
 public:
  // The part name is derived from the id, so adding "rIdShapes" gives "word/rIdShapes.xml", which
  // is the form the expectations compare with. Adding an id a second time replaces the first part.
  Parts& Add(const std::string& id, const std::string& type, const std::string& xml) {
    parts_[id] = DocxRelatedPart{std::string(kRelationships) + "/" + type, "word/" + id + ".xml", Load(xml)};
    return *this;
  }
  // The callable captures `this`, so the `Parts` object must outlive it and stay in place. It
  // looks ids up at call time and answers an unknown one with nullopt, as a missing relationship
  // would be.
  DocxDrawingParts::RelatedPartReader Reader() {
    return [this](std::string_view id) -> std::optional<DocxRelatedPart> {
      asked_.emplace_back(id);
      const auto found = parts_.find(std::string(id));
      if (found == parts_.end()) return std::nullopt;
      return found->second;
    };
  }
  const std::vector<std::string>& Asked() const { return asked_; }

 private:
  std::map<std::string, DocxRelatedPart> parts_;
  std::vector<std::string> asked_;
};

// Each string gets an a:ext of its own, in the order given. That order matters, because the lookup
// takes the first extension that leads to usable shapes.
std::string DataPart(const std::vector<std::string>& extensions) {
  std::string xml = "<dgm:dataModel " + kDiagramNs + "><dgm:ptLst/><dgm:extLst>";
  for (const std::string& e : extensions) xml += "<a:ext uri=\"{x}\">" + e + "</a:ext>";
  return xml + "</dgm:extLst></dgm:dataModel>";
}
std::string Ext(const std::string& relId) { return "<dsp:dataModelExt relId=\"" + relId + "\" minVer=\"x\"/>"; }

// The paragraphs go into the shape's text body as raw XML, so a test can place runs, breaks,
// fields or even another body there.
std::string Shape(const std::string& paragraphs) {
  return "<dsp:sp><dsp:spPr><a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"12700\" cy=\"12700\"/></a:xfrm>"
         "<a:prstGeom prst=\"rect\"/></dsp:spPr><dsp:txBody><a:bodyPr/>" + paragraphs + "</dsp:txBody></dsp:sp>";
}
// The two property elements are written even without children. `DrawingPart("")` therefore has a
// shape tree that holds no shape, which is a different case from a drawing without a tree.
std::string DrawingPart(const std::string& tree_children) {
  return "<dsp:drawing " + kDiagramNs + "><dsp:spTree><dsp:nvGrpSpPr/><dsp:grpSpPr/>" + tree_children +
         "</dsp:spTree></dsp:drawing>";
}

TEST(DocxDrawingPartsTest, RelationshipTypesAreTestedByTheirEnding) {
  const std::string base(kRelationships);
  struct Case {
    std::string type;
    bool chart, chartex;
  };
  // The ending includes the slash: "/chart" alone passes while "chart" does not. Case is ignored,
  // and the last segment must match whole, so "/xchart", "/chartUserShapes" and "/chartex" are not
  // taken for "/chart".
  const std::vector<Case> cases = {
      {base + "/chart", true, false},
      {base + "/CHART", true, false},
      {"/chart", true, false},
      {"chart", false, false},
      {base + "/chartex", false, true},
      {"http://schemas.microsoft.com/office/2014/relationships/chartEx", false, true},
      {"/chartex", false, true},
      {base + "\\chart", false, false},
      {base + "/chartUserShapes", false, false},
      {base + "/xchart", false, false},
      {base + "/image", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DocxDrawingParts::IsChartType(c.type), c.chart) << c.type;
    EXPECT_EQ(DocxDrawingParts::IsChartExType(c.type), c.chartex) << c.type;
  }
}

TEST(DocxDrawingPartsTest, TheDiagramDrawingIsTheFirstDataModelExtensionThatNamesShapes) {
  Parts parts;
  // Each data part isolates one reason to pass an extension over. `dmSkips` lines up five unusable
  // ones before the group, so its case fails if any of them ends the search early.
  parts.Add("rIdEmpty", "diagramDrawing", DrawingPart(""))
      .Add("rIdNoTree", "diagramDrawing", "<dsp:drawing " + kDiagramNs + "/>")
      .Add("rIdOnlyProperties", "diagramDrawing", DrawingPart("<dsp:cxnSp/>"))
      .Add("rIdShapes", "diagramDrawing", DrawingPart(Shape("<a:p><a:r><a:t>one</a:t></a:r></a:p>")))
      .Add("rIdGroup", "diagramDrawing", DrawingPart("<dsp:grpSp/>"))
      .Add("dmFirstEmpty", "diagramData", DataPart({Ext("rIdEmpty"), Ext("rIdShapes")}))
      .Add("dmPrefixed", "diagramData",
           DataPart({"<dsp:dataModelExt r:relId=\"rIdShapes\"/>", "<dsp:dataModelExt dsp:relId=\"rIdShapes\"/>"}))
      .Add("dmSkips", "diagramData",
           DataPart({Ext(""), "<dsp:dataModelExt/>", Ext("rIdUnknown"), Ext("rIdNoTree"), Ext("rIdOnlyProperties"),
                     Ext("rIdGroup")}))
      .Add("dmNone", "diagramData", DataPart({Ext("rIdEmpty")}))
      .Add("dmNoExtensions", "diagramData", "<dgm:dataModel " + kDiagramNs + "/>");
  const auto reader = parts.Reader();
  struct Case {
    const char* name;
    std::string id;
    std::optional<std::string> part;  // the drawing part found
  };
  // In `dmSkips` the connector alone does not count as a shape, while an empty dsp:grpSp does, so
  // the search passes rIdOnlyProperties and stops at rIdGroup.
  const std::vector<Case> cases = {
      {"an empty shape tree gives way to the next extension", "dmFirstEmpty", "word/rIdShapes.xml"},
      {"a relId with a namespace is not the one", "dmPrefixed", std::nullopt},
      {"empty, absent, unknown, treeless and shapeless extensions are skipped", "dmSkips", "word/rIdGroup.xml"},
      {"no usable extension", "dmNone", std::nullopt},
      {"no extensions", "dmNoExtensions", std::nullopt},
      {"an unknown data model", "dmUnknown", std::nullopt},
      {"no data model id", "", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<DocxDrawingParts::DiagramDrawingPart> drawing = DocxDrawingParts::DiagramDrawing(reader, c.id);
    // This has to be a fatal assertion: the lines below dereference `c.part` whenever a drawing
    // was found, which is valid only if both are present.
    ASSERT_EQ(drawing.has_value(), c.part.has_value()) << c.name;
    if (!drawing) continue;
    EXPECT_EQ(drawing->PartName, *c.part) << c.name;
    // The copy of the tree, its names without their prefixes.
    const WordXmlElement* tree = drawing->ShapeTree->Root();
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->LocalName(), "spTree");
    EXPECT_EQ(tree->NamespaceUri(), "");
    EXPECT_EQ(tree->Prefix(), "");
  }
  // A default-constructed reader finds nothing, the same result as an unknown id, even though the
  // id is one that works above.
  EXPECT_EQ(DocxDrawingParts::DiagramDrawing({}, "dmFirstEmpty"), std::nullopt);
}

TEST(DocxDrawingPartsTest, SearchTextOfADiagramHasALinePerParagraphAndBreak) {
  Parts parts;
  // In rIdTwo the second shape sits inside a group, and its paragraph is split between a run and a
  // field, so the expected text shows that groups are entered and that both pieces join into one
  // line.
  parts.Add("rIdTwo", "diagramDrawing",
            DrawingPart(Shape("<a:p><a:r><a:t>first</a:t></a:r></a:p>") +
                        "<dsp:grpSp>" + Shape("<a:p><a:r><a:t>sec</a:t></a:r><a:fld><a:t>ond</a:t></a:fld></a:p>") +
                        "</dsp:grpSp>"))
      .Add("rIdBreaks", "diagramDrawing",
           DrawingPart(Shape("<a:p><a:r><a:t>a</a:t></a:r><a:br/><a:r/><a:r><a:t>b</a:t></a:r></a:p><a:p/>")))
      .Add("rIdNoText", "diagramDrawing", DrawingPart("<dsp:sp><dsp:spPr/></dsp:sp>"))
      .Add("rIdNested", "diagramDrawing",
           DrawingPart(Shape("<a:p><a:r><a:t>out<dsp:txBody><a:p><a:r><a:t>in</a:t></a:r></a:p></dsp:txBody></a:t>"
                             "</a:r></a:p>")))
      .Add("dmNested", "diagramData", DataPart({Ext("rIdNested")}))
      .Add("dmTwo", "diagramData", DataPart({Ext("rIdTwo")}))
      .Add("dmBreaks", "diagramData", DataPart({Ext("rIdBreaks")}))
      .Add("dmNoText", "diagramData", DataPart({Ext("rIdNoText")}))
      .Add("rIdImage", "image", "<svg xmlns=\"http://www.w3.org/2000/svg\"><text>no</text></svg>")
      .Add("rIdChartEx", "chartex",
           "<cx:chartSpace xmlns:cx=\"urn:cx\"><cx:chart><cx:title/></cx:chart></cx:chartSpace>");
  const auto reader = parts.Reader();
  // For `dmBreaks`, "a" is followed by a newline for the break, nothing for the empty run, "b", a
  // newline for the paragraph's end and one more for the empty paragraph. `dmNoText` expects an
  // empty string instead of nullopt, because a drawing with a shape was found and merely has no
  // text.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"dmTwo", "first\nsecond\n"},
      {"dmBreaks", "a\nb\n\n"},
      {"dmNoText", ""},
      {"dmNested", "in\n"},  // a body inside another is read once, as part of the outer one
      {"rIdImage", std::nullopt},    // no dataModelExt in it
      {"rIdChartEx", std::nullopt},  // an extended chart that cannot be drawn is not searched
      {"rIdUnknown", std::nullopt},
  };
  for (const auto& [id, expected] : cases) EXPECT_EQ(DocxDrawingParts::SearchText(reader, id, nullptr), expected) << id;
  EXPECT_EQ(DocxDrawingParts::SearchText({}, "dmTwo", nullptr), std::nullopt);
}

TEST(DocxDrawingPartsTest, ChartsAreReadOnlyFromPartsOfTheirType) {
  // The chart has two texts, its own title and the title of its value axis, so the search below
  // can show that more than the main title is collected.
  const std::string chart =
      "<c:chartSpace xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\" "
      "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"><c:chart><c:title><c:tx><c:rich><a:p><a:r>"
      "<a:t>Sales</a:t></a:r></a:p></c:rich></c:tx></c:title><c:plotArea><c:valAx><c:axId val=\"1\"/><c:title><c:tx>"
      "<c:rich><a:p><a:r><a:t>Units</a:t></a:r></a:p></c:rich></c:tx></c:title></c:valAx></c:plotArea></c:chart>"
      "</c:chartSpace>";
  Parts parts;
  // The same XML is stored under four types, so a difference in the results can come only from the
  // relationship type and not from the content.
  parts.Add("rIdChart", "chart", chart)
      .Add("rIdUpper", "CHART", chart)
      .Add("rIdChartEx", "chartex", chart)
      .Add("rIdImage", "image", chart);
  const auto reader = parts.Reader();
  const std::optional<DocxChart> read = DocxDrawingParts::Chart(reader, "rIdChart", nullptr);
  // Fatal, because the next line dereferences the chart.
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->Title, "Sales");
  EXPECT_TRUE(DocxDrawingParts::Chart(reader, "rIdUpper", nullptr).has_value());
  // A chart part under another type is never read as a chart.
  EXPECT_EQ(DocxDrawingParts::Chart(reader, "rIdChartEx", nullptr), std::nullopt);
  EXPECT_EQ(DocxDrawingParts::Chart(reader, "rIdImage", nullptr), std::nullopt);
  EXPECT_EQ(DocxDrawingParts::ChartEx(reader, "rIdImage", nullptr), std::nullopt);
  EXPECT_EQ(DocxDrawingParts::Chart(reader, "rIdUnknown", nullptr), std::nullopt);
  EXPECT_EQ(DocxDrawingParts::Chart({}, "rIdChart", nullptr), std::nullopt);
  // Its texts, a line each.
  EXPECT_EQ(DocxDrawingParts::SearchText(reader, "rIdChart", nullptr), "Sales\nUnits");
  // Markup that gives two lines as a chart gives nullopt as an image. The chart's text above ends
  // without a newline, unlike the diagram lines, which each end in one.
  EXPECT_EQ(DocxDrawingParts::SearchText(reader, "rIdImage", nullptr), std::nullopt);
}

}  // namespace
}  // namespace orv::viewer

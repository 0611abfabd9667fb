/*
 * Gives tests an in-memory style source and an in-memory drawing, both parsed from XML text that
 * the constructors wrap in a root element. Property lookups read a map, while drawing styles and
 * shapes come from the parsed document. A test can pass its style object to Shapes, which runs the
 * builder on the first element of the drawing. Returned elements belong to the document of the
 * object that gave them, so that object must outlive them.
 */
#pragma once
// For the tests of the drawing shapes: a style source with one set of graphic properties for every style name and
// drawing styles (gradients, hatches, markers, ...) loaded from a fragment of their elements; and drawing
// fragments loaded under a root that declares the drawing prefixes.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "viewer/core/word_document_xml.h"
#include "viewer/core/word_xml_bytes.h"
#include "viewer/odt/shapes/odt_shape_builder.h"
#include "viewer/odt/shapes/odt_shape_namespaces.h"
#include "viewer/odt/shapes/odt_shape_style_source.h"

namespace orv::viewer {

class OdtTestStyles : public OdtShapeStyleSource {
 public:
  using Props = std::map<std::string, std::string>;

  explicit OdtTestStyles(Props properties, const std::string& drawingStyles = "")
      : properties_(std::move(properties)) {
    // The root declares the draw and svg prefixes; a fragment that uses another prefix has to
    // declare it itself.
    xml_ = "<root xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\" "
           "xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\">" +
           drawingStyles + "</root>";
    WordXmlReader reader = WordDocumentXml::CreateReader(WordXmlBytes::AsBytes(xml_), false, false);
    doc_ = WordDocumentXml::LoadUntilFirstError(reader);
  }
  std::optional<std::string> GraphicProperty(std::optional<std::string_view>,
                                             std::string_view qualifiedName) const override {
    // The style name is ignored, so asking for two different styles gives the same value.
    auto it = properties_.find(std::string(qualifiedName));
    if (it == properties_.end()) return std::nullopt;
    return it->second;
  }
  const WordXmlElement* DrawingStyle(std::string_view kind, std::optional<std::string_view> name) const override {
    // Just the direct children of the root are searched, in document order: of two elements with
    // the same kind and name the first is returned, and a nested one is not found.
    if (!name) return nullptr;
    for (const auto& e : doc_->Root()->Elements())
      if (e.LocalName() == kind && e.AttributeValue(odt_shape_ns::kDraw, "name") == name) return &e;
    return nullptr;
  }

 private:
  Props properties_;
  std::string xml_;
  std::optional<WordXmlDocument> doc_;
};

class OdtTestDrawing {
 public:
  explicit OdtTestDrawing(const std::string& body) {
    xml_ = "<root xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\" "
           "xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\" "
           "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
           "xmlns:dr3d=\"urn:oasis:names:tc:opendocument:xmlns:dr3d:1.0\">" +
           body + "</root>";
    WordXmlReader reader = WordDocumentXml::CreateReader(WordXmlBytes::AsBytes(xml_), false, false);
    doc_ = WordDocumentXml::LoadUntilFirstError(reader);
  }
  const WordXmlElement& Root() const { return *doc_->Root(); }
  // Needs a body with at least one element, because begin() is dereferenced without a check.
  const WordXmlElement& First() const { return *doc_->Root()->Elements().begin(); }
  std::vector<OdtDrawnShape> Shapes(int depth = 0, const OdtShapeStyleSource* styles = nullptr) const {
    std::vector<OdtDrawnShape> out;
    OdtShapeBuilder(styles).Add(First(), out, depth);
    return out;
  }

 private:
  std::string xml_;
  std::optional<WordXmlDocument> doc_;
};

}  // namespace orv::viewer

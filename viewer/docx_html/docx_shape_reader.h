#pragma once
// The shapes of one DOCX drawing as WordShape records in points, in document order, depth first: DrawingML shape
// trees (wsp, sp, pic, groups and drawing canvases) and the VML shapes and groups of older documents, both read
// from the namespace-free intermediate drawing markup. Group levels are GroupFrame records; nesting deeper than
// kMaxGroupDepth is dropped. Stateless; any thread.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "viewer/core/word_xml_element.h"
#include "viewer/docx_html/docx_shape_paint.h"
#include "viewer/officeart/word_shape.h"

namespace orv::viewer {

class DocxTheme;

class DocxShapeReader {
 public:
  using PictureIdResolver = DocxPictureIdResolver;
  using PictureSizeResolver = DocxPictureSizeResolver;
  // VML style declarations, names lower-cased; a later duplicate replaces an earlier one.
  using VmlStyle = std::map<std::string, std::string>;

  static constexpr int kMaxGroupDepth = 256;
  static constexpr double kEmuPerPoint = 12700;

  // One enclosing group level.
  struct GroupFrame {
    double X = 0, Y = 0, Width = 0, Height = 0;
    double ChildOffsetX = 0, ChildOffsetY = 0;
    double ChildScaleX = 1 / kEmuPerPoint, ChildScaleY = 1 / kEmuPerPoint;
    double RotationDegrees = 0;
    bool FlipHorizontal = false, FlipVertical = false;
    std::shared_ptr<const GroupFrame> Parent;
    bool PageFlipHorizontal = false, PageFlipVertical = false;
    double PageRotationDegrees = 0;

    bool Mirrors() const { return PageFlipHorizontal != PageFlipVertical; }
    // A point of this frame's unrotated coordinates in the drawing's.
    std::pair<double, double> ToFrame(double x, double y) const;
    bool operator==(const GroupFrame& other) const;
    std::string ToString() const;

    // A frame inside parent (or the root) with the page flips and rotation accumulated.
    static GroupFrame Nested(std::shared_ptr<const GroupFrame> parent, double x, double y, double width,
                             double height, double offset_x, double offset_y, double scale_x, double scale_y,
                             double rotation, bool flip_h, bool flip_v);
  };

  struct Placement {
    double Left = 0, Top = 0, Width = 0, Height = 0, Rotation = 0;
    bool FlipH = false, FlipV = false;
    bool operator==(const Placement&) const = default;
  };
  struct Override {
    bool Given = false;
    double Rotation = 0;
    bool FlipH = false, FlipV = false;
  };

  // DrawingML.
  static std::vector<WordShape> Read(const WordXmlElement& root, double width, double height, const DocxTheme* theme,
                                     const PictureIdResolver& ids, const PictureSizeResolver& sizes);
  static Placement Place(const WordXmlElement* xfrm, const GroupFrame* frame, double width, double height);
  // The group frame of a grpSp or wgp's grpSpPr/xfrm inside parent (none at the top).
  static GroupFrame GroupOf(const WordXmlElement* xfrm, std::shared_ptr<const GroupFrame> parent, double width,
                            double height);
  static WordShape Shape(const WordXmlElement* properties, const WordXmlElement* style, const DocxTheme* theme,
                         double left, double top, double width, double height, const DocxShapeFill* group_fill,
                         const PictureIdResolver& ids, const PictureSizeResolver& sizes, const Override& placement);
  static WordTextBoxStyle TextStyle(const WordXmlElement* body_properties);
  static std::optional<std::string> WritingMode(std::optional<std::string_view> vert);
  static double Attribute(const WordXmlElement* element, std::string_view name);
  static bool IsOn(const WordXmlElement* element, std::string_view name);
  static const WordXmlElement* OwnFill(const WordXmlElement* properties);

  // VML.
  static WordShape ReadVml(const WordXmlElement& shape, const VmlStyle& style, double width, double height);
  static std::vector<WordShape> ReadVmlGroup(const WordXmlElement& drawing, double width, double height,
                                             const PictureIdResolver& ids);
  static VmlStyle VmlStyleOf(const WordXmlElement& element);
  static double VmlNumber(const VmlStyle& style, std::string_view name);
  static std::pair<double, double> VmlPair(std::optional<std::string_view> text, std::pair<double, double> fallback);
  static double VmlRotation(std::string_view text);
  static std::optional<std::string> VmlColor(std::optional<std::string_view> text);
  static bool IsOff(std::optional<std::string_view> text);
  // A "prstDash" or "custDash" element (the document's root) or none.
  static std::optional<WordXmlDocument> VmlDash(std::optional<std::string_view> text);
  // A "headEnd" or "tailEnd" element from the shape's start… or end… arrow attributes.
  static WordXmlDocument VmlArrow(std::string_view name, const WordXmlElement& shape, std::string_view prefix);
  // round(arc × 50000) for a roundrect's "arcsize".
  static double VmlArc(std::optional<std::string_view> text);
};

}  // namespace orv::viewer

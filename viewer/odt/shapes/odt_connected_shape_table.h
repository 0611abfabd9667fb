#pragma once
// Every connectable drawing element of an OpenDocument body by its id (draw:id or xml:id): the frame it sits in,
// its snap rectangle and its own glue points, so that a connector drawn in one window of blocks finds the shapes
// at its ends in another. Stored as the last section of the ODT index. A table does not change once made; one
// shape may stand under two ids.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "viewer/odt/shapes/odt_connector_route.h"

namespace orv::viewer {

class BinaryReader;
class BinaryWriter;

// One of a shape's own glue points, under the number of its draw:id.
struct OdtConnectedGluePoint {
  std::int32_t Id = 0;
  OdtConnectorGluePoint Point;
  bool operator==(const OdtConnectedGluePoint&) const = default;
};

struct OdtConnectedShape {
  std::string FrameKey;  // "p:<page>", "b:<block>" or empty
  OdtSnapRect SnapRect;
  std::vector<OdtConnectedGluePoint> GluePoints;
  bool operator==(const OdtConnectedShape&) const = default;
  // The same shape shifted by (dx, dy), glue points with it.
  OdtConnectedShape Moved(double dx, double dy) const;
};

class OdtShapeBuilder;
class WordXmlElement;

class OdtConnectedShapeTable {
 public:
  using Shapes = std::map<std::string, std::shared_ptr<const OdtConnectedShape>, std::less<>>;

  explicit OdtConnectedShapeTable(Shapes shapes);
  // The shared table without entries.
  static const std::shared_ptr<const OdtConnectedShapeTable>& Empty();

  // The frame of a drawing element: its outermost drawing ancestor (itself when it has none), and the frame's key
  // when only groups and links lie between them, else an empty key.
  static std::pair<std::string, const WordXmlElement*> FrameOf(const WordXmlElement& element,
                                                              std::int32_t blockIndex);
  static std::string FrameKeyOf(std::optional<std::string_view> anchorType,
                                std::optional<std::string_view> anchorPageNumber, bool topLevel,
                                std::int32_t blockIndex);
  // One of the sixteen drawing elements a frame can be (draw:frame, the shapes, groups, links and controls).
  static bool IsDrawingElement(const WordXmlElement& element);
  // The drawing elements of a block (itself included) that are their own frame, in document order, with their
  // frame keys: what the document records, and what a renderer draws, for the block.
  static std::vector<std::pair<std::string, const WordXmlElement*>> FramesOf(const WordXmlElement& block,
                                                                             std::int32_t blockIndex);
  // Adds every identified drawing element of the frame (itself included) to the shapes, a later id replacing an
  // earlier one.
  static void Record(const WordXmlElement& frame, const std::string& frameKey, OdtShapeBuilder& builder,
                     Shapes& shapes);
  // The page-space box of an element's drawn shapes (or of a frame's box); none for connectors, glue points and
  // elements that draw nothing.
  static std::optional<OdtSnapRect> SnapRectOf(const WordXmlElement& element, OdtShapeBuilder& builder);
  static std::vector<OdtConnectedGluePoint> GluePointsOf(const WordXmlElement& element, const OdtSnapRect& rect);
  // The root or an element below it has the draw:id or xml:id.
  static bool Contains(const WordXmlElement& root, std::string_view id);

  // The shape under the id (ordinal, case-sensitive), or null.
  const OdtConnectedShape* Find(std::string_view id) const;
  const Shapes& Entries() const { return shapes_; }
  bool operator==(const OdtConnectedShapeTable& other) const;

  // The ids in ordinal order, their frame keys, then a deflated blob of each shape's rectangle and glue points.
  void Write(BinaryWriter& writer) const;
  // "OpenDocument index: connected shapes damaged." (InvalidDataError) for lists of different counts and
  // impossible glue-point counts; end-of-data errors for a body that ends early; the string lists and the blob
  // report their own errors. A repeated id keeps the last record.
  static std::shared_ptr<const OdtConnectedShapeTable> Read(BinaryReader& reader);

 private:
  Shapes shapes_;
};

}  // namespace orv::viewer

#pragma once
// The OfficeArt shape containers of a .doc (in the table stream's drawing content) decoded into the shared shape
// model: one WordShape per shape with its frame, rotation, flips, fill, line and line ends, preset or custom
// geometry and WordArt, and the texts of the shapes (text-box story ranges or WordArt literals). Every record walk
// stops at its container's end; damaged data degrades shape by shape and nothing throws. Pure functions of the
// stream content, used under the document's lock.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "viewer/core/seekable_read_stream.h"
#include "viewer/html/word_picture_layout.h"
#include "viewer/html/word_point.h"
#include "viewer/officeart/word_officeart_fill.h"
#include "viewer/officeart/word_shape.h"

namespace orv::viewer {

class DocBinaryFloatingPictures;
class DocBinaryTextBoxStories;

// A shape's text: a CP range of a text-box story, or a WordArt literal (Start = End = 0).
struct DocBinaryShapeText {
  std::int32_t Start = 0;
  std::int32_t End = 0;
  std::optional<std::string> Literal{};
  std::optional<std::string> FontFamily{};
  double FontSizePt = 0;
  std::optional<std::string> Color{};
  bool operator==(const DocBinaryShapeText&) const = default;
  std::string ToString() const;
};

// A floating object that is not a plain picture.
struct DocBinaryDrawing {
  WordPictureLayout Layout{};
  std::vector<WordShape> Shapes{};
  std::vector<DocBinaryShapeText> TextRanges{};
  // One unrotated, unflipped rectangle or text box with text and no painted fill: written as a simple text box.
  bool IsPlainTextBox = false;
  bool GrowsWithText = false;  // fFitShapeToText
};

// A decoded shape container.
struct DocBinaryShapeRecord {
  struct Rect {
    std::int32_t Left = 0;
    std::int32_t Top = 0;
    std::int32_t Right = 0;
    std::int32_t Bottom = 0;
    bool operator==(const Rect&) const = default;
  };
  struct Complex {
    std::int64_t Position = 0;
    std::int64_t Length = 0;
    bool operator==(const Complex&) const = default;
  };
  std::map<std::int32_t, std::int32_t> Properties{};
  std::map<std::int32_t, Complex> ComplexProperties{};
  std::int32_t ShapeId = 0;
  std::int32_t ShapeType = -1;
  std::int32_t Flags = 0;
  std::optional<Rect> ChildAnchor{};
  std::optional<Rect> GroupRect{};

  std::optional<std::int32_t> Get(std::int32_t number) const;
};

// An array property: its element count and size and the bytes after its 6-byte header.
struct DocBinaryShapeArray {
  std::int32_t Count = 0;
  std::int32_t ElementSize = 0;  // cbElem as stored (0xFFF0 stands for 4)
  std::vector<std::uint8_t> Bytes{};
};

class DocBinaryDrawnShapes {
 public:
  static constexpr int kMostGroupDepth = 16;
  static constexpr std::int32_t kMostGuides = 128;

  // The drawing of the shape or group container whose content is [start, end). textBoxStories and pictures may be
  // null.
  static DocBinaryDrawing Read(ISeekableReadStream& table, std::int64_t start, std::int64_t end, bool isGroup,
                               const WordPictureLayout& layout, const DocBinaryTextBoxStories* textBoxStories,
                               const DocBinaryFloatingPictures* pictures);
  static DocBinaryShapeRecord ReadShape(ISeekableReadStream& table, std::int64_t start, std::int64_t end);
  static std::optional<DocBinaryShapeRecord> ReadGroup(ISeekableReadStream& table, std::int64_t start,
                                                       std::int64_t end, double x, double y, double width,
                                                       double height, std::vector<WordShape>& shapes,
                                                       std::vector<DocBinaryShapeText>& texts,
                                                       const DocBinaryTextBoxStories* textBoxStories,
                                                       const DocBinaryFloatingPictures* pictures, int depth);
  static void AddShape(ISeekableReadStream& table, const DocBinaryShapeRecord& record, double x, double y,
                       double width, double height, std::vector<WordShape>& shapes,
                       std::vector<DocBinaryShapeText>& texts, const DocBinaryTextBoxStories* textBoxStories,
                       const DocBinaryFloatingPictures* pictures);
  static WordOfficeArtFillProperties FillOf(ISeekableReadStream& table, const DocBinaryShapeRecord& record,
                                            bool lined, const DocBinaryFloatingPictures* pictures);
  static std::optional<std::vector<WordShapePath>> CustomGeometry(
      ISeekableReadStream& table, const DocBinaryShapeRecord& record,
      const std::vector<std::optional<std::int32_t>>& adjust, double width, double height);
  static std::optional<DocBinaryShapeText> TextOf(ISeekableReadStream& table, const DocBinaryShapeRecord& record,
                                                  const DocBinaryTextBoxStories* textBoxStories);
  static std::vector<DocBinaryShapeText> TextRanges(ISeekableReadStream& table, std::int64_t start, std::int64_t end,
                                                    bool isGroup, const DocBinaryTextBoxStories* textBoxStories);
  // In the 21600-unit wrap space; none without more than 2 points.
  static std::optional<std::vector<WordPoint>> WrapPolygon(ISeekableReadStream& table, std::int64_t start,
                                                           std::int64_t end, bool isGroup);
  // posh of the tertiary property table, 0 (absolute) to 5.
  static std::int32_t HorizontalAlignment(ISeekableReadStream& table, std::int64_t start, std::int64_t end,
                                          bool isGroup);

  static bool IsArray(std::int32_t number);
  static std::optional<DocBinaryShapeArray> ReadArray(ISeekableReadStream& table, const DocBinaryShapeRecord& record,
                                                      std::int32_t number);
  static std::optional<std::string> ComplexString(ISeekableReadStream& table, const DocBinaryShapeRecord& record,
                                                  std::int32_t number);
  static double Rotation(const DocBinaryShapeRecord& record);
  static std::optional<bool> Flag(const DocBinaryShapeRecord& record, std::int32_t number, std::int32_t bit);
};

}  // namespace orv::viewer

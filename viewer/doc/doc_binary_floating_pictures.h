#pragma once
// The drawing content of a .doc's main document: the shape anchors (FSPA) by CP, the blip store, and the shape
// containers by shape id. For an anchor it answers with a floating picture (a shape with a blip and no text) or a
// drawing (anything else), and it reads picture bytes by id:
//   decimal digits     an inline picture (its PICF location in the "Data" stream; DocBinaryPictures)
//   "s" + shape id     a floating picture, or a picture shape inside a drawing
//   "sf" + blip index  the picture of a shape's fill
// The tables are read once, on first need (offsets only); a shape is decoded only when asked for. Not safe for
// concurrent first use: used under the document's lock.
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "viewer/core/seekable_read_stream.h"
#include "viewer/core/word_document_records.h"
#include "viewer/doc/doc_binary_drawn_shapes.h"
#include "viewer/doc/doc_binary_pictures.h"
#include "viewer/doc/doc_binary_structure_reader.h"
#include "viewer/html/word_picture_layout.h"

namespace orv::viewer {

class DocBinaryTextBoxStories;

// A shape anchor: the shape id, its rectangle in twips and its flags word.
struct DocBinaryFspa {
  std::int32_t Spid = 0;
  std::int32_t XaLeft = 0;
  std::int32_t YaTop = 0;
  std::int32_t XaRight = 0;
  std::int32_t YaBottom = 0;
  std::uint16_t Flags = 0;

  int Bx() const { return (Flags >> 1) & 3; }
  int By() const { return (Flags >> 3) & 3; }
  int Wr() const { return (Flags >> 5) & 0xF; }
  int Wrk() const { return (Flags >> 9) & 0xF; }
  bool RcaSimple() const { return (Flags & 0x2000) != 0; }
  bool operator==(const DocBinaryFspa&) const = default;
};

class DocBinaryFloatingPictures {
 public:
  // A shape container's content in the table stream.
  struct Container {
    std::int64_t Start = 0;
    std::int64_t End = 0;
    bool IsGroup = false;
    bool operator==(const Container&) const = default;
  };
  using Contour = std::function<std::vector<std::vector<WordPoint>>()>;

  // Streams and stories are not owned; data and textBoxStories may be null. anchors is PlcSpaMom, dggInfo the
  // DggInfo span of the FIB.
  DocBinaryFloatingPictures(ISeekableReadStream& table, ISeekableReadStream& wordDocument, ISeekableReadStream* data,
                            DocBinarySpan anchors, DocBinarySpan dggInfo,
                            const DocBinaryTextBoxStories* textBoxStories);

  // The floating picture anchored at cp: its id and layout.
  std::optional<std::pair<std::string, WordPictureLayout>> At(std::int32_t cp) const;
  // The drawing anchored at cp.
  std::optional<DocBinaryDrawing> Drawing(std::int32_t cp) const;
  // The bytes of a picture by its "s" or "sf" id.
  std::optional<WordDocumentPicture> Read(std::string_view id) const;
  // The texts of every shape anchored in [cpStart, cpEnd), in anchor order (for search).
  std::vector<DocBinaryShapeText> TextRangesIn(std::int32_t cpStart, std::int32_t cpEnd) const;

  std::optional<std::string> FillPictureId(std::int32_t index) const;
  std::optional<std::vector<std::uint8_t>> Dib(std::int32_t index) const;
  std::optional<DocBinaryLocatedBlip> Locate(std::uint32_t spid) const;
  std::optional<DocBinaryLocatedBlip> LocateBlip(std::int32_t index) const;
  std::optional<DocBinaryFspa> Fspa(std::int32_t cp) const;
  std::optional<Container> ContainerOf(std::int32_t spid) const;
  const std::vector<std::int32_t>& AnchorCps() const;
  std::size_t BlipCount() const;

  static WordPictureLayout LayoutOf(const DocBinaryFspa& fspa);
  WordPictureLayout WithContour(const WordPictureLayout& layout, std::uint16_t flags,
                                const std::optional<Container>& container, const Contour& fallback) const;

 private:
  struct BlipEntry {
    std::int64_t Position = 0;
    bool InTable = false;
  };

  void ReadAnchorCps() const;
  void ReadDrawing() const;
  void ReadBStore(std::int64_t start, std::int64_t end) const;
  void ReadShapes(std::int64_t start, std::int64_t end, int depth) const;
  void IndexShape(std::int64_t start, std::int64_t end) const;
  std::optional<std::uint32_t> SpidOf(std::int64_t start, std::int64_t end) const;
  std::optional<DocBinaryLocatedBlip> FirstBlip(std::int32_t index, bool dib) const;

  ISeekableReadStream& table_;
  ISeekableReadStream& word_document_;
  ISeekableReadStream* data_;
  DocBinarySpan anchors_;
  DocBinarySpan dgg_info_;
  const DocBinaryTextBoxStories* text_box_stories_;

  mutable bool anchors_read_ = false;
  mutable std::vector<std::int32_t> anchor_cps_;  // n + 1 CPs
  mutable std::int64_t anchor_count_ = 0;
  mutable bool drawing_read_ = false;
  mutable std::vector<BlipEntry> blips_;
  mutable std::unordered_map<std::uint32_t, std::int32_t> pib_of_;
  mutable std::unordered_map<std::uint32_t, std::string> filter_of_;  // picture effects as a CSS filter
  mutable std::unordered_map<std::uint32_t, Container> containers_;
  mutable std::set<std::uint32_t> with_text_;
};

}  // namespace orv::viewer

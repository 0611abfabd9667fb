/*
 * Finds the floating objects of a binary Word document, from the character position (CP) of an
 * anchor to a picture or drawing with its layout. An anchor CP leads to a placement structure,
 * whose shape id leads to the shape's byte range and picture index, and that index leads to the
 * image bytes. Two lazy passes, one over the anchor CPs and one over the drawing records, fill
 * members that the const methods share. At serves single pictures and Drawing serves shapes and
 * groups, while Read resolves the picture ids that At and FillPictureId hand out.
 */
#include "viewer/doc/doc_binary_floating_pictures.h"

#include <algorithm>
#include <charconv>

#include "viewer/doc/doc_binary_bytes.h"
#include "viewer/html/word_picture_contour.h"
#include "viewer/officeart/word_shape_html.h"

namespace orv::viewer {
namespace {

namespace rec = officeart_record;
using doc_bytes::I32;
using doc_bytes::U16;
using doc_bytes::U32;

// Size of one placement structure in the file. Fspa uses its first 22 bytes: five 32-bit values
// and 16 bits of flags.
constexpr std::int64_t kFspaSize = 26;
// Bounds the recursion of ReadShapes, because the file decides how deep groups nest. Groups at
// depths 0 to 7 are entered, and a group found at depth 8 is passed over.
constexpr int kMostShapeDepth = 8;

// Accepts ASCII digits only and the whole text. The digit test comes first because from_chars
// alone would take "-5" for a signed type. A value too large for T, such as 4294967296 for 32
// unsigned bits, gives nullopt.
template <typename T>
std::optional<T> ParseDigits(std::string_view text) {
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

// Reads nothing yet. The streams and the text box stories are kept by reference or pointer, so
// they must outlive this object. The data stream may be null, which FirstBlip allows for.
DocBinaryFloatingPictures::DocBinaryFloatingPictures(ISeekableReadStream& table, ISeekableReadStream& wordDocument,
                                                     ISeekableReadStream* data, DocBinarySpan anchors,
                                                     DocBinarySpan dggInfo,
                                                     const DocBinaryTextBoxStories* textBoxStories)
    : table_(table),
      word_document_(wordDocument),
      data_(data),
      anchors_(anchors),
      dgg_info_(dggInfo),
      text_box_stories_(textBoxStories) {}

void DocBinaryFloatingPictures::ReadAnchorCps() const {
  if (anchors_read_) return;
  // Set before the checks, so a table that fails them is not tried again and simply counts as
  // having no anchors.
  anchors_read_ = true;
  const std::int64_t fc = anchors_.Fc;
  const std::int64_t lcb = anchors_.Lcb;
  // The smallest table with one anchor has 34 bytes: two CPs and one structure of 26.
  if (lcb <= 33 || table_.Length() < fc + lcb) return;
  // n anchors take n + 1 CPs and n structures, which is 30 * n + 4 bytes. A length of 64 therefore
  // gives n = 2. Only the CPs are loaded here, and Fspa fetches a structure when it is asked for.
  const std::int64_t n = (lcb - 4) / 30;
  const std::vector<std::uint8_t> b = DocBinaryPictures::Read(table_, fc, 4 * (n + 1));
  if (static_cast<std::int64_t>(b.size()) < 4 * (n + 1)) return;
  anchor_cps_.reserve(static_cast<std::size_t>(n + 1));
  for (std::int64_t i = 0; i <= n; ++i) anchor_cps_.push_back(I32(b.data() + 4 * i));
  anchor_count_ = n;
}

// The last element is the closing CP of the table, not an anchor, so n anchors give n + 1 values.
const std::vector<std::int32_t>& DocBinaryFloatingPictures::AnchorCps() const {
  ReadAnchorCps();
  return anchor_cps_;
}

// Gives the placement of the anchor exactly at cp, or nullopt. The binary search relies on the CPs
// being in ascending order.
std::optional<DocBinaryFspa> DocBinaryFloatingPictures::Fspa(std::int32_t cp) const {
  ReadAnchorCps();
  if (anchor_cps_.size() < 2) return std::nullopt;
  const auto first = anchor_cps_.begin();
  // Leaves out the closing CP, which has no structure behind it.
  const auto last = first + anchor_count_;
  const auto it = std::lower_bound(first, last, cp);
  if (it == last || *it != cp) return std::nullopt;
  const std::int64_t index = it - first;
  // The structures follow the n + 1 CPs. With two anchors, the one at index 1 starts 12 + 26 = 38
  // bytes into the table.
  const std::vector<std::uint8_t> b = DocBinaryPictures::Read(
      table_, std::int64_t{anchors_.Fc} + 4 * (anchor_count_ + 1) + kFspaSize * index, kFspaSize);
  if (static_cast<std::int64_t>(b.size()) < kFspaSize) return std::nullopt;
  DocBinaryFspa fspa{I32(b.data()), I32(b.data() + 4), I32(b.data() + 8), I32(b.data() + 12), I32(b.data() + 16),
                     U16(b.data() + 20)};
  if (fspa.Spid == 0) return std::nullopt;
  return fspa;
}

// Indexes the drawing part of the table stream once: first the document-wide container with the
// picture store, then the drawings behind it with their shapes. Methods that use blips_,
// containers_, pib_of_, filter_of_ or with_text_ depend on this having run.
void DocBinaryFloatingPictures::ReadDrawing() const {
  if (drawing_read_) return;
  drawing_read_ = true;
  const std::int64_t fc = dgg_info_.Fc;
  if (dgg_info_.Lcb < 8) return;
  // The stated length is cut to the stream, and the ends computed below are cut to this limit or
  // to the enclosing record.
  const std::int64_t limit = std::min<std::int64_t>(fc + dgg_info_.Lcb, table_.Length());
  const auto dgg = DocBinaryPictures::RecordHeader(table_, fc);
  if (!dgg || dgg->Type != rec::kDggContainer) return;
  const std::int64_t dgg_end = std::min<std::int64_t>(fc + 8 + dgg->Length, limit);
  for (std::int64_t pos = fc + 8; pos + 8 <= dgg_end;) {
    const auto h = DocBinaryPictures::RecordHeader(table_, pos);
    if (!h) break;
    const std::int64_t end = std::min<std::int64_t>(pos + 8 + h->Length, dgg_end);
    if (h->Type == rec::kBStoreContainer) ReadBStore(pos + 8, end);
    // Steps by the length in the record, not the clipped end. An overlong record thus ends the
    // loop, and the 8 header bytes guarantee progress even for a length of 0.
    pos += 8 + std::int64_t{h->Length};
  }
  // Each drawing follows a one-byte label (dgglbl).
  for (std::int64_t pos = dgg_end; pos + 8 <= limit;) {
    // Tries the current byte and then the next one. If the first container ends at 1000, the label
    // is at 1000, the drawing's header at 1001 and its content at 1009. If neither position holds
    // a drawing, the walk ends.
    auto h = DocBinaryPictures::RecordHeader(table_, pos);
    if (!h || h->Type != rec::kDgContainer) {
      ++pos;
      h = DocBinaryPictures::RecordHeader(table_, pos);
      if (!h || h->Type != rec::kDgContainer || pos + 8 > limit) break;
    }
    const std::int64_t end = std::min<std::int64_t>(pos + 8 + h->Length, limit);
    ReadShapes(pos + 8, end, 0);
    pos = end;
  }
}

// Fills blips_ in file order. The shapes refer to pictures by their place in this list.
void DocBinaryFloatingPictures::ReadBStore(std::int64_t start, std::int64_t end) const {
  for (std::int64_t pos = start; pos + 8 <= end;) {
    const auto h = DocBinaryPictures::RecordHeader(table_, pos);
    if (!h) break;
    BlipEntry entry;
    if (h->Type == rec::kFbse && h->Length >= 32) {
      const std::vector<std::uint8_t> b = DocBinaryPictures::Read(table_, pos + 8, 32);
      if (b.size() == 32) {
        const std::uint32_t size = U32(b.data() + 20);
        const std::uint32_t fo_delay = U32(b.data() + 28);
        // Offset 0 with a size smaller than the record means that the image is stored inside the
        // record, behind the 8-byte header and 36 fixed bytes, hence pos + 44 in the table stream.
        // Otherwise the value is an offset into another stream, which FirstBlip chooses.
        if (fo_delay == 0 && size < h->Length) {
          entry = {pos + 44, true};
        } else {
          entry = {fo_delay, false};
        }
      }
    }
    // A record that could not be used still takes a slot. Leaving it out would shift the index of
    // the pictures after it.
    blips_.push_back(entry);
    pos += 8 + std::int64_t{h->Length};
  }
}

// Walks sibling records and records the byte range of shapes and groups. A group is known by the
// id of the first shape inside it.
void DocBinaryFloatingPictures::ReadShapes(std::int64_t start, std::int64_t end, int depth) const {
  for (std::int64_t pos = start; pos + 8 <= end;) {
    const auto h = DocBinaryPictures::RecordHeader(table_, pos);
    if (!h) break;
    const std::int64_t content = pos + 8;
    const std::int64_t record_end = std::min<std::int64_t>(content + h->Length, end);
    if (h->Type == rec::kSpgrContainer && depth < kMostShapeDepth) {
      ReadShapes(content, record_end, depth + 1);
      const auto first = DocBinaryPictures::RecordHeader(table_, content);
      if (first && first->Type == rec::kSpContainer && content + 8 <= record_end) {
        const auto spid = SpidOf(content + 8, std::min<std::int64_t>(content + 8 + first->Length, record_end));
        // The recursion has already entered this id as a plain shape, and the assignment replaces
        // that with the whole group. For group content from 500 to 900, the entry starting at 508
        // becomes {500, 900, true}.
        if (spid) containers_[*spid] = {content, record_end, true};
      }
    } else if (h->Type == rec::kSpContainer) {
      IndexShape(content, record_end);
    }
    pos = content + std::int64_t{h->Length};
  }
}

// Gathers id, picture index, filter and text mark from the shape's records and stores them after
// the loop, so the properties may stand before or after the record with the id.
void DocBinaryFloatingPictures::IndexShape(std::int64_t start, std::int64_t end) const {
  std::optional<std::uint32_t> spid;
  std::optional<std::int32_t> pib;
  std::string filter;
  bool text = false;
  for (std::int64_t pos = start; pos + 8 <= end;) {
    const auto h = DocBinaryPictures::RecordHeader(table_, pos);
    if (!h) break;
    if (h->Type == rec::kFsp && h->Length > 3) {
      const std::vector<std::uint8_t> b = DocBinaryPictures::Read(table_, pos + 8, 4);
      spid = b.size() == 4 ? U32(b.data()) : 0;
    } else if (h->Type == rec::kFopt) {
      // A property has 6 bytes, a 16-bit number and a 32-bit value. The count is held to what the
      // record has room for: 10 stated properties in 48 bytes give 8.
      const std::int64_t count = std::min<std::int64_t>(h->Instance, h->Length / 6);
      const std::vector<std::uint8_t> b =
          DocBinaryPictures::Read(table_, pos + 8, std::min<std::int64_t>(count * 6, end - pos - 8));
      for (std::size_t i = 0; i + 6 <= b.size(); i += 6) {
        // The top two bits are flags, not part of the number, so 0x4104 is also property 0x0104.
        const int number = U16(b.data() + i) & 0x3FFF;
        if (number == 0x0104) pib = I32(b.data() + i + 2);
        if (number == 0x0080) text = true;
      }
      filter = DocBinaryPictures::EffectFilterCss(b);
    }
    pos += 8 + std::int64_t{h->Length};
  }
  if (!spid) return;
  if (pib) pib_of_[*spid] = *pib;
  if (!filter.empty()) filter_of_[*spid] = std::move(filter);
  if (text) with_text_.insert(*spid);
  // Keeps an existing range if the id occurs again, whereas the picture index above takes the
  // later value.
  containers_.try_emplace(*spid, Container{start, end, false});
}

// Returns the id from the first suitable record in the range, nullopt if there is none, and 0 if
// its four bytes cannot be read.
std::optional<std::uint32_t> DocBinaryFloatingPictures::SpidOf(std::int64_t start, std::int64_t end) const {
  for (std::int64_t pos = start; pos + 8 <= end;) {
    const auto h = DocBinaryPictures::RecordHeader(table_, pos);
    if (!h) break;
    if (h->Type == rec::kFsp && h->Length > 3) {
      const std::vector<std::uint8_t> b = DocBinaryPictures::Read(table_, pos + 8, 4);
      return b.size() == 4 ? U32(b.data()) : 0;
    }
    pos += 8 + std::int64_t{h->Length};
  }
  return std::nullopt;
}

std::size_t DocBinaryFloatingPictures::BlipCount() const {
  ReadDrawing();
  return blips_.size();
}

// The placement holds the id as signed and the map as unsigned. The cast keeps the bits, so -1
// looks up 4294967295.
std::optional<DocBinaryFloatingPictures::Container> DocBinaryFloatingPictures::ContainerOf(std::int32_t spid) const {
  ReadDrawing();
  const auto it = containers_.find(static_cast<std::uint32_t>(spid));
  if (it == containers_.end()) return std::nullopt;
  return it->second;
}

// Resolves an index that counts from 1, so 0, negative values and values above the list size give
// nullopt. With dib set it looks for a bare bitmap instead of a blip that Blip recognises.
std::optional<DocBinaryLocatedBlip> DocBinaryFloatingPictures::FirstBlip(std::int32_t index, bool dib) const {
  ReadDrawing();
  if (index < 1 || static_cast<std::size_t>(index) > blips_.size()) return std::nullopt;
  const BlipEntry& entry = blips_[static_cast<std::size_t>(index - 1)];
  // An image inside the record can only be in the table stream. Any other offset is tried in the
  // data stream, if there is one, and then in the WordDocument stream, and the first that yields
  // an image wins.
  ISeekableReadStream* candidates[] = {entry.InTable ? &table_ : data_, entry.InTable ? nullptr : &word_document_};
  for (ISeekableReadStream* stream : candidates) {
    if (!stream) continue;
    if (dib) {
      if (const auto located = DocBinaryPictures::DibBlip(*stream, entry.Position)) {
        return DocBinaryLocatedBlip{stream, ".dib", located->first, located->second};
      }
    } else if (auto located = DocBinaryPictures::Blip(*stream, entry.Position)) {
      return located;
    }
  }
  return std::nullopt;
}

std::optional<DocBinaryLocatedBlip> DocBinaryFloatingPictures::LocateBlip(std::int32_t index) const {
  return FirstBlip(index, false);
}

std::optional<DocBinaryLocatedBlip> DocBinaryFloatingPictures::Locate(std::uint32_t spid) const {
  ReadDrawing();
  const auto it = pib_of_.find(spid);
  if (it == pib_of_.end()) return std::nullopt;
  return LocateBlip(it->second);
}

std::optional<std::vector<std::uint8_t>> DocBinaryFloatingPictures::Dib(std::int32_t index) const {
  const auto located = FirstBlip(index, true);
  if (!located) return std::nullopt;
  std::vector<std::uint8_t> bytes = DocBinaryPictures::Read(*located->Stream, located->Position, located->Length);
  // A partial read is refused, so a caller gets either the complete bitmap or nothing.
  if (static_cast<std::int64_t>(bytes.size()) != located->Length) return std::nullopt;
  return bytes;
}

// Hands out an id only if the image can be located. Index 3 becomes "sf3", which Read turns back
// into 3.
std::optional<std::string> DocBinaryFloatingPictures::FillPictureId(std::int32_t index) const {
  if (!LocateBlip(index)) return std::nullopt;
  return "sf" + std::to_string(index);
}

std::optional<WordDocumentPicture> DocBinaryFloatingPictures::Read(std::string_view id) const {
  std::optional<DocBinaryLocatedBlip> located;
  // The longer prefix must be tested first. Under the "s" rule "sf3" would leave "f3", which is
  // not a number.
  if (id.size() >= 2 && id.substr(0, 2) == "sf") {
    const auto index = ParseDigits<std::int32_t>(id.substr(2));
    if (!index) return std::nullopt;
    located = LocateBlip(*index);
  } else if (!id.empty() && id[0] == 's') {
    const auto spid = ParseDigits<std::uint32_t>(id.substr(1));
    if (!spid) return std::nullopt;
    located = Locate(*spid);
  }
  if (!located) return std::nullopt;
  return DocBinaryPictures::ReadBlip(*located);
}

// Translates the placement values into page layout terms. File distances are twentieths of a
// point, so edges at 1440 and 2880 give an offset of 72 pt and a width of 72 pt.
WordPictureLayout DocBinaryFloatingPictures::LayoutOf(const DocBinaryFspa& fspa) {
  const int wr = fspa.Wr();
  const int wrk = fspa.Wrk();
  // wrk is consulted only for wr 2 and 4. With wrk 1 the text runs on the left only, so the object
  // goes to the right.
  const bool sided = wr == 2 || wr == 4;
  const WordPictureSide side = sided && wrk == 1 ? WordPictureSide::Right : WordPictureSide::Left;
  const WordPictureTextSides text_sides = !sided    ? WordPictureTextSides::Both
                                          : wrk == 1 ? WordPictureTextSides::LeftOnly
                                          : wrk == 2 ? WordPictureTextSides::RightOnly
                                                     : WordPictureTextSides::Both;
  // Values other than 1 and 3 count as square, including those for which WithContour may add an
  // outline later.
  const WordPictureWrap wrap = wr == 1   ? WordPictureWrap::TopAndBottom
                               : wr == 3 ? WordPictureWrap::None
                                         : WordPictureWrap::Square;
  // An object that the text flows around keeps its distance below the top of its paragraph (by 2), where the
  // paragraph is what it is placed from: floated at the paragraph's top it would lie over what stands above it.
  const bool below_paragraph_top = wrap == WordPictureWrap::Square && fspa.By() == 2 && !fspa.RcaSimple();
  // Widths and heights are subtracted in 64 bits, as the edges are unchecked file values, and are
  // at least one twentieth of a point.
  return WordPictureLayout{
      .WidthPt = static_cast<double>(std::max<std::int64_t>(1, std::int64_t{fspa.XaRight} - fspa.XaLeft)) / 20,
      .HeightPt = static_cast<double>(std::max<std::int64_t>(1, std::int64_t{fspa.YaBottom} - fspa.YaTop)) / 20,
      .Wrap = wrap,
      .Side = side,
      .TopPt = below_paragraph_top ? std::max(0.0, static_cast<double>(fspa.YaTop) / 20) : 0,
      .OffsetPt = side == WordPictureSide::Right ? 0 : std::max(0.0, static_cast<double>(fspa.XaLeft) / 20),
      .TextSides = text_sides,
      .OffsetOrigin = fspa.Bx() == 1 || fspa.RcaSimple() ? WordPictureOffsetOrigin::Page
                                                         : WordPictureOffsetOrigin::Column,
  };
}

// Refines a layout with what the shape's own records say: first horizontal alignment, then the
// outline that text follows. Returns a changed copy.
WordPictureLayout DocBinaryFloatingPictures::WithContour(const WordPictureLayout& layout, std::uint16_t flags,
                                                         const std::optional<Container>& container,
                                                         const Contour& fallback) const {
  WordPictureLayout out = layout;
  // The wrap value sits in bits 5 to 8, so flags of 0x0080 give 4.
  const int wr = (flags >> 5) & 0xF;
  // Alignment applies only where text may run on both sides. Otherwise LayoutOf has already
  // derived the side from the text, and moving the object would contradict it.
  if (out.Wrap == WordPictureWrap::Square && out.TextSides == WordPictureTextSides::Both && container) {
    const std::int32_t posh =
        DocBinaryDrawnShapes::HorizontalAlignment(table_, container->Start, container->End, container->IsGroup);
    if (posh > 0) {
      out.Side = posh == 3 || posh == 5 ? WordPictureSide::Right
                 : posh == 2            ? WordPictureSide::Center
                                        : WordPictureSide::Left;
      // The alignment now decides the position, so the measured distance must not be added to it.
      out.OffsetPt = 0;
    }
  }
  if ((wr == 4 || wr == 5) && out.Wrap == WordPictureWrap::Square) {
    WordPictureContourPolygons contour;
    if (container) {
      contour = WordPictureContour::FromWordUnits(
          DocBinaryDrawnShapes::WrapPolygon(table_, container->Start, container->End, container->IsGroup),
          out.WidthPt, out.HeightPt);
    }
    // The fallback is called only if the records gave no polygon, and it may be empty, as it is
    // when At calls.
    if (!contour && fallback) contour = fallback();
    const bool any = contour && std::any_of(contour->begin(), contour->end(),
                                            [](const std::vector<WordPoint>& p) { return !p.empty(); });
    if (any) out.Contour = std::move(contour);
  }
  return out;
}

// Answers for single pictures only. Groups and shapes marked as having text give nullopt even if
// they have an image, and Drawing can still render them.
std::optional<std::pair<std::string, WordPictureLayout>> DocBinaryFloatingPictures::At(std::int32_t cp) const {
  const auto fspa = Fspa(cp);
  if (!fspa) return std::nullopt;
  const std::uint32_t spid = static_cast<std::uint32_t>(fspa->Spid);
  // Besides checking that the image exists, this call runs ReadDrawing, which must happen before
  // with_text_ and filter_of_ are used below.
  if (!Locate(spid)) return std::nullopt;
  const auto container = ContainerOf(fspa->Spid);
  if ((container && container->IsGroup) || with_text_.count(spid)) return std::nullopt;
  WordPictureLayout layout = LayoutOf(*fspa);
  if (container) layout = WithContour(layout, fspa->Flags, container, {});
  if (const auto filter = filter_of_.find(spid); filter != filter_of_.end()) layout.FilterCss = filter->second;
  return std::pair{"s" + std::to_string(spid), std::move(layout)};
}

// Needs only a placement and a known byte range, not an image. It passes this object along with
// the shape records.
std::optional<DocBinaryDrawing> DocBinaryFloatingPictures::Drawing(std::int32_t cp) const {
  const auto fspa = Fspa(cp);
  if (!fspa) return std::nullopt;
  const auto container = ContainerOf(fspa->Spid);
  if (!container) return std::nullopt;
  DocBinaryDrawing drawing = DocBinaryDrawnShapes::Read(table_, container->Start, container->End, container->IsGroup,
                                                        LayoutOf(*fspa), text_box_stories_, this);
  const std::vector<WordShape>& shapes = drawing.Shapes;
  // The outlines of the shapes just read serve as the contour if the file gives no wrap polygon.
  // The lambda refers to drawing.Shapes and runs within this call, while drawing is alive.
  drawing.Layout = WithContour(drawing.Layout, fspa->Flags, container,
                               [&shapes] { return WordShapeHtml::Outlines(shapes); });
  return drawing;
}

// Collects shape texts for anchors from cpStart up to but not including cpEnd, in anchor order.
std::vector<DocBinaryShapeText> DocBinaryFloatingPictures::TextRangesIn(std::int32_t cpStart,
                                                                        std::int32_t cpEnd) const {
  std::vector<DocBinaryShapeText> out;
  ReadAnchorCps();
  if (anchor_cps_.size() < 2) return out;
  const auto first = anchor_cps_.begin();
  for (auto it = std::lower_bound(first, first + anchor_count_, cpStart);
       it != first + anchor_count_ && *it < cpEnd; ++it) {
    const auto fspa = Fspa(*it);
    // An anchor without a usable placement or shape is skipped, and the ones after it are still
    // collected.
    if (!fspa) continue;
    const auto container = ContainerOf(fspa->Spid);
    if (!container) continue;
    for (auto& text : DocBinaryDrawnShapes::TextRanges(table_, container->Start, container->End, container->IsGroup,
                                                       text_box_stories_)) {
      out.push_back(std::move(text));
    }
  }
  return out;
}

}  // namespace orv::viewer

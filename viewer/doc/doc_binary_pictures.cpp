/*
 * Finds a picture's bytes in a stream without loading the whole stream, and reads them on demand.
 * Locate checks the picture header, works out the size, takes the colour filter from the shape
 * container and walks the records after it to the first store entry long enough to embed a blip.
 * Read(location) repeats that walk and passes the byte range to ReadBlip, which accepts only a
 * complete read. The record readers move the stream's shared position, so callers cannot count on
 * it afterwards.
 */
#include "viewer/doc/doc_binary_pictures.h"

#include <algorithm>
#include <limits>

#include "viewer/doc/doc_binary_bytes.h"
#include "viewer/html/word_picture_html.h"

namespace orv::viewer {
namespace {

using doc_bytes::I16;
using doc_bytes::U16;
using doc_bytes::U32;

constexpr std::int64_t kPicfSize = 68;
// Counted from the start of the entry's record: 8 bytes of header and 36 of fixed fields.
constexpr std::int64_t kFbseFixed = 44;  // header and fixed data before an embedded blip
constexpr std::int64_t kMaxLength = std::numeric_limits<std::int32_t>::max();

// The low bit tells only how many UIDs precede the image, so it is masked off: 0x46A and 0x46B are
// both JPEG. The instances of other formats give none, which keeps metafiles and DIBs out of Blip.
std::optional<std::string> ExtensionOfInstance(std::uint32_t instance) {
  switch (instance & ~1u) {
    case 0x46A:
    case 0x6E2:
      return ".jpg";
    case 0x6E0:
      return ".png";
    default:
      return std::nullopt;
  }
}

// The image data of a blip record: after one UID (two when the low bit is set) and the tag byte.
std::optional<std::pair<std::int64_t, std::int64_t>> BlipData(ISeekableReadStream& stream, std::int64_t position,
                                                              const DocBinaryRecordHeader& header) {
  // A record of length 26 with one UID leaves 26 - 17 = 9 image bytes, which start 25 bytes after
  // the record does.
  const std::int64_t skip = (header.Instance & 1) ? 33 : 17;
  const std::int64_t length = std::int64_t{header.Length} - skip;
  if (length <= 0 || length > kMaxLength) return std::nullopt;
  // Written as a subtraction so that a huge position cannot overflow the sum.
  if (position < 0 || stream.Length() - 8 - std::int64_t{header.Length} < position) return std::nullopt;
  return std::pair{position + 8 + skip, length};
}

}  // namespace

std::vector<std::uint8_t> DocBinaryPictures::Read(ISeekableReadStream& stream, std::int64_t position,
                                                  std::int64_t count) {
  const std::int64_t length = stream.Length();
  if (position < 0 || position >= length || count <= 0) return {};
  // The buffer is capped by what the stream has left, so a damaged count cannot force a huge
  // allocation.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::min(length - position, count)));
  stream.SetPosition(position);
  std::size_t got = 0;
  while (got < bytes.size()) {
    const std::size_t n = stream.Read(std::span(bytes).subspan(got));
    if (n == 0) break;
    got += n;
  }
  bytes.resize(got);
  return bytes;
}

std::optional<DocBinaryRecordHeader> DocBinaryPictures::RecordHeader(ISeekableReadStream& stream,
                                                                     std::int64_t position) {
  const std::vector<std::uint8_t> b = Read(stream, position, 8);
  if (b.size() < 8) return std::nullopt;
  // The low 4 bits of the first word are dropped: 0x6E00 gives instance 0x6E0. The length is
  // passed on as stored, so callers must check it.
  return DocBinaryRecordHeader{static_cast<std::uint32_t>(U16(b.data()) >> 4), U16(b.data() + 2), U32(b.data() + 4)};
}

std::optional<DocBinaryLocatedBlip> DocBinaryPictures::Blip(ISeekableReadStream& stream, std::int64_t position) {
  const auto header = RecordHeader(stream, position);
  if (!header || header->Type < officeart_record::kBlipFirst || header->Type > officeart_record::kBlipLast) {
    return std::nullopt;
  }
  auto extension = ExtensionOfInstance(header->Instance);
  if (!extension) return std::nullopt;
  const auto data = BlipData(stream, position, *header);
  if (!data) return std::nullopt;
  // The result borrows the stream and must not outlive it.
  return DocBinaryLocatedBlip{&stream, std::move(*extension), data->first, data->second};
}

std::optional<std::pair<std::int64_t, std::int64_t>> DocBinaryPictures::DibBlip(ISeekableReadStream& stream,
                                                                                std::int64_t position) {
  const auto header = RecordHeader(stream, position);
  if (!header || header->Type < officeart_record::kBlipFirst || header->Type > officeart_record::kBlipLast ||
      (header->Instance & ~1u) != 0x7A8) {
    return std::nullopt;
  }
  return BlipData(stream, position, *header);
}

std::optional<WordDocumentPicture> DocBinaryPictures::ReadBlip(const DocBinaryLocatedBlip& blip) {
  if (!blip.Stream) return std::nullopt;
  std::vector<std::uint8_t> bytes = Read(*blip.Stream, blip.Position, blip.Length);
  if (static_cast<std::int64_t>(bytes.size()) != blip.Length) return std::nullopt;
  return WordPictureHtml::Picture(blip.Extension, std::move(bytes));
}

std::string DocBinaryPictures::EffectFilterCss(const std::vector<std::uint8_t>& properties) {
  // Contrast is a fixed-point factor with 0x10000 as 1, so these defaults change nothing. When a
  // property occurs twice, the last value wins.
  std::int32_t contrast = 0x10000, brightness = 0;
  bool gray = false, black_and_white = false;
  for (std::size_t i = 0; i + 6 <= properties.size(); i += 6) {
    const std::uint16_t id = U16(properties.data() + i);
    if ((id & 0x8000) != 0) continue;  // complex values hold no effect
    const std::uint32_t value = U32(properties.data() + i + 2);
    switch (id & 0x3FFF) {
      case 0x0108: contrast = static_cast<std::int32_t>(std::min<std::uint32_t>(value, 0x7FFFFFFF)); break;
      case 0x0109: brightness = static_cast<std::int32_t>(value); break;
      case 0x013F: {
        // The low half holds the flags, the high half says which of them are set (absent in older files).
        const std::uint32_t used = (value >> 16) != 0 ? value >> 16 : 0xFFFF;
        gray = (value & used & 0x4) != 0;
        black_and_white = (value & used & 0x2) != 0;
        break;
      }
      default: break;
    }
  }
  return WordPictureHtml::EffectFilterCss(contrast, brightness, gray, black_and_white);
}

std::string DocBinaryPictures::EffectFilterCssIn(ISeekableReadStream& stream, std::int64_t start, std::int64_t end) {
  // Each step moves at least 8 bytes, so records of length zero cannot stall the loop.
  for (std::int64_t pos = start; pos + 8 <= end;) {
    const auto h = RecordHeader(stream, pos);
    if (!h) break;
    if (h->Type == officeart_record::kFopt) {
      // The instance of an OPT record is its number of properties. Complex data follows the 6-byte
      // entries, so this count keeps it out, and the record length limits a damaged count.
      const std::int64_t count = std::min<std::int64_t>(h->Instance, h->Length / 6);
      return EffectFilterCss(Read(stream, pos + 8, std::min<std::int64_t>(count * 6, end - pos - 8)));
    }
    pos += 8 + std::int64_t{h->Length};
  }
  return {};
}

std::optional<DocBinaryLocatedPicture> DocBinaryPictures::Locate(std::int64_t location) const {
  if (!data_ || location < 0) return std::nullopt;
  ISeekableReadStream& data = *data_;
  // Compared as data.Length() - 68 < location so that a location near the int64 limit cannot overflow.
  if (data.Length() - kPicfSize < location) return std::nullopt;
  const std::vector<std::uint8_t> picf = Read(data, location, kPicfSize);
  if (static_cast<std::int64_t>(picf.size()) < kPicfSize) return std::nullopt;
  const std::int64_t lcb = U32(picf.data());
  const std::int64_t cb_header = U16(picf.data() + 4);
  const std::uint16_t mm = U16(picf.data() + 6);
  if (lcb < 58 || cb_header < kPicfSize || cb_header > lcb || data.Length() < location + lcb ||
      (mm != 0x64 && mm != 0x66)) {
    return std::nullopt;
  }
  // Goals and crops are in twips, scales in thousandths: a goal of 2880 at scale 500 gives 500 *
  // 2880 / 1000 / 20 = 72 points. Crops that use up the whole goal leave 1 twip, never a negative
  // size.
  const auto scaled = [&](int goal, int crop_a, int crop_b, int scale) {
    return static_cast<double>(scale) * std::max(1, goal - crop_a - crop_b) / 1000 / 20;
  };
  const double width = scaled(I16(picf.data() + 28), I16(picf.data() + 36), I16(picf.data() + 40), U16(picf.data() + 32));
  const double height = scaled(I16(picf.data() + 30), I16(picf.data() + 38), I16(picf.data() + 42), U16(picf.data() + 34));
  const std::int64_t end = location + lcb;
  std::int64_t pos = location + cb_header;
  // This mapping mode puts a name before the shape container, one length byte and then that many
  // bytes, so a 20-byte name moves pos by 21.
  if (mm == 0x66) {
    const std::vector<std::uint8_t> b = Read(data, pos, 1);
    if (b.empty()) return std::nullopt;
    pos += std::int64_t{b[0]} + 1;
  }
  const auto container = RecordHeader(data, pos);
  if (!container || container->Type != officeart_record::kSpContainer) return std::nullopt;
  const std::string filter =
      EffectFilterCssIn(data, pos + 8, std::min<std::int64_t>(end, pos + 8 + std::int64_t{container->Length}));
  pos += 8 + std::int64_t{container->Length};
  if (pos + 8 > end) return std::nullopt;
  while (pos + 8 <= end) {
    const auto header = RecordHeader(data, pos);
    if (!header) return std::nullopt;
    // 44 bytes of data are the 36 fixed bytes and a blip's 8-byte header; shorter entries are
    // passed over. The first entry that is long enough decides: if its blip is neither JPEG nor
    // PNG, no later entry is tried.
    if (header->Type == officeart_record::kFbse && header->Length >= 44) {
      const auto blip = Blip(data, pos + kFbseFixed);
      if (!blip) return std::nullopt;
      return DocBinaryLocatedPicture{blip->Extension, width, height, blip->Position, blip->Length, filter};
    }
    pos += 8 + std::int64_t{header->Length};
  }
  return std::nullopt;
}

std::optional<WordDocumentPicture> DocBinaryPictures::Read(std::int64_t location) const {
  const auto located = Locate(location);
  if (!located) return std::nullopt;
  // A located picture holds no stream, so data_ is supplied again here.
  return ReadBlip({data_, located->Extension, located->Position, located->Length});
}

}  // namespace orv::viewer

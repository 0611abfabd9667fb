#pragma once
// The pictures of a .doc and the OfficeArt record reads that both inline and floating pictures use. An inline
// picture is a picture header (PICF) in the "Data" stream followed by a shape container and a blip store entry
// holding the image. Only JPEG and PNG blips are pictures; a DIB blip serves only as a pattern bitmap. Nothing
// here throws: damaged data gives "not found". Used under the document's lock (stream positions are shared).
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "viewer/core/seekable_read_stream.h"
#include "viewer/core/word_document_records.h"

namespace orv::viewer {

// OfficeArt record types the readers use.
namespace officeart_record {
inline constexpr std::uint16_t kDggContainer = 0xF000;
inline constexpr std::uint16_t kBStoreContainer = 0xF001;
inline constexpr std::uint16_t kDgContainer = 0xF002;
inline constexpr std::uint16_t kSpgrContainer = 0xF003;
inline constexpr std::uint16_t kSpContainer = 0xF004;
inline constexpr std::uint16_t kFbse = 0xF007;
inline constexpr std::uint16_t kFspgr = 0xF009;
inline constexpr std::uint16_t kFsp = 0xF00A;
inline constexpr std::uint16_t kFopt = 0xF00B;
inline constexpr std::uint16_t kChildAnchor = 0xF00F;
inline constexpr std::uint16_t kBlipFirst = 0xF018;
inline constexpr std::uint16_t kBlipLast = 0xF117;
inline constexpr std::uint16_t kTertiaryFopt = 0xF122;
}  // namespace officeart_record

// An 8-byte record header: the instance (the version word shifted right by 4), the type and the data length.
struct DocBinaryRecordHeader {
  std::uint32_t Instance = 0;
  std::uint16_t Type = 0;
  std::uint32_t Length = 0;
  bool operator==(const DocBinaryRecordHeader&) const = default;
};

// An inline picture: its extension, its size and where its image bytes lie in the "Data" stream.
struct DocBinaryLocatedPicture {
  std::string Extension;
  double WidthPt = 0;
  double HeightPt = 0;
  std::int64_t Position = 0;
  std::int64_t Length = 0;
  std::string FilterCss{};  // its colour effects (WordPictureHtml::EffectFilterCss)
  bool operator==(const DocBinaryLocatedPicture&) const = default;
};

// The image bytes of a blip and the stream that holds them (not owned).
struct DocBinaryLocatedBlip {
  ISeekableReadStream* Stream = nullptr;
  std::string Extension;
  std::int64_t Position = 0;
  std::int64_t Length = 0;
};

class DocBinaryPictures {
 public:
  // The "Data" stream (not owned), or none.
  explicit DocBinaryPictures(ISeekableReadStream* data) : data_(data) {}

  // The picture whose PICF lies at location in the "Data" stream (the sprmCPicLocation value).
  std::optional<DocBinaryLocatedPicture> Locate(std::int64_t location) const;
  // Its bytes and content type, or none when they cannot all be read.
  std::optional<WordDocumentPicture> Read(std::int64_t location) const;

  static std::optional<DocBinaryRecordHeader> RecordHeader(ISeekableReadStream& stream, std::int64_t position);
  // A JPEG or PNG blip record at position.
  static std::optional<DocBinaryLocatedBlip> Blip(ISeekableReadStream& stream, std::int64_t position);
  // The (position, length) of the bitmap of a DIB blip record at position.
  static std::optional<std::pair<std::int64_t, std::int64_t>> DibBlip(ISeekableReadStream& stream,
                                                                      std::int64_t position);
  // Up to count bytes at position; empty when position is negative or not before the end.
  static std::vector<std::uint8_t> Read(ISeekableReadStream& stream, std::int64_t position, std::int64_t count);
  // The CSS filter of the picture effects among a shape's simple properties (6-byte entries of an OPT record):
  // pictureContrast, pictureBrightness and the grey and black-and-white bits of the blip booleans.
  static std::string EffectFilterCss(const std::vector<std::uint8_t>& properties);
  // The same for the first OPT record among the records [start, end) of stream.
  static std::string EffectFilterCssIn(ISeekableReadStream& stream, std::int64_t start, std::int64_t end);
  // The picture of a located blip, when exactly its bytes arrive.
  static std::optional<WordDocumentPicture> ReadBlip(const DocBinaryLocatedBlip& blip);

 private:
  ISeekableReadStream* data_;
};

}  // namespace orv::viewer

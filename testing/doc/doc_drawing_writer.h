#pragma once
// Builders of the OfficeArt structures of a .doc for tests and benchmarks: records and containers, shape property
// tables with complex data, shape ids and anchors, blip store entries and blips, the picture header (PICF) of an
// inline picture and the shape anchor (FSPA) of a floating one. Each returns the bytes as the file holds them, so
// that tests can also cut or damage them.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orv::testing {

using DocBytes = std::vector<std::uint8_t>;

// A record: the version and instance word, the type, the data length and the data.
DocBytes BuildOfficeArtRecord(std::uint16_t type, std::uint16_t instance, const DocBytes& data,
                              std::uint8_t version = 0);
// A container (version 0xF) of the children, concatenated.
DocBytes BuildOfficeArtContainer(std::uint16_t type, const std::vector<DocBytes>& children);

// One property table entry. With complex data the entry is marked complex and its value is the data's length,
// unless stated_length says otherwise.
struct OfficeArtProperty {
  std::uint16_t number = 0;
  std::int32_t value = 0;
  std::optional<DocBytes> complex{};
  std::optional<std::uint32_t> stated_length{};
};
// An OfficeArtFOPT (or, with type 0xF122, a tertiary one): the entries, then the complex data in entry order.
DocBytes BuildFopt(const std::vector<OfficeArtProperty>& properties, std::uint16_t type = 0xF00B);
// Complex array data: nElems, nElemsAlloc, cbElem, then the element bytes.
DocBytes BuildOfficeArtArray(std::uint16_t n_elems, std::uint16_t n_alloc, std::uint16_t cb_elem,
                             const DocBytes& elements);
// UTF-16LE with a terminating U+0000.
DocBytes OfficeArtString(std::u16string_view text);
// OfficeArtFSP of a shape type (the instance) with its id and flags (0x40 flipH, 0x80 flipV).
DocBytes BuildFsp(std::uint16_t shape_type, std::int32_t spid, std::int32_t flags = 0);
// OfficeArtFSPGR (0xF009) or OfficeArtChildAnchor (0xF00F) with four signed values.
DocBytes BuildAnchorRecord(std::uint16_t type, std::int32_t left, std::int32_t top, std::int32_t right,
                           std::int32_t bottom);
// A blip record of that instance (0x46A JPEG, 0x6E0 PNG, 0x3D4 EMF, 0x7A8 DIB, ...; the low bit set gives two
// UIDs) holding the image bytes; its type is 0xF018 plus the blip kind the instance names.
DocBytes BuildBlip(std::uint16_t instance, const DocBytes& image);
// An OfficeArtFBSE holding the embedded blip (may be empty), its size field and foDelay.
DocBytes BuildFbse(const DocBytes& embedded_blip, std::uint32_t size, std::uint32_t fo_delay = 0);
// A picture header (68 bytes) and what follows it: for mm 0x66 the linked file name's length byte and bytes, then
// the OfficeArt data. lcb covers the whole.
struct DocPicf {
  std::uint16_t mm = 0x64;
  std::int16_t dxa_goal = 1440;
  std::int16_t dya_goal = 1440;
  std::uint16_t mx = 1000;
  std::uint16_t my = 1000;
  std::int16_t crop_left = 0, crop_top = 0, crop_right = 0, crop_bottom = 0;
  std::string linked_name{};
};
DocBytes BuildPicf(const DocPicf& picf, const DocBytes& office_art);
// The inline picture of an image: a PICF, a shape container (a picture frame) and an FBSE with the blip.
DocBytes BuildInlinePicture(const DocPicf& picf, std::uint16_t blip_instance, const DocBytes& image);
// A shape anchor (26 bytes).
DocBytes BuildFspa(std::int32_t spid, std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom,
                   std::uint16_t flags);
std::uint16_t FspaFlags(int bx, int by, int wr, int wrk, bool rca_simple = false);

}  // namespace orv::testing

/*
 * Serialises Office drawing records and picture structures into little-endian byte vectors. The
 * functions keep no state: each returns finished bytes that a caller can nest in a container or
 * append to another structure, and BuildInlinePicture shows the full chain from image bytes to a
 * picture block. Children have to be complete before their parent is built, since a record states
 * its length ahead of its data.
 */
#include "testing/doc/doc_drawing_writer.h"

#include "testing/doc/doc_structures.h"

namespace orv::testing {
namespace {

std::uint16_t BlipTypeOf(std::uint16_t instance) {
  // The lowest bit only says whether BuildBlip writes one or two UIDs, so it is dropped first:
  // 0x46B is a JPEG just like 0x46A.
  switch (instance & ~1u) {
    case 0x3D4: return 0xF01A;  // EMF
    case 0x216: return 0xF01B;  // WMF
    case 0x542: return 0xF01C;  // PICT
    case 0x46A: return 0xF01D;  // JPEG
    case 0x6E0: return 0xF01E;  // PNG
    case 0x7A8: return 0xF01F;  // DIB
    case 0x6E2: return 0xF029;  // CMYK JPEG
    case 0x6E4: return 0xF029;  // TIFF
    default: return 0xF018;
  }
}

}  // namespace

DocBytes BuildOfficeArtRecord(std::uint16_t type, std::uint16_t instance, const DocBytes& data,
                              std::uint8_t version) {
  // The low 4 bits hold the version and the upper 12 the instance, so 0x46A with version 0 gives
  // 0x46A0. Instance bits above the twelfth are lost. The length that follows leaves out this
  // 8-byte header.
  DocBytes out = Le16(static_cast<std::uint16_t>((instance << 4) | (version & 0xF)));
  Append(out, Le16(type));
  Append(out, Le32(static_cast<std::uint32_t>(data.size())));
  Append(out, data);
  return out;
}

DocBytes BuildOfficeArtContainer(std::uint16_t type, const std::vector<DocBytes>& children) {
  DocBytes data;
  for (const DocBytes& child : children) Append(data, child);
  // Version 0xF marks a container. Its length covers the children together with their own headers.
  return BuildOfficeArtRecord(type, 0, data, 0xF);
}

// Writes the fixed 6-byte entries first and then the complex data, in the same order, because a
// reader assigns that data by walking the entries. The instance carries the number of properties.
DocBytes BuildFopt(const std::vector<OfficeArtProperty>& properties, std::uint16_t type) {
  DocBytes entries, complex;
  for (const OfficeArtProperty& p : properties) {
    std::uint16_t id = p.number;
    std::uint32_t value = static_cast<std::uint32_t>(p.value);
    if (p.complex) {
      // The top bit marks a complex property, whose value field is a length, so p.value is not
      // used. A stated_length changes only that number; the data is still appended whole.
      id |= 0x8000;
      value = p.stated_length.value_or(static_cast<std::uint32_t>(p.complex->size()));
      Append(complex, *p.complex);
    }
    Append(entries, Le16(id));
    Append(entries, Le32(value));
  }
  Append(entries, complex);
  return BuildOfficeArtRecord(type, static_cast<std::uint16_t>(properties.size()), entries, 3);
}

// The counts and the element size are written as passed and are not derived from the elements.
DocBytes BuildOfficeArtArray(std::uint16_t n_elems, std::uint16_t n_alloc, std::uint16_t cb_elem,
                             const DocBytes& elements) {
  DocBytes out = Le16(n_elems);
  Append(out, Le16(n_alloc));
  Append(out, Le16(cb_elem));
  Append(out, elements);
  return out;
}

DocBytes OfficeArtString(std::u16string_view text) {
  DocBytes out;
  for (char16_t c : text) Append(out, Le16(c));
  Append(out, Le16(0));
  return out;
}

DocBytes BuildFsp(std::uint16_t shape_type, std::int32_t spid, std::int32_t flags) {
  DocBytes data = Le32(static_cast<std::uint32_t>(spid));
  Append(data, Le32(static_cast<std::uint32_t>(flags)));
  return BuildOfficeArtRecord(0xF00A, shape_type, data, 2);
}

DocBytes BuildAnchorRecord(std::uint16_t type, std::int32_t left, std::int32_t top, std::int32_t right,
                           std::int32_t bottom) {
  DocBytes data;
  for (std::int32_t v : {left, top, right, bottom}) Append(data, Le32(static_cast<std::uint32_t>(v)));
  return BuildOfficeArtRecord(type, 0, data, 1);
}

DocBytes BuildBlip(std::uint16_t instance, const DocBytes& image) {
  // An odd instance has two 16-byte UIDs, an even one has one. With the tag, the image thus begins
  // 33 or 17 bytes into the record's data.
  DocBytes data((instance & 1) ? 32 : 16, 0xAB);  // UIDs
  data.push_back(0xFF);                            // tag
  Append(data, image);
  return BuildOfficeArtRecord(BlipTypeOf(instance), instance, data);
}

DocBytes BuildFbse(const DocBytes& embedded_blip, std::uint32_t size, std::uint32_t fo_delay) {
  DocBytes data = {6, 6};  // btWin32, btMacOS
  data.resize(18, 0x11);   // rgbUid
  Append(data, Le16(0xFF));  // tag
  Append(data, Le32(size));
  Append(data, Le32(1));  // cRef
  Append(data, Le32(fo_delay));
  // The fields so far take 32 bytes, and the zeros complete the fixed 36 before the embedded blip.
  data.resize(36, 0);  // unused1, cbName, unused2, unused3
  Append(data, embedded_blip);
  return BuildOfficeArtRecord(0xF007, 6, data, 2);
}

DocBytes BuildPicf(const DocPicf& picf, const DocBytes& office_art) {
  DocBytes tail;
  // Only this mm value puts a linked name before the drawing data. Its length is a single byte, so
  // the name can have at most 255 characters.
  if (picf.mm == 0x66) {
    tail.push_back(static_cast<std::uint8_t>(picf.linked_name.size()));
    tail.insert(tail.end(), picf.linked_name.begin(), picf.linked_name.end());
  }
  Append(tail, office_art);
  // The total counts the 68-byte header and the tail, which is why the tail is put together first.
  DocBytes out = Le32(static_cast<std::uint32_t>(68 + tail.size()));
  Append(out, Le16(68));
  Append(out, Le16(picf.mm));
  // Zeros fill bytes 8 to 27. The goal sizes, scales and crops then take bytes 28 to 43, and a
  // second fill reaches 68.
  out.resize(28, 0);
  for (std::int16_t v : {picf.dxa_goal, picf.dya_goal}) Append(out, Le16(static_cast<std::uint16_t>(v)));
  Append(out, Le16(picf.mx));
  Append(out, Le16(picf.my));
  for (std::int16_t v : {picf.crop_left, picf.crop_top, picf.crop_right, picf.crop_bottom}) {
    Append(out, Le16(static_cast<std::uint16_t>(v)));
  }
  out.resize(68, 0);
  Append(out, tail);
  return out;
}

DocBytes BuildInlinePicture(const DocPicf& picf, std::uint16_t blip_instance, const DocBytes& image) {
  const DocBytes blip = BuildBlip(blip_instance, image);
  DocBytes office_art = BuildOfficeArtContainer(0xF004, {BuildFsp(75, 1025, 0xA00), BuildFopt({{0x0104, 1}})});
  // The size passed on is that of the whole blip record, including its 8-byte header.
  Append(office_art, BuildFbse(blip, static_cast<std::uint32_t>(blip.size())));
  return BuildPicf(picf, office_art);
}

// The result is 26 bytes: five 32-bit values, the flags and a 32-bit zero.
DocBytes BuildFspa(std::int32_t spid, std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom,
                   std::uint16_t flags) {
  DocBytes out;
  for (std::int32_t v : {spid, left, top, right, bottom}) Append(out, Le32(static_cast<std::uint32_t>(v)));
  Append(out, Le16(flags));
  Append(out, Le32(0));  // cTxbx
  return out;
}

std::uint16_t FspaFlags(int bx, int by, int wr, int wrk, bool rca_simple) {
  // Bit 0 stays clear and each value is masked to its field. For example bx 1, by 2, wr 3 and wrk
  // 0 give 2 + 16 + 96, which is 0x72.
  return static_cast<std::uint16_t>((bx & 3) << 1 | (by & 3) << 3 | (wr & 0xF) << 5 | (wrk & 0xF) << 9 |
                                    (rca_simple ? 0x2000 : 0));
}

}  // namespace orv::testing

/*
 * Serializes property values and assembles them into a property-set stream. The Prop functions
 * yield finished value bytes, most of them through Typed, which adds the type word and the
 * padding. A caller pairs those bytes with property ids to form sections, and BuildPropertySet
 * computes the sizes and offsets that tie the stream together. It copies values unchanged and in
 * the order given, so their alignment rests on the padding done here.
 */
#include "testing/doc/doc_property_sets.h"

#include <bit>

#include "testing/doc/doc_structures.h"

namespace orv::testing {
namespace {

// The padding to 4 bytes keeps the next value in a section aligned: a 16-bit value takes 4 + 2 + 2
// = 8 bytes.
std::vector<std::uint8_t> Typed(std::uint16_t type, const std::vector<std::uint8_t>& value) {
  std::vector<std::uint8_t> out = Le16(type);
  Append(out, Le16(0));
  Append(out, value);
  while (out.size() % 4 != 0) out.push_back(0);
  return out;
}

std::vector<std::uint8_t> Le64(std::int64_t v) {
  std::vector<std::uint8_t> out = Le32(static_cast<std::uint32_t>(v));
  // Shifted as unsigned, so that the high half of a negative value moves down as plain bits.
  Append(out, Le32(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v) >> 32)));
  return out;
}

std::vector<std::uint8_t> Units(const std::u16string& text) {
  std::vector<std::uint8_t> out;
  for (const char16_t c : text) Append(out, Le16(c));
  return out;
}

}  // namespace

std::vector<std::uint8_t> PropI2(std::int16_t v) { return Typed(2, Le16(static_cast<std::uint16_t>(v))); }
std::vector<std::uint8_t> PropI4(std::int32_t v) { return Typed(3, Le32(static_cast<std::uint32_t>(v))); }
std::vector<std::uint8_t> PropR8(double v) { return Typed(5, Le64(std::bit_cast<std::int64_t>(v))); }
// True is all 16 bits set, the property-set form of a boolean, not 1.
std::vector<std::uint8_t> PropBool(bool v) { return Typed(11, Le16(v ? 0xFFFF : 0)); }
// The length counts the trailing zero but not the padding: three characters store 4 and take 12
// bytes in all.
std::vector<std::uint8_t> PropLpstr(const std::string& bytes) {
  std::vector<std::uint8_t> value = Le32(static_cast<std::uint32_t>(bytes.size() + 1));
  value.insert(value.end(), bytes.begin(), bytes.end());
  value.push_back(0);
  return Typed(30, value);
}
// Keeps the 8-bit string type but holds UTF-16, so its length is in bytes: two units store 6,
// where PropLpwstr stores 3.
std::vector<std::uint8_t> PropLpstrUtf16(const std::u16string& text) {
  std::vector<std::uint8_t> value = Le32(static_cast<std::uint32_t>(2 * (text.size() + 1)));
  Append(value, Units(text + u'\0'));
  return Typed(30, value);
}
std::vector<std::uint8_t> PropLpwstr(const std::u16string& text) {
  std::vector<std::uint8_t> value = Le32(static_cast<std::uint32_t>(text.size() + 1));
  Append(value, Units(text + u'\0'));
  return Typed(31, value);
}
std::vector<std::uint8_t> PropFileTime(std::int64_t v) { return Typed(64, Le64(v)); }
// Shares PropI2's signed type; a code page above 32767, such as 65001, keeps its bit pattern.
std::vector<std::uint8_t> PropCodePage(std::uint16_t code_page) { return Typed(2, Le16(code_page)); }

// Has no type word, unlike the other values, and starts with the entry count. Name lengths are in
// characters with the trailing zero, for both encodings. UTF-16 entries are padded one by one,
// while 8-bit entries are packed and padded once at the end.
std::vector<std::uint8_t> PropDictionary(const std::vector<std::pair<std::uint32_t, std::u16string>>& names,
                                         bool utf16) {
  std::vector<std::uint8_t> out = Le32(static_cast<std::uint32_t>(names.size()));
  for (const auto& [id, name] : names) {
    Append(out, Le32(id));
    Append(out, Le32(static_cast<std::uint32_t>(name.size() + 1)));
    if (utf16) {
      Append(out, Units(name + u'\0'));
      while (out.size() % 4 != 0) out.push_back(0);
    } else {
      // Keeps the low byte of each unit, so these names must fit in 8 bits.
      for (const char16_t c : name) out.push_back(static_cast<std::uint8_t>(c));
      out.push_back(0);
    }
  }
  while (out.size() % 4 != 0) out.push_back(0);
  return out;
}

std::vector<std::uint8_t> BuildPropertySet(const std::vector<PropertySection>& sections) {
  std::vector<std::uint8_t> out{0xFE, 0xFF, 0, 0, 0x05, 0x01, 0x02, 0x00};
  out.resize(24, 0);  // CLSID
  Append(out, Le32(static_cast<std::uint32_t>(sections.size())));
  std::vector<std::vector<std::uint8_t>> bodies;
  for (const PropertySection& section : sections) {
    std::vector<std::uint8_t> head, values;
    // Value offsets count from the section's start, past its size, its count and 8 bytes per
    // property. With two properties the first value lies at 24, and if it takes 8 bytes the second
    // lies at 32.
    const std::size_t table = 8 + 8 * section.size();
    for (const auto& [id, value] : section) {
      Append(head, Le32(id));
      Append(head, Le32(static_cast<std::uint32_t>(table + values.size())));
      Append(values, value);
    }
    // The section's size includes this size field itself.
    std::vector<std::uint8_t> body = Le32(static_cast<std::uint32_t>(table + values.size()));
    Append(body, Le32(static_cast<std::uint32_t>(section.size())));
    Append(body, head);
    Append(body, values);
    bodies.push_back(std::move(body));
  }
  // Section offsets count from the stream's start: a 28-byte header, then 20 bytes per section for
  // format id and offset. One section starts at 48; with two, the first starts at 68.
  std::size_t offset = 28 + 20 * sections.size();
  for (std::size_t k = 0; k < sections.size(); ++k) {
    for (int i = 0; i < 16; ++i) out.push_back(static_cast<std::uint8_t>(0xE0 + k));  // format id, not checked
    Append(out, Le32(static_cast<std::uint32_t>(offset)));
    offset += bodies[k].size();
  }
  for (const auto& body : bodies) Append(out, body);
  return out;
}

}  // namespace orv::testing

/*
 * Walks a run of length-prefixed font records once and keeps two results side by side: a name
 * list, where a record's position is the font index NameOf later takes, and a map from name to
 * generic kind. Input that cannot be read yields the shared empty table, so callers get a table
 * either way.
 */
#include "viewer/doc/doc_binary_font_table.h"

#include <algorithm>

#include "base/utf.h"
#include "viewer/doc/doc_binary_bytes.h"

namespace orv::viewer {

const std::shared_ptr<const DocBinaryFontTable>& DocBinaryFontTable::Empty() {
  // The pointer is never deleted, so the returned reference stays valid even while other statics
  // are being destroyed.
  static const auto* empty = new std::shared_ptr<const DocBinaryFontTable>(std::make_shared<DocBinaryFontTable>());
  return *empty;
}

std::shared_ptr<const DocBinaryFontTable> DocBinaryFontTable::Read(ISeekableReadStream& table_stream,
                                                                   DocBinarySpan span) {
  if (span.Lcb < 4) return Empty();
  const auto bytes = DocBinaryStructureReader::TryRead(table_stream, span);
  if (!bytes) return Empty();
  const std::uint8_t* data = bytes->data();
  const std::size_t size = bytes->size();
  const std::size_t count = doc_bytes::U16(data);
  std::vector<std::string> names;
  WordGenericFonts generics;
  std::size_t p = 4;  // after cData and cbExtra
  for (std::size_t i = 0; i < count && p < size; ++i) {
    // The length byte does not count itself. A length of 51 at p = 4 gives next = 56, and the name
    // units run from 44 to 55.
    const std::size_t next = p + static_cast<std::size_t>(data[p]) + 1;
    const std::size_t limit = std::min(next, size);
    std::u16string name;
    for (std::size_t q = p + 40; q + 1 < limit; q += 2) {
      const char16_t c = doc_bytes::U16(data + q);
      if (c == 0) break;
      name.push_back(c);
    }
    // An empty name is pushed too, since skipping it would shift the index of every later font.
    names.push_back(base::Utf16ToUtf8(name));
    if (p + 16 <= limit) {
      // FFN: prq in bits 0-1 and ff in bits 4-6 of its second byte, chs at 4, the PANOSE bytes at 6.
      const std::uint8_t bits = data[p + 1];
      WordGenericFont kind = data[p + 4] == 2 ? WordGenericFont::Symbol
                                              : WordGenericFonts::FromFamilyAndPitch((bits >> 4) & 7, bits & 3);
      if (kind == WordGenericFont::Unknown) {
        std::uint8_t panose[10];
        std::copy(data + p + 6, data + p + 16, panose);
        kind = WordGenericFonts::FromPanose(panose);
      }
      generics.Add(names.back(), kind);
    }
    p = next;
  }
  return std::make_shared<DocBinaryFontTable>(std::move(names), std::move(generics));
}

std::optional<std::string> DocBinaryFontTable::NameOf(std::int32_t index) const {
  if (index < 0 || static_cast<std::size_t>(index) >= names_.size() || names_[index].empty()) return std::nullopt;
  return names_[static_cast<std::size_t>(index)];
}

}  // namespace orv::viewer

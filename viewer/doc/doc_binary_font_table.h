#pragma once
// The font names of a .doc (SttbfFfn), so that font indices in character property modifiers become names, and the
// kind of each font (its character set, pitch, family and PANOSE classification) as a generic CSS family.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "viewer/core/seekable_read_stream.h"
#include "viewer/doc/doc_binary_structure_reader.h"
#include "viewer/html/word_generic_fonts.h"

namespace orv::viewer {

class DocBinaryFontTable {
 public:
  DocBinaryFontTable() = default;
  explicit DocBinaryFontTable(std::vector<std::string> names, WordGenericFonts generics = {})
      : names_(std::move(names)), generics_(std::move(generics)) {}

  // The table of a document without one.
  static const std::shared_ptr<const DocBinaryFontTable>& Empty();
  // The empty table when the span is shorter than 4 bytes or does not fit; names are UTF-8.
  static std::shared_ptr<const DocBinaryFontTable> Read(ISeekableReadStream& table_stream, DocBinarySpan span);

  // None for a negative index, one past the end, or an empty name.
  std::optional<std::string> NameOf(std::int32_t index) const;
  std::size_t Count() const { return names_.size(); }
  // The fonts' kinds: the symbol character set, then a fixed pitch, then the family, then PANOSE.
  const WordGenericFonts& GenericFonts() const { return generics_; }

 private:
  std::vector<std::string> names_;
  WordGenericFonts generics_;
};

}  // namespace orv::viewer

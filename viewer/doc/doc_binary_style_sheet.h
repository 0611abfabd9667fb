#pragma once
// The style sheet (STSH) of a .doc: its styles, a paragraph style resolved with its chain of base styles into the
// shared paragraph record (cached per istd), and the heading level of a style. Used under the document's lock,
// which also guards the cache.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "viewer/core/seekable_read_stream.h"
#include "viewer/doc/doc_binary_font_table.h"
#include "viewer/doc/doc_binary_structure_reader.h"
#include "viewer/html/word_paragraph_formatting.h"

namespace orv::viewer {

class DocBinaryStyleSheet {
 public:
  struct StyleDefinition {
    std::int32_t Istd = 0;
    std::uint16_t Sti = 0;
    bool IsParagraphStyle = false;
    std::int32_t BaseIstd = -1;
    std::string Name;
    std::vector<std::uint8_t> ParagraphUpx;  // istd, then paragraph sprms
    std::vector<std::uint8_t> CharacterUpx;
  };

  static constexpr int kMostChainedStyles = 32;

  // A missing or unreadable STSH gives a sheet without styles.
  DocBinaryStyleSheet(ISeekableReadStream& table_stream, DocBinarySpan stshf);

  static StyleDefinition ParseStyle(const std::vector<std::uint8_t>& bytes, std::size_t start, std::size_t length,
                                    std::size_t cb_std_base_in_file, std::int32_t istd);

  // The same cached record on every call for an istd: callers clone it before changing it.
  const WordParagraphFormatting& ResolveParagraphStyle(std::int32_t istd);
  // 1-9 for a heading style (built-in sti or outline level), else 0.
  int HeadingLevelOf(std::int32_t istd);

  const std::shared_ptr<const DocBinaryFontTable>& FontTable() const { return font_table_; }
  // Clears the resolved styles, which carry font names.
  void SetFontTable(std::shared_ptr<const DocBinaryFontTable> table) {
    font_table_ = std::move(table);
    cache_.clear();
  }
  const std::vector<std::optional<StyleDefinition>>& Styles() const { return styles_; }
  const WordParagraphFormatting& DefaultFormatting() const { return default_; }

 private:
  const StyleDefinition* StyleAt(std::int32_t istd) const;

  std::vector<std::optional<StyleDefinition>> styles_;
  WordParagraphFormatting default_;
  std::shared_ptr<const DocBinaryFontTable> font_table_ = DocBinaryFontTable::Empty();
  std::map<std::int32_t, WordParagraphFormatting> cache_;
};

}  // namespace orv::viewer

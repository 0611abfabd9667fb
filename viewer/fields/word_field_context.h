#pragma once
// What the field engine may ask of a document, one context per document, filled by its reader. Every position is
// a block index; every callback may be empty, which counts as "not found".
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "viewer/core/word_document_records.h"
#include "viewer/fields/word_date_time.h"
#include "viewer/fields/word_field_culture.h"

namespace orv::viewer {

// The table that holds the field being evaluated, read by formulas. Rows and columns count from 0.
class IWordFieldTable {
 public:
  virtual ~IWordFieldTable() = default;
  virtual std::int32_t RowCount() const = 0;
  virtual std::int32_t CurrentRow() const = 0;
  virtual std::int32_t CurrentColumn() const = 0;
  // The number of cells of a row below RowCount.
  virtual std::int32_t Cells(std::int32_t row) const = 0;
  // The cell's plain text; none outside the table.
  virtual std::optional<std::string> CellText(std::int32_t row, std::int32_t column) const = 0;
};

struct WordStyledParagraph {
  std::string Text;
  std::int32_t Block = 0;
  bool operator==(const WordStyledParagraph&) const = default;
};

// An entry field (XE, TA, TC) of the document and the block that holds it.
struct WordFieldIndexEntry {
  std::string Instruction;
  std::int32_t Block = 0;
  bool operator==(const WordFieldIndexEntry&) const = default;
};

struct WordFieldContext {
  const WordFieldCulture* Culture = &WordFieldCulture::Invariant();
  // Built-in properties by their upper-case field code (AUTHOR, NUMWORDS, ...), custom ones by name.
  std::function<std::optional<std::string>(const std::string& name)> DocumentProperty;
  // CREATEDATE, SAVEDATE, PRINTDATE.
  std::function<std::optional<WordDateTime>(const std::string& code)> DocumentDate;
  std::optional<std::string> FileName;
  std::optional<std::string> FilePath;
  std::function<std::optional<std::string>(const std::string& name)> DocumentVariable;
  std::function<std::optional<std::string>(const std::string& name)> BookmarkText;
  // Empty means complete.
  std::function<bool()> IsIndexComplete;
  std::function<std::optional<std::int32_t>(const std::string& name)> BookmarkBlock;
  // The list label of a block ("2.1.").
  std::function<std::optional<std::string>(std::int32_t block)> ParagraphNumber;
  // A block's number levels: entries joined by U+0001, each a key, U+0002 and the level's text; the first entry
  // names the list.
  std::function<std::optional<std::string>(std::int32_t block)> ParagraphNumberLevels;
  // The mark of the footnote or endnote at a bookmark.
  std::function<std::optional<std::string>(const std::string& name)> NoteReferenceText;
  // The nearest block of a style before (after = false) or after the given block.
  std::function<std::optional<WordStyledParagraph>(const std::string& style, std::int32_t block, bool after)>
      StyleParagraph;
  std::function<std::vector<WordFieldIndexEntry>()> IndexEntries;
  std::function<std::vector<WordDocumentHeading>()> Headings;
  const IWordFieldTable* Table = nullptr;  // not owned; set per table cell
  bool UsedIncompleteIndex = false;        // written by the engine
  bool IsRightToLeft = false;
  std::optional<WordDateTime> Now;  // none: the local clock
  std::optional<std::int64_t> FileSize;
  std::optional<std::int32_t> CurrentBlock;

  // True when the index is complete (or nobody says otherwise); else marks UsedIncompleteIndex and answers false,
  // so the caller shows nothing yet and the reader renders the block again once the index is complete.
  bool ReadsCompleteIndex();
};

}  // namespace orv::viewer

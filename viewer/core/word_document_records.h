#pragma once
// The value records a windowed document returns: rendered blocks and notes, note references, headings, sections
// and pictures. Members are in their wire order; equality compares every member (lists and bytes by value);
// ToString is for diagnostics only.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace orv::viewer {

// Stored as one byte; a byte outside the listed values is kept as it is.
enum class WordDocumentBlockKind : std::uint8_t {
  Paragraph = 0,
  Table = 1,
  ContentControl = 2,
  Other = 3,
  TableRow = 4
};

enum class WordDocumentNoteKind : std::uint8_t { Footnote = 0, Endnote = 1 };

// The member's name, or the stored number for a byte outside the enumeration.
std::string ToString(WordDocumentBlockKind kind);
std::string ToString(WordDocumentNoteKind kind);

struct WordDocumentNoteHtml {
  WordDocumentNoteKind Kind = WordDocumentNoteKind::Footnote;
  std::int32_t Number = 0;  // below 1: the note has no number
  std::string Label;        // the reference mark as rendered
  std::string Html;         // the note's body; empty for a note listed but not rendered
  bool operator==(const WordDocumentNoteHtml&) const = default;
  std::string ToString() const;
};

struct WordDocumentBlockHtml {
  std::int32_t BlockIndex = 0;
  WordDocumentBlockKind Kind = WordDocumentBlockKind::Paragraph;
  std::string Html;                         // one element
  std::vector<WordDocumentNoteHtml> Notes;  // the notes referenced from the block, in reference order
  bool IsProvisional = false;               // a field looked into an incomplete index; may change once it is complete
  bool operator==(const WordDocumentBlockHtml&) const = default;
  std::string ToString() const;
};

struct WordDocumentNoteReference {
  WordDocumentNoteKind Kind = WordDocumentNoteKind::Footnote;
  std::int32_t Number = 0;
  std::int32_t BlockIndex = 0;  // the block that holds the reference
  bool operator==(const WordDocumentNoteReference&) const = default;
  std::string ToString() const;
};

struct WordDocumentHeading {
  std::int32_t BlockIndex = 0;
  std::int32_t Level = 1;  // outline level, 1 = top
  std::string Text;
  bool operator==(const WordDocumentHeading&) const = default;
  std::string ToString() const;
};

// One section of the page setup, ordered by FirstBlockIndex. The defaults are the default section: 6.5 inches
// of text width and no known column.
struct WordDocumentSection {
  std::int32_t FirstBlockIndex = 0;
  std::int32_t TextWidthTwips = 9360;
  std::int32_t ColumnLeftTwips = -1;  // -1 when none is known
  bool operator==(const WordDocumentSection&) const = default;
  std::string ToString() const;
};

// A block that goes on with an XML element a block before it started (a long paragraph or table cut into
// blocks): where the element starts and where its head (the start tag and the properties before its first run
// or row) ends. The block is read as that head, its own bytes and, unless it ends the element, its end tag.
struct WordBlockHead {
  std::int64_t Start = 0;
  std::int64_t End = 0;
  // A block that goes on inside the text of a run (.docx): the run's start tag and properties and its text
  // element's start tag, read after the element's head; -1 for none.
  std::int64_t InnerStart = -1;
  std::int64_t InnerEnd = -1;
  bool HasInner() const { return InnerStart >= 0 && InnerEnd >= InnerStart; }
  bool operator==(const WordBlockHead&) const = default;

  // Among the continuation blocks of an index or a scan (ascending) and their heads: the head of the block, none
  // for any other; whether one of the blocks [first, last] is one.
  static std::optional<WordBlockHead> Of(std::span<const std::int32_t> blocks, std::span<const WordBlockHead> heads,
                                         std::int32_t block);
  static bool AnyIn(std::span<const std::int32_t> blocks, std::int32_t first, std::int32_t last);
  // The heads as an index file keeps them, the starts and the ends in two columns (each non-decreasing, as the
  // file's delta arrays need, although the blocks of one element share its head), and back: none when the columns
  // do not match the blocks (not one value a block, blocks not ascending within [1, block_count), a head outside
  // [0, body_end]).
  struct Columns {
    std::vector<std::int64_t> Starts;
    std::vector<std::int64_t> Ends;
  };
  static Columns Flatten(std::span<const WordBlockHead> heads);
  static std::optional<std::vector<WordBlockHead>> Unflatten(const Columns& columns,
                                                             std::span<const std::int32_t> blocks,
                                                             std::int32_t block_count, std::int64_t body_end);
};

struct WordDocumentPicture {
  std::string ContentType;  // "image/png", "image/jpeg", ...
  std::vector<std::uint8_t> Bytes;
  bool operator==(const WordDocumentPicture&) const = default;
  std::string ToString() const;
};

}  // namespace orv::viewer

#pragma once
// The bounds every document format keeps whatever its input, so that one request's memory and time stay bounded
// and every answer fits a frame: how many blocks and notes an index holds, how long a block may grow before it is
// cut, how many bytes of records one answer carries, how long an index's lists grow, and how much of a name, list
// label or style chain is read.
#include <cstddef>
#include <cstdint>
#include <string>

namespace orv::viewer {

struct WordDocumentLimits {
  // Blocks of one document (as many as the library's line-id lists): the index ends there, like at the end of the
  // body, and what follows is not shown. The formats' per-block tables keep this within a few hundred megabytes.
  static constexpr std::int32_t kMaxBlocks = 16'777'216;
  // A paragraph (or run of markup) this long, in its format's unit (bytes of plain text and web archives, UTF-16
  // units of RTF and .doc text), is cut into blocks after its next space, and after any whole character once it is
  // four times as long, so that no block's HTML grows past a few megabytes.
  static constexpr std::int32_t kBlockCutUnits = 65'536;
  static constexpr std::int32_t kBlockHardCutUnits = 262'144;
  // An element of an XML body (a paragraph, a table) whose XML passes this many bytes is cut into blocks before its
  // next run or row, each block read with the element's start tag and properties; a window of blocks reads at most
  // kMaxWindowXmlBytes of XML (one block at least), so that its parsed trees stay within a few hundred megabytes.
  static constexpr std::int64_t kBlockCutXmlBytes = 1 << 20;
  static constexpr std::int64_t kMaxWindowXmlBytes = 16 << 20;
  // The paragraphs a block shows before its own (.docx: those whose marks are deleted, a drop cap), together at
  // most kBlockCutXmlBytes of XML; of a longer run the first ones are shown on their own.
  static constexpr std::int32_t kMaxJoinedParagraphs = 1024;
  // Notes of one notes part that are indexed; later ones read as missing.
  static constexpr std::int32_t kMaxNotes = 1'048'576;
  // The records of one answer, below the 64 MiB frame limit with room for the envelope around them: a window
  // stops before the block that would pass it (one block at least), lists answer as many entries as fit.
  static constexpr std::size_t kMaxAnswerBytes = 48u << 20;
  // Entries of one list of an index (headings, bookmarks, note references, sections, index entries), and the bytes
  // of their texts together.
  static constexpr std::size_t kMaxListEntries = 1'048'576;
  static constexpr std::size_t kMaxListTextBytes = 32u << 20;
  // A name, id or style reference longer than this is read as absent.
  static constexpr std::size_t kMaxReferenceBytes = 4096;
  // A list label's text (a level text's placeholders are expanded no further).
  static constexpr std::size_t kMaxListLabelBytes = 1024;
  // The texts of the list labels one scan keeps (millions of labels, each another number), with what a format
  // keeps with each; the blocks after have no label until the scan ends and they are read again.
  static constexpr std::size_t kMaxListLabelTextBytes = 64u << 20;

  // The label held to kMaxListLabelBytes (UTF-8 bytes, or UTF-16 units), a character cut at the end dropped.
  static std::string BoundedListLabel(std::string label);
  static std::u16string BoundedListLabel(std::u16string label);
};

// Keeps one list of an index within WordDocumentLimits: what comes after its bounds is not listed.
class WordIndexListBudget {
 public:
  // True when one more entry with that many bytes of text fits; it is then counted.
  bool Admit(std::size_t text_bytes = 0) {
    if (entries_ >= WordDocumentLimits::kMaxListEntries || text_bytes > WordDocumentLimits::kMaxListTextBytes - text_bytes_)
      return false;
    ++entries_;
    text_bytes_ += text_bytes;
    return true;
  }

 private:
  std::size_t entries_ = 0;
  std::size_t text_bytes_ = 0;
};

}  // namespace orv::viewer

#pragma once
// The random-access index of a plain-text or web-archive document ("ORMKPIDX", version 17): sparse anchors at
// which a scanner resumes, the text length of each group of 64 blocks, the element stacks, the headings, the
// document's scoped style sheet and a Torat Emet book's head and notes. Written and read in one piece; a file
// read from disk is checked wholly before it is used. Immutable once built (the stack table aside, which is made
// on first use under the owning document's lock).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "viewer/core/binary_reader.h"
#include "viewer/core/binary_writer.h"
#include "viewer/core/word_document_records.h"
#include "viewer/text/markup_span_anchor.h"
#include "viewer/text/markup_stack_table.h"
#include "viewer/text/torat_emet_head.h"

namespace orv::viewer {

class MarkupRandomAccessIndex {
 public:
  static constexpr std::int32_t kVersion = 18;
  static constexpr const char* kMagic = "ORMKPIDX";

  // (section name, bytes written since the previous section)
  using Sections = std::vector<std::pair<std::string, std::int64_t>>;

  bool IsWebArchive = false;
  std::int64_t SourceLength = 0;
  std::int64_t SourceTime = 0;  // UTC ticks of the source's last write
  std::int32_t CodePage = 0;
  std::string EncodingDescription;
  std::uint8_t TransferEncoding = 0;  // web archives: 0 identity, 1 quoted-printable, 2 base64
  std::int64_t TextEnd = 0;           // where the scan ended (the file length for complete plain text)
  std::int64_t SourceEnd = 0;
  bool IsRightToLeft = false;
  std::int64_t TextStart = 0;      // plain text: the byte-order mark's length
  std::int64_t FirstPieceEnd = 0;  // plain text: the bytes read for detection, the end of the first piece
  std::int32_t BlockCount = 0;
  std::string Stylesheet;
  std::vector<MarkupSpanAnchor> Anchors;
  std::vector<std::int32_t> TextLengthGroups;  // per 64 blocks
  std::vector<std::string> StackStrings;       // entry 0 is ""
  std::vector<WordDocumentHeading> Headings;   // in block order
  std::optional<ToratEmetHead> ToratEmet;
  // Made on demand of the blocks known so far (not stored): the last block's end is not known yet.
  bool IsPartial = false;

  // The last anchor whose first block is at or before the block (0 when none is).
  std::int32_t AnchorIndexOf(std::int32_t block) const;
  // The average text length of a block of the block's group; 0 outside the blocks.
  std::int32_t EstimatedTextLength(std::int32_t block) const;
  bool MatchesSource(std::int64_t length, std::int64_t time) const {
    return length == SourceLength && time == SourceTime;
  }
  // False when no regular file is at the path or it cannot be looked at.
  bool MatchesSource(const std::string& path) const;
  // StackStrings as a table of ids (built on first use).
  const std::shared_ptr<MarkupStackTable>& StackTable() const;

  void Write(BinaryWriter& writer, Sections* sections = nullptr) const;
  // Reads and checks a whole file: InvalidDataError, EndOfDataError or OverflowError whose message begins
  // "Text / web archive index: " ("Not a text / web archive index." for another kind of file).
  static MarkupRandomAccessIndex Read(BinaryReader& reader);

  // Writes the index through the index cache (atomically, with its source sidecar); false when the cache cannot
  // take it. Never throws for the file system.
  bool Save(const std::string& index_path, const std::string& source_path) const;
  // The cached index of the source, when it exists, reads back whole, is of the expected kind and still matches
  // the source's length and last-write time; marked as used then. None on every read failure.
  static std::optional<MarkupRandomAccessIndex> TryLoad(const std::string& index_path, const std::string& source_path,
                                                        bool is_web_archive);

  // Stored members compared (IsPartial and the stack table aside).
  bool operator==(const MarkupRandomAccessIndex& other) const;

 private:
  mutable std::shared_ptr<MarkupStackTable> stack_table_;
};

}  // namespace orv::viewer

#pragma once
// The random-access index of a .doc's main text: its block count, an anchor every 131,072 CPs or so (with the
// list-counter state a rescan needs there, and the sequence counters of the fields before it), the text lengths
// of the blocks in groups of 64, the headings, the block of every note reference and the first block of every
// section. Built by one scan of the text, or read from the "ORDOCIDX" index file of the cache. Immutable after
// construction but for the list states it rebuilds on demand, which are used under the document's lock.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "viewer/core/binary_reader.h"
#include "viewer/core/binary_writer.h"
#include "viewer/core/word_document_index_progress.h"
#include "viewer/core/word_document_limits.h"
#include "viewer/core/word_document_records.h"
#include "viewer/core/word_index_span_anchor.h"
#include "viewer/core/word_list_counter_state.h"
#include "viewer/doc/doc_binary_list_definitions.h"
#include "viewer/doc/doc_binary_paragraph_html_renderer.h"
#include "viewer/doc/doc_binary_piece_table.h"
#include "viewer/doc/doc_binary_style_sheet.h"

namespace orv::viewer {

class DocBinaryBlockIndex {
 public:
  static constexpr std::string_view kMagic = "ORDOCIDX";
  static constexpr std::int32_t kVersion = 11;
  static constexpr std::int32_t kAnchorSpacing = 131072;
  static constexpr std::size_t kScanChunk = 65536;
  static constexpr std::int32_t kStateCheckpointSpacing = 8;

  struct Members {
    std::int64_t SourceLength = 0;
    std::int64_t SourceTime = 0;  // UTC ticks
    std::int32_t TextLength = 0;  // ccpText
    std::int32_t BlockCount = 0;
    std::vector<WordIndexSpanAnchor> Anchors;
    std::vector<std::int32_t> TextLengthGroups;
    std::vector<WordDocumentHeading> Headings;
    std::vector<std::int32_t> NoteReferenceBlocks;
    std::vector<std::int32_t> SectionFirstBlocks;
    // The serialized sequence counters (SEQ and the like) before each anchor, so that a window counts only the
    // fields of its own span; empty when they are not kept (a window then counts from the start).
    std::vector<std::string> FieldCounters;
    bool operator==(const Members&) const = default;
  };

  explicit DocBinaryBlockIndex(Members members);

  // One scan of [0, text_length): progress after every chunk of 65,536 characters; a stopped token throws
  // base::OperationCancelled. The index ends after max_blocks blocks, its text where the next would start.
  static std::unique_ptr<DocBinaryBlockIndex> Build(const DocBinaryPieceTable& pieces,
                                                    DocBinaryParagraphHtmlRenderer& renderer,
                                                    DocBinaryStyleSheet& style_sheet,
                                                    std::shared_ptr<const DocBinaryListDefinitions> lists,
                                                    std::span<const std::int32_t> note_reference_cps,
                                                    std::span<const std::int32_t> section_start_cps,
                                                    std::int32_t text_length, std::int64_t source_length,
                                                    std::int64_t source_time,
                                                    const WordDocumentIndexProgressReceiver& progress,
                                                    std::stop_token cancel,
                                                    std::int32_t max_blocks = WordDocumentLimits::kMaxBlocks);

  // The average length of the block's group of 64; 0 for a block at or beyond the count.
  std::int32_t EstimatedTextLength(std::int32_t block) const;
  // The last block whose start is at most cp; 0 before every start.
  static std::int32_t BlockAt(std::span<const std::int32_t> starts, std::int32_t cp);
  bool MatchesSource(std::int64_t length, std::int64_t time) const;
  // False when the file is missing or cannot be looked at.
  bool MatchesSource(const std::string& source_path) const;

  void Write(BinaryWriter& writer) const;
  // "Not a .doc index.", ".doc index: …" and the encodings' errors (InvalidDataError, EndOfDataError).
  static std::unique_ptr<DocBinaryBlockIndex> Read(BinaryReader& reader);
  // Through the index cache: atomically, with the source recorded beside it; false when it could not be written.
  bool Save(const std::string& index_path) const;
  // The index of the file when it exists, reads and matches the source; none otherwise.
  static std::unique_ptr<DocBinaryBlockIndex> TryLoad(const std::string& index_path, const std::string& source_path);

  const Members& Data() const { return m_; }
  std::int32_t BlockCount() const { return m_.BlockCount; }
  std::int32_t TextLength() const { return m_.TextLength; }
  const std::vector<WordIndexSpanAnchor>& Anchors() const { return m_.Anchors; }
  const std::vector<WordDocumentHeading>& Headings() const { return m_.Headings; }
  const std::vector<std::int32_t>& NoteReferenceBlocks() const { return m_.NoteReferenceBlocks; }
  const std::vector<std::int32_t>& SectionFirstBlocks() const { return m_.SectionFirstBlocks; }
  const std::vector<std::string>& FieldCounters() const { return m_.FieldCounters; }
  // The full list-counter state at an anchor (under the document's lock).
  std::vector<std::uint8_t> ListStateAt(std::int32_t anchor) const;

 private:
  Members m_;
  mutable WordListCounterState::DeltaChain states_;
};

}  // namespace orv::viewer

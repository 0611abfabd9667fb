#pragma once
// The streaming RTF reader: one byte range of a file becomes events for an RtfSink. It holds a 64 KiB buffer and
// its stack of group states, can stop between two tokens and continue, and saves the state that matters at a
// block start as a byte image (the snapshot) from which parsing restarts in the middle of a file.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "viewer/rtf/rtf_document_tables.h"
#include "viewer/rtf/rtf_group_state.h"
#include "viewer/rtf/rtf_header_reader.h"
#include "viewer/rtf/rtf_shape_placement.h"
#include "viewer/rtf/rtf_sink.h"

namespace orv::viewer {

class ISeekableReadStream;

class RtfParser {
 public:
  static constexpr std::int32_t kBufferSize = 65536;
  static constexpr std::int32_t kMaxInterpretedDepth = 200;
  static constexpr std::size_t kMaxCells = 64;
  // A run of text this long is handed to the sink in pieces, each ending after a space; one this many text bytes
  // long is handed on at its next whole character, spaces or not.
  static constexpr std::int32_t kLongRunBytes = 65536;
  static constexpr std::int32_t kHardRunBytes = 262144;

  // `tables` are read always and filled only when `collect_tables` (a pass from the file's start).
  RtfParser(RtfSink& sink, RtfDocumentTables& tables, bool collect_tables);
  RtfParser(const RtfParser&) = delete;
  RtfParser& operator=(const RtfParser&) = delete;

  // Parses [start, end) of the stream until it ends, the document group closes or a stop is requested. The group
  // stack is kept: a fresh parser starts with none, a restored one with its snapshot's.
  void Run(ISeekableReadStream& stream, std::int64_t start, std::int64_t end);
  // Goes on after a stop; does nothing unless paused.
  void Continue();
  // Honoured before the next token (sinks call it while handling an event).
  void RequestStop() { stop_requested_ = true; }
  // A stop where a block may be cut: honoured before the next token that follows a whole piece of text (not between
  // a \u character and the fallback characters it skips, nor after a \*), so that a parse restarted there from a
  // snapshot reads on exactly as this one does. CancelCut drops it; StoppedAtCut tells the pause it caused.
  void RequestCut() { cut_requested_ = true; }
  void CancelCut() { cut_requested_ = false; }
  bool StoppedAtCut() const { return stopped_at_cut_; }
  // Asked before each refill of the buffer: true requests a stop, so a long run of the parser can be given up at
  // a point from which Continue goes on (the index builder passes base::RequestCancellation::Poll).
  using PauseCheck = bool (*)();
  void SetPauseCheck(PauseCheck check) { pause_check_ = check; }

  // 69 × Depth + 99 + 6 × cells.
  std::int32_t SnapshotSize() const;
  // Throws ArgumentOutOfRangeError when the span is shorter than SnapshotSize.
  void WriteSnapshot(std::span<std::uint8_t> destination) const;
  std::vector<std::uint8_t> Snapshot() const;
  // Throws ArgumentOutOfRangeError when the snapshot's counts do not fit its span; nothing is allocated before.
  void RestoreSnapshot(std::span<const std::uint8_t> snapshot);

  std::int64_t Position() const { return buffer_start_ + pos_; }
  std::int32_t Depth() const { return depth_; }
  const RtfGroupState& Groups(std::int32_t depth) const { return groups_[static_cast<std::size_t>(depth)]; }
  std::int32_t FootnoteDepth() const { return footnote_depth_; }
  std::int32_t ListTextDepth() const { return list_text_depth_; }
  std::int32_t ShapeTextDepth() const { return shape_text_depth_; }
  std::int32_t LastTextLength() const { return last_text_length_; }
  bool IsPaused() const { return paused_; }
  const std::vector<std::int32_t>& CellBoundaries() const { return row_.boundaries; }
  const std::vector<std::int16_t>& CellShading() const { return row_.shading; }
  std::int32_t RowLeft() const { return row_.left; }
  bool RowRightToLeft() const { return row_.right_to_left; }
  std::uint8_t RowAlignment() const { return row_.alignment; }
  // Per cell, in \cellx order: its top, left, bottom and right borders (\clbrdrt ... with their border words).
  const std::vector<std::array<RtfGroupState::Border, 4>>& CellBorders() const { return row_.borders; }
  std::int32_t RowGapHalf() const { return row_.gap_half; }

 private:
  struct RowDefinition {
    std::vector<std::int32_t> boundaries;
    std::vector<std::int16_t> shading;
    std::int16_t pending_shading = 0;
    bool right_to_left = false;
    std::int32_t left = 0;
    std::uint8_t alignment = 0;
    std::vector<std::array<RtfGroupState::Border, 4>> borders;
    std::array<RtfGroupState::Border, 4> pending_borders{};
    std::int32_t gap_half = 0;
  };

  void Parse();
  bool Fill();
  int ReadByte();
  int PeekByte();
  void SkipBytes(std::int64_t n);
  void ReadControl();
  void ReadHexRun(int first);
  void ControlSymbol(int c);
  void AddTextBytes(const std::uint8_t* bytes, std::size_t length);
  void AddCharacter(char16_t c);
  // Where pending text plus `length` more bytes reaches kHardRunBytes at a whole character of the current page:
  // the bytes to take before the text is handed on, or npos when these bytes do not reach it.
  std::size_t HardRunCut(const std::uint8_t* bytes, std::size_t length) const;
  void FlushText();
  void Push();
  bool Pop();
  void SkipGroup();
  void Dispatch(RtfWord word, std::string_view name, bool has_parameter, std::int32_t parameter);
  void RowWord(RtfWord word, std::int32_t parameter);
  RtfGroupState& Current() { return groups_[static_cast<std::size_t>(depth_)]; }
  void EmbeddedAndSkip(std::int32_t kind);
  void PopAfterBody();

  // Pictures and shapes.
  void PictureWord();
  struct PictureBody {
    bool ended = false;
    RtfPicture picture;
  };
  PictureBody ReadPictureBody(bool keep_bytes);
  void OpenShape(RtfWord word);
  void ShapeWord(RtfWord word, std::int32_t parameter);
  void CloseShapeGroup();
  void EmitShapeString(RtfShapePlacement& shape, const std::u16string& text);
  RtfShapePlacement* InnermostShape() { return shapes_.empty() ? nullptr : shapes_.back(); }

  RtfSink& sink_;
  RtfDocumentTables& tables_;
  bool collect_tables_;
  RtfHeaderReader header_;

  ISeekableReadStream* stream_ = nullptr;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::int64_t buffer_start_ = 0;
  std::int32_t pos_ = 0;
  std::int32_t count_ = 0;
  std::int64_t end_ = 0;

  std::vector<RtfGroupState> groups_;
  std::int32_t depth_ = -1;

  std::int32_t footnote_depth_ = -1;
  bool is_endnote_ = false;
  std::int32_t list_text_depth_ = -1;
  std::int32_t unicode_pair_depth_ = -1;
  std::int32_t nested_table_properties_depth_ = -1;
  std::int32_t field_text_depth_ = -1;
  std::u16string field_text_;
  std::int32_t form_field_depth_ = -1;
  std::int32_t form_type_ = 0;
  std::int32_t form_result_ = 25;
  std::int32_t form_default_result_ = 0;
  std::vector<std::string> form_entries_;
  std::optional<std::string> form_default_text_;
  std::int32_t form_text_depth_ = -1;
  std::u16string form_text_;
  bool form_is_list_entry_ = false;
  std::int32_t property_text_depth_ = -1;
  std::u16string property_text_;
  std::optional<std::string> property_name_;
  std::int32_t shape_text_depth_ = -1;

  std::vector<std::uint8_t> pending_;
  std::size_t pending_count_ = 0;
  std::int64_t pending_start_ = 0;  // the file offset of the first byte of the pending text
  bool pending_kept_ = true;  // false while bytes are only counted for a sink that wants no text
  std::uint16_t pending_code_page_ = 0;
  std::uint8_t pending_partial_ = 0;  // bytes the pending text's last character still lacks (double-byte, UTF-8)
  std::u16string decoded_;
  char name_[33] = {};
  std::int32_t pending_skip_ = 0;
  bool ignorable_ = false;

  std::unique_ptr<RtfShapePlacement> top_shape_;
  std::vector<RtfShapePlacement*> shapes_;

  RowDefinition row_;
  std::optional<RowDefinition> saved_row_;

  bool stop_requested_ = false;
  bool cut_requested_ = false;
  bool stopped_at_cut_ = false;
  PauseCheck pause_check_ = nullptr;
  bool paused_ = false;
  std::int32_t last_text_length_ = 0;
};

}  // namespace orv::viewer

#pragma once
// The receiver of RTF parser events. Text is valid only during the call; group states are references into the
// parser's stack that change when groups open and close, so a sink copies what it keeps.
#include <cstdint>
#include <string>
#include <string_view>

#include "viewer/rtf/rtf_group_state.h"
#include "viewer/rtf/rtf_word.h"

namespace orv::viewer {

class RtfFieldTracker;
class RtfShapePlacement;
struct RtfPicture;

class RtfSink {
 public:
  virtual ~RtfSink() = default;

  // Deliver characters (else only TextLength counts).
  virtual bool WantsText() const { return true; }
  // Read \pict groups and shape pictures instead of skipping them.
  virtual bool ReadsPictures() const { return false; }
  // Keep picture bytes when reading pictures.
  virtual bool WantsPictureData() const { return false; }
  // The sink's field tracker: form fields, \fldlock and \fldpriv reach it. None when the sink tracks no fields.
  virtual RtfFieldTracker* FieldTracker() { return nullptr; }

  virtual void Text(std::u16string_view text, const RtfGroupState& group) = 0;
  virtual void ParagraphEnd(const RtfGroupState& group, bool is_section) = 0;
  virtual void CellEnd(const RtfGroupState& group, bool nested) = 0;
  virtual void RowEnd(const RtfGroupState& group, bool nested) = 0;
  // word: Page, Line or Column.
  virtual void Break(RtfWord word, const RtfGroupState& group) = 0;
  virtual void FootnoteEnd(bool is_endnote) = 0;
  virtual void FootnoteMark(const RtfGroupState& group) = 0;
  virtual void ListTextEnd() {}
  virtual void Picture(const RtfPicture& /*picture*/, const RtfGroupState& /*group*/) {}
  // The outermost open shape closed; group is the state of the group that held it.
  virtual void ShapeEnd(RtfShapePlacement& shape, const RtfGroupState& group) = 0;
  virtual void TextBoxEnd() {}
  // Every group close, after all other close handling; depth is the depth after the close.
  virtual void GroupClosed(std::int32_t depth) = 0;
  virtual void PageSetup(RtfWord /*word*/, std::int32_t /*value*/) {}
  // UTF-8, untrimmed.
  virtual void FieldInstruction(const std::string& instruction) = 0;
  virtual void FieldResultStart() = 0;

  // The document group opened; offset of the byte after its brace.
  virtual void TakeStart(std::int64_t /*offset*/) {}
  virtual void FootnoteStart() {}
  virtual void ListTextStart() {}
  virtual void FieldStart(std::int32_t /*depth*/) {}
  // Trimmed names, UTF-8.
  virtual void BookmarkStart(const std::string& /*name*/) {}
  virtual void BookmarkEnd(const std::string& /*name*/) {}
  virtual void TextBoxStart(RtfShapePlacement& /*shape*/) {}
  // kind: 0 a picture, shape or other object that is not read, 1 \object, 2 math.
  virtual void Embedded(std::int32_t /*kind*/, const RtfGroupState& /*group*/) {}
  virtual void ShapeStart() {}
  // word: Paragraph, Section, Cell, Row, NestedCell or NestedRow inside shape text.
  virtual void ShapeTextBreak(RtfWord /*word*/, const RtfGroupState& /*group*/) {}
  // Text not delivered because WantsText is false: bytes of a run, 1 for a character, a WordArt string's length.
  virtual void TextLength(std::int32_t /*count*/, const RtfGroupState& /*group*/) {}
};

}  // namespace orv::viewer

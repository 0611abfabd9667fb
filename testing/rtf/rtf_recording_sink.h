#pragma once
// An RtfSink that prints every event as one line of text ("Text a", "ParagraphEnd", "GroupClosed 0"), with
// characters outside printable ASCII as \uXXXX, so that tests compare event streams as strings.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "viewer/rtf/rtf_field_tracker.h"
#include "viewer/rtf/rtf_sink.h"

namespace orv::testing {

class RtfRecordingSink : public viewer::RtfSink {
 public:
  RtfRecordingSink() = default;

  bool wants_text = true;
  bool reads_pictures = false;
  bool wants_picture_data = false;
  // When set, every event line also names the group's font, size and code page.
  bool show_format = false;
  std::vector<std::string> events;
  // Called after each event is recorded (a test may stop the parser from it).
  std::function<void()> after_event;
  std::unique_ptr<viewer::RtfFieldTracker> tracker;

  std::string Joined() const;

  bool WantsText() const override { return wants_text; }
  bool ReadsPictures() const override { return reads_pictures; }
  bool WantsPictureData() const override { return wants_picture_data; }
  viewer::RtfFieldTracker* FieldTracker() override { return tracker.get(); }

  void Text(std::u16string_view text, const viewer::RtfGroupState& group) override;
  void ParagraphEnd(const viewer::RtfGroupState& group, bool is_section) override;
  void CellEnd(const viewer::RtfGroupState& group, bool nested) override;
  void RowEnd(const viewer::RtfGroupState& group, bool nested) override;
  void Break(viewer::RtfWord word, const viewer::RtfGroupState& group) override;
  void FootnoteEnd(bool is_endnote) override;
  void FootnoteMark(const viewer::RtfGroupState& group) override;
  void ListTextEnd() override;
  void Picture(const viewer::RtfPicture& picture, const viewer::RtfGroupState& group) override;
  void ShapeEnd(viewer::RtfShapePlacement& shape, const viewer::RtfGroupState& group) override;
  void TextBoxEnd() override;
  void GroupClosed(std::int32_t depth) override;
  void PageSetup(viewer::RtfWord word, std::int32_t value) override;
  void FieldInstruction(const std::string& instruction) override;
  void FieldResultStart() override;
  void TakeStart(std::int64_t offset) override;
  void FootnoteStart() override;
  void ListTextStart() override;
  void FieldStart(std::int32_t depth) override;
  void BookmarkStart(const std::string& name) override;
  void BookmarkEnd(const std::string& name) override;
  void TextBoxStart(viewer::RtfShapePlacement& shape) override;
  void Embedded(std::int32_t kind, const viewer::RtfGroupState& group) override;
  void ShapeStart() override;
  void ShapeTextBreak(viewer::RtfWord word, const viewer::RtfGroupState& group) override;
  void TextLength(std::int32_t count, const viewer::RtfGroupState& group) override;

 private:
  void Add(std::string line, const viewer::RtfGroupState* group = nullptr);
};

// Printable ASCII as it is, everything else as \uXXXX.
std::string RtfEscapeForEvents(std::u16string_view text);

}  // namespace orv::testing

/*
 * Turns each parser callback into one line of text in events, so a test can compare a whole parse
 * with expected lines. The callbacks format their arguments and hand the line to Add, which
 * appends it and then runs the after_event hook. Callbacks that receive a group state pass it
 * along, so that show_format can add the font, size and code page in force.
 */
#include "testing/rtf/rtf_recording_sink.h"

#include <cstdio>

#include "base/utf.h"
#include "viewer/rtf/rtf_shape_placement.h"

namespace orv::testing {

using viewer::RtfGroupState;
using viewer::RtfWord;

std::string RtfEscapeForEvents(std::u16string_view text) {
  std::string out;
  for (const char16_t c : text) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out.push_back(static_cast<char>(c));
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(c));
      out += buf;
    }
  }
  return out;
}

namespace {
std::string WordName(RtfWord w) {
  switch (w) {
    case RtfWord::Page: return "page";
    case RtfWord::Line: return "line";
    case RtfWord::Column: return "column";
    case RtfWord::Paragraph: return "par";
    case RtfWord::Section: return "sect";
    case RtfWord::Cell: return "cell";
    case RtfWord::Row: return "row";
    case RtfWord::NestedCell: return "nestcell";
    case RtfWord::NestedRow: return "nestrow";
    // Other words appear as their enum number, so renumbering RtfWord changes the recorded lines.
    default: return std::to_string(static_cast<int>(w));
  }
}
}  // namespace

// Every event ends in a line feed, the last one too; with no events the result is empty.
std::string RtfRecordingSink::Joined() const {
  std::string out;
  for (const auto& e : events) {
    out += e;
    out.push_back('\n');
  }
  return out;
}

// A null group means the event has no format to show, and the suffix is left off even with
// show_format. Font 0, size 24 and code page 1252 give " [f0 fs24 cp1252]".
void RtfRecordingSink::Add(std::string line, const RtfGroupState* group) {
  if (show_format && group != nullptr) {
    line += " [f" + std::to_string(group->Font()) + " fs" + std::to_string(group->FontSize()) + " cp" +
            std::to_string(group->CodePage()) + "]";
  }
  events.push_back(std::move(line));
  // Runs after the push, so the hook finds the new line already in events.
  if (after_event) after_event();
}

void RtfRecordingSink::Text(std::u16string_view text, const RtfGroupState& g) {
  Add("Text " + RtfEscapeForEvents(text), &g);
}
void RtfRecordingSink::ParagraphEnd(const RtfGroupState& g, bool is_section) {
  Add(is_section ? "ParagraphEnd section" : "ParagraphEnd", &g);
}
void RtfRecordingSink::CellEnd(const RtfGroupState& g, bool nested) { Add(nested ? "CellEnd nested" : "CellEnd", &g); }
void RtfRecordingSink::RowEnd(const RtfGroupState& g, bool nested) { Add(nested ? "RowEnd nested" : "RowEnd", &g); }
void RtfRecordingSink::Break(RtfWord word, const RtfGroupState& g) { Add("Break " + WordName(word), &g); }
void RtfRecordingSink::FootnoteEnd(bool is_endnote) { Add(is_endnote ? "FootnoteEnd endnote" : "FootnoteEnd"); }
void RtfRecordingSink::FootnoteMark(const RtfGroupState& g) { Add("FootnoteMark", &g); }
void RtfRecordingSink::ListTextEnd() { Add("ListTextEnd"); }
void RtfRecordingSink::Picture(const viewer::RtfPicture& p, const RtfGroupState& g) {
  std::string line = "Picture " + std::to_string(p.WidthTwips) + "x" + std::to_string(p.HeightTwips) + " '" +
                     p.Extension + "'";
  // The byte count appears only when the picture carries data, so a picture without any differs
  // from one with "0 bytes".
  if (p.Data) line += " " + std::to_string(p.Data->size()) + " bytes";
  Add(line, &g);
}
void RtfRecordingSink::ShapeEnd(viewer::RtfShapePlacement& shape, const RtfGroupState& g) {
  Add("ShapeEnd type " + std::to_string(shape.ShapeType) + " children " + std::to_string(shape.Children.size()), &g);
}
void RtfRecordingSink::TextBoxEnd() { Add("TextBoxEnd"); }
void RtfRecordingSink::GroupClosed(std::int32_t depth) { Add("GroupClosed " + std::to_string(depth)); }
// The word is written as its number, without the names that WordName gives to breaks.
void RtfRecordingSink::PageSetup(RtfWord word, std::int32_t value) {
  Add("PageSetup " + std::to_string(static_cast<int>(word)) + " " + std::to_string(value));
}
void RtfRecordingSink::FieldInstruction(const std::string& instruction) {
  Add("FieldInstruction " + RtfEscapeForEvents(base::Utf8ToUtf16(instruction)));
}
void RtfRecordingSink::FieldResultStart() { Add("FieldResultStart"); }
void RtfRecordingSink::TakeStart(std::int64_t offset) { Add("TakeStart " + std::to_string(offset)); }
void RtfRecordingSink::FootnoteStart() { Add("FootnoteStart"); }
void RtfRecordingSink::ListTextStart() { Add("ListTextStart"); }
void RtfRecordingSink::FieldStart(std::int32_t depth) {
  // The tracker begins the field before the event is added, so an after_event hook sees it already
  // begun.
  if (tracker) tracker->Begin(depth);
  Add("FieldStart " + std::to_string(depth));
}
void RtfRecordingSink::BookmarkStart(const std::string& name) { Add("BookmarkStart " + name); }
void RtfRecordingSink::BookmarkEnd(const std::string& name) { Add("BookmarkEnd " + name); }
void RtfRecordingSink::TextBoxStart(viewer::RtfShapePlacement&) { Add("TextBoxStart"); }
void RtfRecordingSink::Embedded(std::int32_t kind, const RtfGroupState& g) {
  Add("Embedded " + std::to_string(kind), &g);
}
void RtfRecordingSink::ShapeStart() { Add("ShapeStart"); }
void RtfRecordingSink::ShapeTextBreak(RtfWord word, const RtfGroupState& g) {
  Add("ShapeTextBreak " + WordName(word), &g);
}
void RtfRecordingSink::TextLength(std::int32_t count, const RtfGroupState& g) {
  Add("TextLength " + std::to_string(count), &g);
}

}  // namespace orv::testing

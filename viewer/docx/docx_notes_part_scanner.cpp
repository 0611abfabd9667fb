/*
 * Walks the part byte by byte as a small state machine that tracks just enough XML to find the
 * children of the root. Feed sorts each byte by state, Append gathers the current tag, OnTagEnd
 * follows the depth and reads a note's attributes, and CloseNote records the range. All progress
 * is kept in members, so a chunk may end in the middle of a tag, a quoted value or a comment.
 */
#include "viewer/docx/docx_notes_part_scanner.h"

#include <limits>
#include <optional>

#include "base/errors.h"
#include "base/utf.h"
#include "viewer/core/word_document_limits.h"
#include "viewer/docx/docx_body_block_scanner.h"

namespace orv::viewer {
namespace {

// Stands for a note without a numeric w:id. Neither 0 nor -1 would do, as separator notes carry
// such ids.
constexpr std::int32_t kNoId = std::numeric_limits<std::int32_t>::min();

}  // namespace

// At depth 0 the whole tag is kept, up to a limit that throws. At depth 1 bytes past kMaxTagBytes
// are dropped silently, and deeper tags are not gathered at all, since only their nesting counts.
void DocxNotesPartScanner::Append(std::uint8_t b) {
  if (depth_ == 0 && tag_.size() >= DocxBodyBlockScanner::kMaxRootTagBytes) {
    throw base::InvalidDataError("Word document: the root start tag of a notes part is longer than 1 MB.");
  }
  if (depth_ == 0 || (depth_ == 1 && tag_.size() < kMaxTagBytes)) tag_ += static_cast<char>(b);
}

void DocxNotesPartScanner::Feed(std::span<const std::uint8_t> bytes) {
  for (const std::uint8_t b : bytes) {
    switch (state_) {
      case State::CharData:
        if (b == '<') {
          state_ = State::Tag;
          tag_start_ = position_;
          end_tag_ = false;
          at_tag_start_ = true;
          tag_.assign(1, '<');
        }
        break;
      case State::Tag:
        // The byte after '<' decides what follows. The breaks leave only the switch, so previous_
        // is still set to this byte below, which the check for a DOCTYPE relies on.
        if (at_tag_start_) {
          at_tag_start_ = false;
          if (b == '?') {
            state_ = State::ProcessingInstruction;
            counter_ = 0;
            break;
          }
          if (b == '!') {
            state_ = State::Bang;
            counter_ = 0;
            break;
          }
          if (b == '/') end_tag_ = true;
        }
        Append(b);
        // Inside quotes a '>' does not end the tag, as in a='>'.
        if (b == '"' || b == '\'') {
          quote_ = b;
          state_ = State::QuotedValue;
        } else if (b == '>') {
          // OnTagEnd runs before previous_ and position_ move on: previous_ is then the byte
          // before '>', and position_ is that of '>' itself.
          state_ = State::CharData;
          OnTagEnd();
        }
        break;
      case State::QuotedValue:
        Append(b);
        if (b == quote_) state_ = State::Tag;
        break;
      case State::Bang:
        // A 'D' straight after "<!" starts a DOCTYPE. Otherwise counter_ holds the dashes in a
        // row, at most 2, and '>' ends the construct after two or none, but not after one.
        if (b == 'D' && counter_ == 0 && previous_ == '!') {
          state_ = State::DocType;
          doctype_ = DocxDocumentTypeDeclarationSkipper();
        } else if (b == '-') {
          if (counter_ < 2) ++counter_;
        } else if (b == '>' && (counter_ == 2 || counter_ == 0)) {
          state_ = State::CharData;
        } else {
          counter_ = 0;
        }
        break;
      case State::ProcessingInstruction:
        // Here counter_ is 1 only right after a '?', so just "?>" ends the instruction.
        if (b == '?') {
          counter_ = 1;
        } else if (b == '>' && counter_ == 1) {
          state_ = State::CharData;
        } else {
          counter_ = 0;
        }
        break;
      case State::DocType:
        if (doctype_.Feed(b)) state_ = State::CharData;
        break;
    }
    previous_ = b;
    ++position_;
  }
}

void DocxNotesPartScanner::OnTagEnd() {
  // The depth drops first, so 1 means that a child of the root has closed. With a w:p in a note it
  // runs 1, 2, 3, 2, 1.
  if (end_tag_) {
    --depth_;
    if (depth_ == 1 && note_start_ >= 0) CloseNote(position_ + 1);
    return;
  }
  const bool self_closing = previous_ == '/';
  if (depth_ == 0) {
    root_open_tag_ = base::RepairUtf8(tag_);
    prefixes_ = DocxNamespacePrefixes(root_open_tag_);
  } else if (depth_ == 1) {
    const std::string text = base::RepairUtf8(tag_);
    // The attributes after the element's name.
    std::size_t name_end = 1;
    while (name_end < text.size() && text[name_end] != ' ' && text[name_end] != '\t' && text[name_end] != '\n' &&
           text[name_end] != '\r' && text[name_end] != '/' && text[name_end] != '>') {
      ++name_end;
    }
    std::string_view attributes(text);
    attributes = attributes.substr(name_end, attributes.size() - name_end - 1);
    // A part that binds the main namespace to another prefix is read under the conventional one.
    std::string renamed;
    if (!prefixes_.IsConventional()) attributes = renamed = prefixes_.RenameAttributes(attributes);
    note_start_ = tag_start_;
    const auto id_text = DocxBodyBlockScanner::TryAttributeValue(attributes, "w:id");
    const auto id = id_text ? DocxBodyBlockScanner::TryParseInteger(*id_text) : std::nullopt;
    note_id_ = id.value_or(kNoId);
    const auto type = DocxBodyBlockScanner::TryAttributeValue(attributes, "w:type");
    skip_note_ = type && (*type == "separator" || *type == "continuationSeparator" || *type == "continuationNotice");
    // No end tag will follow, so the note ends here and the depth stays as it is.
    if (self_closing) CloseNote(position_ + 1);
  }
  if (!self_closing) ++depth_;
}

// The three lists grow together, so one index gives a note's id, start and end. The start is reset
// even for a skipped note.
void DocxNotesPartScanner::CloseNote(std::int64_t end) {
  // Past the limit of indexed notes the rest read as missing: the lists stay bounded whatever the part holds.
  if (!skip_note_ && note_id_ != kNoId && note_ids_.size() < static_cast<std::size_t>(WordDocumentLimits::kMaxNotes)) {
    note_ids_.push_back(note_id_);
    note_starts_.push_back(note_start_);
    note_ends_.push_back(end);
  }
  note_start_ = -1;
}

}  // namespace orv::viewer

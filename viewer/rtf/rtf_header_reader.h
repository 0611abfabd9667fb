#pragma once
// The reader of an RTF header's tables (fonts, colours, style sheet, lists, list overrides) and document
// settings, driven by the parser in collect-tables mode. It never fails: malformed tables give fewer or emptier
// entries.
#include <climits>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "viewer/rtf/rtf_document_tables.h"
#include "viewer/rtf/rtf_group_state.h"
#include "viewer/rtf/rtf_word.h"

namespace orv::viewer {

class RtfHeaderReader {
 public:
  enum class WordResult { NotHandled, Handled, SkipGroup };

  explicit RtfHeaderReader(RtfDocumentTables& tables) : tables_(tables) {}

  bool InTable() const { return header_depth_ >= 0; }
  // \fonttbl, \colortbl, \stylesheet, \listtable, \listoverridetable opened the group at `depth`.
  void OpenTable(RtfWord word, RtfGroupState& group, std::int32_t depth);
  // A group was pushed at `depth`; `parent` is the state of the group around it.
  void GroupOpened(RtfGroupState& group, const RtfGroupState& parent, std::int32_t depth);
  // Text bytes and single characters of a group inside a header table.
  void Bytes(std::span<const std::uint8_t> bytes, const RtfGroupState& group);
  void Character(char16_t c, const RtfGroupState& group);
  // Words inside a header table (font entries, colour components, list words, \ls of an override, \cs and the
  // like); NotHandled leaves the word to the formatting words.
  WordResult Word(RtfWord word, bool has_parameter, std::int32_t parameter, RtfGroupState& group,
                  std::int32_t depth);
  // The note-numbering, direction, default-font and ANSI-page words; false for other words.
  bool DocumentSetting(RtfWord word, bool has_parameter, std::int32_t parameter);
  // The group at `depth` is closing.
  void GroupClosing(const RtfGroupState& group, std::int32_t depth);
  // Forgets what belongs to open groups (a restored parser starts outside every table).
  void Reset();

 private:
  static constexpr std::int32_t kNone = INT32_MIN;
  void EndEntry(const RtfGroupState& group, std::int32_t depth);
  void CommitFont();
  // The page of the font entry being read: its \cpg, else its \fcharset's (0 the document's), else none (-1).
  std::int32_t PendingFontPage() const;
  // A font name's bytes are decoded together in its own page, so that a double-byte name stays whole.
  void FlushFontBytes();
  std::string TrimmedText() const;

  RtfDocumentTables& tables_;
  std::int32_t header_depth_ = -1;
  std::int32_t entry_depth_ = -1;
  bool paragraph_style_ = false;
  std::int32_t pending_font_ = kNone;
  std::int32_t pending_charset_ = -1;
  std::int32_t pending_cpg_ = -1;
  std::int32_t pending_family_ = 0;  // RtfFontEntry::Family and Pitch of the entry being read
  std::int32_t pending_pitch_ = 0;
  std::int32_t red_ = -1, green_ = -1, blue_ = -1;
  std::u16string text_;
  std::string font_bytes_;
  std::uint16_t font_bytes_page_ = 0;  // the group's page where the entry gives none
  std::optional<RtfListDefinition> list_;
  std::int32_t level_ = -1;  // index into list_->Levels
  std::optional<RtfListOverride> override_;
  std::int32_t list_depth_ = -1, level_depth_ = -1, level_text_depth_ = -1, level_numbers_depth_ = -1;
  std::int32_t override_depth_ = -1, override_level_depth_ = -1;
  std::int32_t override_level_counter_ = -1;
  std::int32_t pending_override_start_ = kNone;
};

}  // namespace orv::viewer

#pragma once
// The numbering of the top-level lists of an OpenDocument body while the block scanner walks it: list and item
// contexts, ten counters per chain of continued lists (shared by nested lists), the labels of the first paragraph
// of each item, and the list styles the body uses. Its whole state can be exported as bytes, written as a delta
// against an earlier state of the same scan, and imported, so that a scan resumed at an anchor numbers as the full
// scan did. One numbering belongs to one scanner and its thread.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "viewer/odt/odt_list_style.h"

namespace orv::viewer {

class BinaryReader;
class BinaryWriter;
class OdtStyleCascade;

class OdtListNumbering {
 public:
  using Counters = std::array<std::int32_t, OdtListStyle::kLevelCount>;

  struct ListBlock {
    std::string Id;
    std::optional<std::string> ContinuesFrom;
    std::optional<std::string> StyleName;
    std::shared_ptr<Counters> Counter;  // shared with every list of the same counter key
    std::int32_t Level = 0;
    bool Restart = false;
    // A list of a table cell, which no list around the table holds (never open between blocks, so not stored).
    bool Independent = false;
  };
  struct ListItem {
    std::int32_t StartValue = -1;
    std::int32_t NestedLists = 0;
    bool IsHeader = false;
    bool Numbered = false;
    // text:style-override: the list style that labels this item and the lists nested in it.
    std::optional<std::string> StyleOverride;
  };
  using Context = std::variant<ListBlock, ListItem>;

  struct ListEntry {
    std::optional<std::string> StyleName;
    std::optional<std::string> ContinuesFrom;
    bool operator==(const ListEntry&) const = default;
  };
  using ListMap = std::map<std::string, ListEntry, std::less<>>;
  using CounterMap = std::map<std::string, Counters, std::less<>>;

  struct Parsed {
    std::vector<std::uint8_t> Prefix;  // the scalars and contexts as stored
    ListMap Lists;
    CounterMap CounterValues;
  };

  // The cascade outlives the numbering.
  explicit OdtListNumbering(const OdtStyleCascade& cascade);

  std::int32_t CurrentLevel() const;
  bool AnyContextOpen() const { return !contexts_.empty(); }

  // may_nest false: a list that starts afresh even inside a list item (one of a table cell).
  void OpenList(const std::optional<std::string>& xml_id, const std::optional<std::string>& style,
                const std::optional<std::string>& continue_numbering, const std::optional<std::string>& continue_list,
                bool may_nest = true);
  void CloseList();
  void OpenItem(bool is_header, std::int32_t start_value, std::optional<std::string> style_override = std::nullopt);
  void CloseItem();
  // The label of the item's first paragraph, or none.
  std::optional<std::string> ParagraphStarted();
  void NoteListStyle(const std::optional<std::string>& style_name);

  const std::string& LastLabelLayout() const { return last_label_layout_; }
  const std::map<std::string, OdtListStyle, std::less<>>& UsedListStyles() const { return used_list_styles_; }

  std::vector<std::uint8_t> ExportState() const;
  // DeltaState(the state at the last call, or at construction or import, ExportState()), built from what changed
  // since then instead of from two whole states, whose size grows with every list the body has had.
  std::vector<std::uint8_t> ExportStateDelta();
  // "OpenDocument index: list state damaged." (InvalidDataError) for impossible counts and kinds; the reader's
  // end-of-data error for truncated bytes.
  void ImportState(std::span<const std::uint8_t> state);

  static std::vector<std::uint8_t> DeltaState(std::span<const std::uint8_t> base, std::span<const std::uint8_t> state);
  static std::vector<std::uint8_t> ApplyDelta(std::span<const std::uint8_t> base, std::span<const std::uint8_t> delta);
  static std::vector<std::uint8_t> Assemble(std::span<const std::uint8_t> prefix, const ListMap& lists,
                                            const CounterMap& counters);
  static Parsed Parse(std::span<const std::uint8_t> state);
  // A change of a state as the index stores it between two anchors: the new prefix, the lists and counters added or
  // changed, and the keys dropped from both (a state keeps only what a scan resumed there can still look up).
  static std::vector<std::uint8_t> AssembleChange(std::span<const std::uint8_t> prefix, const ListMap& lists,
                                                  const CounterMap& counters, const std::vector<std::string>& dropped);
  // Applies such a change to a parsed state in place; the errors of Parse for damaged bytes.
  static void ApplyChange(Parsed& state, std::span<const std::uint8_t> change);

  // Called with every list identity and counter key that opening a list looks up, and with the counter keys of the
  // open lists when a state is imported: what a scan resumed at an anchor reads of the lists seen before it.
  std::function<void(const std::string&)> KeyLookedUp;
  // The counter keys of the open lists, innermost last (a key may repeat).
  std::vector<std::string> OpenCounterKeys() const;

  // The three parts of the stored state.
  void WriteScalarsAndContexts(BinaryWriter& writer) const;
  std::vector<Context> ReadScalarsAndContexts(BinaryReader& reader);
  static void WriteLists(BinaryWriter& writer, const ListMap& lists);
  static ListMap ReadLists(BinaryReader& reader);
  static void WriteCounters(BinaryWriter& writer, const CounterMap& counters);
  static CounterMap ReadCounters(BinaryReader& reader);

  static Counters NewCounters();

 private:
  ListBlock* InnermostList();
  void LookUp(const std::string& key) const {
    if (KeyLookedUp) KeyLookedUp(key);
  }
  // Keeps a counter key's values of the last delta before they first change after it.
  void Touch(const std::string& key, const Counters* before);
  std::shared_ptr<Counters> CountersFor(const std::string& key);
  CounterMap CounterSnapshot() const;

  const OdtStyleCascade& cascade_;
  std::vector<Context> contexts_;
  ListMap lists_;
  std::map<std::string, std::shared_ptr<Counters>, std::less<>> counters_;
  std::optional<std::string> last_list_id_, last_list_style_;
  std::int32_t generated_list_count_ = 0;
  std::string last_label_layout_;
  std::map<std::string, OdtListStyle, std::less<>> used_list_styles_;
  // Since the last delta: the identities added, and the touched counter keys with their earlier values (none for
  // a key that is new).
  std::vector<std::string> added_lists_;
  std::map<std::string, std::optional<Counters>, std::less<>> touched_counters_;
};

}  // namespace orv::viewer

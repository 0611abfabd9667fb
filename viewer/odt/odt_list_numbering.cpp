/*
 * Computes the labels of OpenDocument list paragraphs while a body is scanned from front to back.
 * Opening and closing calls keep a stack of lists and items, and ParagraphStarted counts the
 * innermost list's level and formats the label in the style the cascade gives. Counters are
 * shared: nested lists and continued lists point at the same set, found under the key of the list
 * they continue or else their own identity. The whole state can be written out and read back, in
 * full or as the changes since the last delta, so that numbering can resume in the middle of a
 * document. Static helpers merge and compare such byte states without a live scan.
 */
#include "viewer/odt/odt_list_numbering.h"

#include <algorithm>

#include "base/errors.h"
#include "viewer/core/binary_reader.h"
#include "viewer/core/binary_writer.h"
#include "viewer/odt/odt_style_cascade.h"
#include "viewer/odt/odt_wrapping.h"

namespace orv::viewer {
namespace {

[[noreturn]] void Damaged() { throw base::InvalidDataError("OpenDocument index: list state damaged."); }

// The flag keeps a missing value apart from an empty string, which count as different styles and
// identities.
void WriteOptional(BinaryWriter& writer, const std::optional<std::string>& value) {
  writer.WriteBool(value.has_value());
  if (value) writer.WriteString(*value);
}

std::optional<std::string> ReadOptional(BinaryReader& reader) {
  if (!reader.ReadBoolean()) return std::nullopt;
  return reader.ReadString();
}

std::int32_t ReadCount(BinaryReader& reader) {
  const std::int32_t count = reader.ReadInt32();
  if (count < 0) Damaged();
  return count;
}

}  // namespace

OdtListNumbering::OdtListNumbering(const OdtStyleCascade& cascade) : cascade_(cascade) {}

OdtListNumbering::Counters OdtListNumbering::NewCounters() {
  Counters counters;
  counters.fill(OdtListStyle::kNotCounted);
  return counters;
}

OdtListNumbering::ListBlock* OdtListNumbering::InnermostList() {
  for (auto it = contexts_.rbegin(); it != contexts_.rend(); ++it)
    if (auto* list = std::get_if<ListBlock>(&*it)) return list;
  return nullptr;
}

// Keys run from the outermost list to the innermost and may repeat, since a nested list normally
// carries its parent's identity.
std::vector<std::string> OdtListNumbering::OpenCounterKeys() const {
  std::vector<std::string> keys;
  for (const Context& context : contexts_)
    if (const auto* list = std::get_if<ListBlock>(&context)) keys.push_back(list->ContinuesFrom.value_or(list->Id));
  return keys;
}

// Gives 0 for a top-level list as well as for no list at all.
std::int32_t OdtListNumbering::CurrentLevel() const {
  for (auto it = contexts_.rbegin(); it != contexts_.rend(); ++it)
    if (const auto* list = std::get_if<ListBlock>(&*it)) return list->Level;
  return 0;
}

// Returns the one shared set for the key, creating it uncounted if needed. A new set is recorded
// as having had no earlier value, which makes the next delta include it.
std::shared_ptr<OdtListNumbering::Counters> OdtListNumbering::CountersFor(const std::string& key) {
  LookUp(key);
  auto& slot = counters_[key];
  if (!slot) {
    Touch(key, nullptr);
    slot = std::make_shared<Counters>(NewCounters());
  }
  return slot;
}

void OdtListNumbering::Touch(const std::string& key, const Counters* before) {
  // The first record since the last delta wins, so the value kept is the one the previous delta
  // ended with and not an intermediate count.
  if (touched_counters_.contains(key)) return;
  touched_counters_.emplace(key, before != nullptr ? std::optional<Counters>(*before) : std::nullopt);
}

// A list directly inside an item inherits identity, style and counters from the enclosing list and
// goes one level deeper. Otherwise it gets an identity and counters of its own, or those of the
// list it continues. With may_nest false the list is treated as a top-level one even when an item
// is open.
void OdtListNumbering::OpenList(const std::optional<std::string>& xml_id, const std::optional<std::string>& style,
                                const std::optional<std::string>& continue_numbering,
                                const std::optional<std::string>& continue_list, bool may_nest) {
  ListBlock list;
  list.Independent = !may_nest;
  const bool nested = may_nest && !contexts_.empty() && std::holds_alternative<ListItem>(contexts_.back());
  if (nested) {
    ListItem& item = std::get<ListItem>(contexts_.back());
    ++item.NestedLists;
    // A second list within the same item starts its count over, while the first follows the
    // parent's restart flag.
    const bool later_list = item.NestedLists > 1;
    if (const ListBlock* parent = InnermostList()) {
      list.Id = parent->Id;
      list.ContinuesFrom = parent->ContinuesFrom;
      list.StyleName = parent->StyleName;
      list.Counter = parent->Counter;
      list.Level = std::min(parent->Level + 1, OdtListStyle::kLevelCount - 1);
      list.Restart = parent->Restart || later_list;
    } else {
      list.Restart = later_list;
    }
  }
  // An explicit attribute overrides the inherited choice: "true" continues, any other value
  // restarts.
  if (continue_numbering) list.Restart = *continue_numbering != "true";
  // The style is settled from weakest to strongest: the parent's, then the enclosing item's
  // override, then the list's own attribute. Changing the order of these steps changes which one
  // labels the items.
  if (nested) {
    if (const auto& over = std::get<ListItem>(contexts_.back()).StyleOverride) list.StyleName = over;
  }
  if (style) list.StyleName = style;
  // Nested lists that took over their parent's counters skip this block; the rest need an identity
  // and a counter set.
  if (!nested || !list.Counter) {
    if (xml_id && !xml_id->empty()) {
      list.Id = *xml_id;
    } else {
      // Gives "generated1", "generated2" and so on. The count is part of the exported state, so a
      // resumed scan goes on with the same names.
      list.Id = "generated" + std::to_string(OdtWrappingAdd(generated_list_count_, 1));
      generated_list_count_ = OdtWrappingAdd(generated_list_count_, 1);
    }
    list.ContinuesFrom = continue_list && !continue_list->empty() ? continue_list : std::nullopt;
    // Continuing without naming a list means the last newly registered one, if it has the same
    // style; two missing styles count as equal. This takes precedence over continue_list, and the
    // identity check stops a list from continuing itself.
    if (continue_numbering == std::optional<std::string>("true") && list.StyleName == last_list_style_ &&
        last_list_id_ && list.Id != *last_list_id_)
      list.ContinuesFrom = last_list_id_;
    if (list.ContinuesFrom) {
      LookUp(*list.ContinuesFrom);
      if (lists_.contains(*list.ContinuesFrom)) {
        // The root of the chain; a visited set ends a cycle that damaged state could hold.
        std::string root = *list.ContinuesFrom;
        // The walk is bounded by a step count: a chain without a cycle cannot have more links than
        // there are lists. Keying by the root lets A, B continuing A, and C continuing B all count
        // on A's set.
        for (std::size_t steps = 0; steps <= lists_.size(); ++steps) {
          LookUp(root);
          const auto it = lists_.find(root);
          if (it == lists_.end() || !it->second.ContinuesFrom) break;
          root = *it->second.ContinuesFrom;
        }
        list.ContinuesFrom = std::move(root);
      } else {
        // A reference to a list not met so far is dropped, and the list counts under its own
        // identity.
        list.ContinuesFrom.reset();
      }
    }
    LookUp(list.Id);
    // An identity seen before keeps its first entry and does not become the last list, but it
    // still counts on with its existing counters.
    if (!lists_.contains(list.Id)) {
      lists_.emplace(list.Id, ListEntry{list.StyleName, list.ContinuesFrom});
      added_lists_.push_back(list.Id);
      last_list_id_ = list.Id;
      last_list_style_ = list.StyleName;
    }
    list.Counter = CountersFor(list.ContinuesFrom ? *list.ContinuesFrom : list.Id);
  }
  contexts_.emplace_back(std::move(list));
}

// A close that does not match the innermost context is ignored. After a nested list, its item
// counts as numbered, so a later paragraph of that item gets no label.
void OdtListNumbering::CloseList() {
  if (contexts_.empty() || !std::holds_alternative<ListBlock>(contexts_.back())) return;
  const bool restart = std::get<ListBlock>(contexts_.back()).Restart;
  const bool independent = std::get<ListBlock>(contexts_.back()).Independent;
  contexts_.pop_back();
  if (!independent && !contexts_.empty() && std::holds_alternative<ListItem>(contexts_.back())) {
    std::get<ListItem>(contexts_.back()).Numbered = true;
    // Carries the restart state back out: if a nested paragraph has used up a pending restart, the
    // parent must not apply it again. An independent list skips this and leaves the surrounding
    // item and list untouched.
    if (ListBlock* list = InnermostList()) list->Restart = restart;
  }
}

void OdtListNumbering::OpenItem(bool is_header, std::int32_t start_value, std::optional<std::string> style_override) {
  if (style_override && style_override->empty()) style_override.reset();
  // A negative start value means none was given, which is what a header always gets. An empty
  // style override is treated as absent.
  contexts_.emplace_back(ListItem{is_header ? -1 : start_value, 0, is_header, false, std::move(style_override)});
}

void OdtListNumbering::CloseItem() {
  if (!contexts_.empty() && std::holds_alternative<ListItem>(contexts_.back())) contexts_.pop_back();
}

// Labels the first paragraph directly inside an item and advances the counters. Nothing is
// returned or counted for a header, for a later paragraph of the item, or when the innermost
// context is not an item.
std::optional<std::string> OdtListNumbering::ParagraphStarted() {
  if (contexts_.empty()) return std::nullopt;
  auto* item = std::get_if<ListItem>(&contexts_.back());
  if (item == nullptr || item->IsHeader || item->Numbered) return std::nullopt;
  item->Numbered = true;
  const std::int32_t start_value = item->StartValue;
  ListBlock* list = InnermostList();
  if (list == nullptr) return std::nullopt;
  // An item's own list style labels it; the counters stay its list's.
  const std::optional<std::string>& style_name = item->StyleOverride ? item->StyleOverride : list->StyleName;
  const OdtListStyle* style = cascade_.ListStyle(style_name);
  if (style != nullptr) used_list_styles_.insert_or_assign(*style_name, *style);
  const int level = std::clamp(list->Level, 0, OdtListStyle::kLevelCount - 1);
  // Consecutive numbering counts all levels on level 1's counter, never restarting the deeper ones.
  const bool consecutive = style != nullptr && style->ConsecutiveNumbering();
  const int counted = consecutive ? 0 : level;
  const std::int32_t start = style != nullptr ? style->LevelAt(counted).StartValue : 1;
  Counters& counters = *list->Counter;
  // Must come before the counters change, since it saves the value the next delta compares with.
  Touch(list->ContinuesFrom ? *list->ContinuesFrom : list->Id, &counters);
  std::int32_t value = start;
  // An item's start value wins, and 0 is a valid one. Otherwise the count goes on from the last
  // value, unless a restart is pending or the level has not been counted yet; then the style's
  // start value applies.
  if (start_value >= 0) value = start_value;
  else if (!list->Restart && counters[counted] != OdtListStyle::kNotCounted)
    value = OdtListStyle::NextCount(counters[counted]);
  counters[counted] = value;
  // With consecutive numbering the two indexes differ, and the item's own level needs the value
  // too because the label is formatted for that level. A second-level item after 1 sets both
  // counters to 2.
  counters[level] = value;
  list->Restart = false;
  if (!consecutive) {
    // A new item ends the counts below it: with 1 and 3 on the first two levels, the next
    // first-level item gives 2 and leaves the second level to start afresh.
    for (int deeper = level + 1; deeper < OdtListStyle::kLevelCount; ++deeper)
      counters[deeper] = OdtListStyle::kNotCounted;
  }
  last_label_layout_ = style != nullptr ? style->LevelAt(level).Layout : std::string();
  // Without a known style the label is a bullet, though the item has been counted above like any
  // other.
  if (style == nullptr) return "\xE2\x80\xA2";
  std::string label = style->FormatLabel(level, counters);
  return label;
}

// Records a style as used without a paragraph having been labelled in it; an entry already
// recorded is kept.
void OdtListNumbering::NoteListStyle(const std::optional<std::string>& style_name) {
  if (!style_name || used_list_styles_.contains(*style_name)) return;
  if (const OdtListStyle* style = cascade_.ListStyle(style_name)) used_list_styles_.emplace(*style_name, *style);
}

// Field order and the kind byte, 0 for a list and 1 for an item, must match
// ReadScalarsAndContexts. Counter sets are not written here; ImportState finds them again by key.
void OdtListNumbering::WriteScalarsAndContexts(BinaryWriter& writer) const {
  writer.WriteInt32(generated_list_count_);
  WriteOptional(writer, last_list_id_);
  WriteOptional(writer, last_list_style_);
  writer.WriteInt32(static_cast<std::int32_t>(contexts_.size()));
  for (const Context& context : contexts_) {
    if (const auto* list = std::get_if<ListBlock>(&context)) {
      writer.WriteByte(0);
      writer.WriteString(list->Id);
      WriteOptional(writer, list->ContinuesFrom);
      WriteOptional(writer, list->StyleName);
      writer.WriteByte(static_cast<std::uint8_t>(list->Level));
      writer.WriteBool(list->Restart);
    } else {
      const auto& item = std::get<ListItem>(context);
      writer.WriteByte(1);
      writer.WriteBool(item.IsHeader);
      writer.WriteInt32(item.StartValue);
      writer.WriteBool(item.Numbered);
      writer.WriteInt32(item.NestedLists);
      WriteOptional(writer, item.StyleOverride);
    }
  }
}

// Sets the scalars on this object but returns the contexts, because their lists cannot be tied to
// counters until those have been read further on.
std::vector<OdtListNumbering::Context> OdtListNumbering::ReadScalarsAndContexts(BinaryReader& reader) {
  generated_list_count_ = reader.ReadInt32();
  last_list_id_ = ReadOptional(reader);
  last_list_style_ = ReadOptional(reader);
  const std::int32_t count = reader.ReadInt32();
  if (count < 0 || count > 10000) Damaged();
  std::vector<Context> contexts;
  for (std::int32_t i = 0; i < count; ++i) {
    const std::uint8_t kind = reader.ReadByte();
    if (kind == 0) {
      ListBlock list;
      list.Id = reader.ReadString();
      list.ContinuesFrom = ReadOptional(reader);
      list.StyleName = ReadOptional(reader);
      // Held to the deepest level so that a damaged byte cannot index past the counters.
      list.Level = std::min<std::int32_t>(reader.ReadByte(), OdtListStyle::kLevelCount - 1);
      list.Restart = reader.ReadBoolean();
      contexts.emplace_back(std::move(list));
    } else if (kind == 1) {
      ListItem item;
      item.IsHeader = reader.ReadBoolean();
      item.StartValue = reader.ReadInt32();
      item.Numbered = reader.ReadBoolean();
      item.NestedLists = reader.ReadInt32();
      item.StyleOverride = ReadOptional(reader);
      contexts.emplace_back(std::move(item));
    } else {
      Damaged();
    }
  }
  return contexts;
}

void OdtListNumbering::WriteLists(BinaryWriter& writer, const ListMap& lists) {
  writer.WriteInt32(static_cast<std::int32_t>(lists.size()));
  for (const auto& [id, entry] : lists) {
    writer.WriteString(id);
    WriteOptional(writer, entry.StyleName);
    WriteOptional(writer, entry.ContinuesFrom);
  }
}

OdtListNumbering::ListMap OdtListNumbering::ReadLists(BinaryReader& reader) {
  const std::int32_t count = ReadCount(reader);
  // Checked before the loop so that a damaged count fails at once; the 64-bit product cannot
  // overflow for any int32 count.
  reader.Require(count * std::int64_t{3});  // an identity byte and two flags at the least
  ListMap lists;
  for (std::int32_t i = 0; i < count; ++i) {
    std::string id = reader.ReadString();
    ListEntry entry;
    entry.StyleName = ReadOptional(reader);
    entry.ContinuesFrom = ReadOptional(reader);
    lists.insert_or_assign(std::move(id), std::move(entry));
  }
  return lists;
}

void OdtListNumbering::WriteCounters(BinaryWriter& writer, const CounterMap& counters) {
  writer.WriteInt32(static_cast<std::int32_t>(counters.size()));
  for (const auto& [key, values] : counters) {
    writer.WriteString(key);
    for (const std::int32_t value : values) writer.WriteInt32(value);
  }
}

OdtListNumbering::CounterMap OdtListNumbering::ReadCounters(BinaryReader& reader) {
  const std::int32_t count = ReadCount(reader);
  reader.Require(count * std::int64_t{41});  // a key length byte and ten int32 each at the least
  CounterMap counters;
  for (std::int32_t i = 0; i < count; ++i) {
    std::string key = reader.ReadString();
    Counters values;
    for (std::int32_t& value : values) value = reader.ReadInt32();
    counters.insert_or_assign(std::move(key), values);
  }
  return counters;
}

// Copies the values out of the shared sets, so later counting does not alter a snapshot.
OdtListNumbering::CounterMap OdtListNumbering::CounterSnapshot() const {
  CounterMap snapshot;
  for (const auto& [key, values] : counters_) snapshot.emplace(key, *values);
  return snapshot;
}

std::vector<std::uint8_t> OdtListNumbering::ExportState() const {
  BinaryWriter writer;
  WriteScalarsAndContexts(writer);
  WriteLists(writer, lists_);
  WriteCounters(writer, CounterSnapshot());
  return writer.TakeBytes();
}

// Writes the scalars and contexts in full but just the lists added and the counters changed since
// the last delta or import, then clears the tracking. Each call therefore starts the next delta,
// and skipping a result would lose its changes.
std::vector<std::uint8_t> OdtListNumbering::ExportStateDelta() {
  BinaryWriter writer;
  WriteScalarsAndContexts(writer);
  ListMap lists;
  for (const std::string& id : added_lists_) lists.emplace(id, lists_.find(id)->second);
  CounterMap counters;
  for (const auto& [key, before] : touched_counters_) {
    const auto it = counters_.find(key);
    // A counter without an earlier value is new and is written; one that was touched but ended at
    // its old values is left out.
    if (it != counters_.end() && (!before || *before != *it->second)) counters.emplace(key, *it->second);
  }
  added_lists_.clear();
  touched_counters_.clear();
  WriteLists(writer, lists);
  WriteCounters(writer, counters);
  return writer.TakeBytes();
}

// Replaces the numbering state; empty bytes mean the start of a document. The tracking is cleared
// too, so the next delta is relative to the imported state.
void OdtListNumbering::ImportState(std::span<const std::uint8_t> state) {
  added_lists_.clear();
  touched_counters_.clear();
  contexts_.clear();
  lists_.clear();
  counters_.clear();
  last_list_id_.reset();
  last_list_style_.reset();
  generated_list_count_ = 0;
  if (state.empty()) return;
  BinaryReader reader(state);
  std::vector<Context> contexts = ReadScalarsAndContexts(reader);
  lists_ = ReadLists(reader);
  for (auto& [key, values] : ReadCounters(reader)) counters_.emplace(key, std::make_shared<Counters>(values));
  for (Context& context : contexts) {
    // Runs after the counters are loaded, so lists with the same key share one set again, as they
    // did when the state was written.
    if (auto* list = std::get_if<ListBlock>(&context))
      list->Counter = CountersFor(list->ContinuesFrom ? *list->ContinuesFrom : list->Id);
    contexts_.push_back(std::move(context));
  }
}

OdtListNumbering::Parsed OdtListNumbering::Parse(std::span<const std::uint8_t> state) {
  Parsed parsed;
  if (state.empty()) return parsed;
  BinaryReader reader(state);
  OdtStyleCascade unused;
  // Used just to run over the scalars and contexts and learn where they end. Reading them looks up
  // no style, so an empty cascade will do.
  OdtListNumbering scratch(unused);
  (void)scratch.ReadScalarsAndContexts(reader);
  // This part is kept as raw bytes, which Assemble can put back unchanged.
  parsed.Prefix.assign(state.begin(), state.begin() + reader.Position());
  parsed.Lists = ReadLists(reader);
  parsed.CounterValues = ReadCounters(reader);
  return parsed;
}

std::vector<std::uint8_t> OdtListNumbering::Assemble(std::span<const std::uint8_t> prefix, const ListMap& lists,
                                                     const CounterMap& counters) {
  BinaryWriter writer;
  writer.WriteBytes(prefix);
  WriteLists(writer, lists);
  WriteCounters(writer, counters);
  return writer.TakeBytes();
}

// The layout of Assemble followed by the dropped keys, which ApplyChange reads back. Such bytes
// can say that an entry is gone, which a plain delta cannot.
std::vector<std::uint8_t> OdtListNumbering::AssembleChange(std::span<const std::uint8_t> prefix, const ListMap& lists,
                                                           const CounterMap& counters,
                                                           const std::vector<std::string>& dropped) {
  BinaryWriter writer;
  writer.WriteBytes(prefix);
  WriteLists(writer, lists);
  WriteCounters(writer, counters);
  writer.WriteInt32(static_cast<std::int32_t>(dropped.size()));
  for (const std::string& key : dropped) writer.WriteString(key);
  return writer.TakeBytes();
}

void OdtListNumbering::ApplyChange(Parsed& state, std::span<const std::uint8_t> change) {
  BinaryReader reader(change);
  OdtStyleCascade unused;
  OdtListNumbering scratch(unused);
  (void)scratch.ReadScalarsAndContexts(reader);
  state.Prefix.assign(change.begin(), change.begin() + reader.Position());
  ListMap lists = ReadLists(reader);
  CounterMap counters = ReadCounters(reader);
  const std::int32_t dropped = ReadCount(reader);
  reader.Require(dropped);  // a length byte each at the least
  for (std::int32_t i = 0; i < dropped; ++i) {
    const std::string key = reader.ReadString();
    // One dropped key removes both the list and the counter set of that name. Removal comes before
    // the insertions below, so an entry that is both dropped and supplied stays, with its new
    // value.
    state.Lists.erase(key);
    state.CounterValues.erase(key);
  }
  for (auto& [id, entry] : lists) state.Lists.insert_or_assign(id, std::move(entry));
  for (const auto& [key, values] : counters) state.CounterValues.insert_or_assign(key, values);
}

// Lists are compared by identity alone, since OpenList never alters a registered entry; counters
// are compared by value. Entries that base has and state lacks are not recorded.
std::vector<std::uint8_t> OdtListNumbering::DeltaState(std::span<const std::uint8_t> base,
                                                       std::span<const std::uint8_t> state) {
  const Parsed from = Parse(base);
  Parsed to = Parse(state);
  ListMap lists;
  for (auto& [id, entry] : to.Lists)
    if (!from.Lists.contains(id)) lists.emplace(id, std::move(entry));
  CounterMap counters;
  for (const auto& [key, values] : to.CounterValues) {
    const auto it = from.CounterValues.find(key);
    if (it == from.CounterValues.end() || it->second != values) counters.emplace(key, values);
  }
  return Assemble(to.Prefix, lists, counters);
}

// The counterpart of DeltaState: the delta's scalars and contexts replace those of base, and its
// lists and counters are laid over base's. An empty delta gives an empty state, not base.
std::vector<std::uint8_t> OdtListNumbering::ApplyDelta(std::span<const std::uint8_t> base,
                                                       std::span<const std::uint8_t> delta) {
  if (delta.empty()) return {};
  Parsed merged = Parse(base);
  Parsed change = Parse(delta);
  for (auto& [id, entry] : change.Lists) merged.Lists.insert_or_assign(id, std::move(entry));
  for (const auto& [key, values] : change.CounterValues) merged.CounterValues.insert_or_assign(key, values);
  return Assemble(change.Prefix, merged.Lists, merged.CounterValues);
}

}  // namespace orv::viewer

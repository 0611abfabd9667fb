/*
 * Turns a JSON text into a WordFieldContext that answers lookups from memory, and runs single
 * field instructions against such a context. Parse lets Read fill a Holder, where a wrong type or
 * an unknown member throws, and then installs callbacks that look into that Holder. Evaluate sends
 * an instruction through a new WordFieldStack, and Describe prints the output as lines of text.
 */
#include "viewer/fields/word_field_json_context.h"

#include <nlohmann/json.hpp>

#include <map>
#include <vector>

#include "base/errors.h"
#include "viewer/fields/word_field_stack.h"
#include "viewer/fields/word_field_text.h"

namespace orv::viewer {
namespace {

using nlohmann::json;

// Rows may differ in length and indexes start at 0. The current cell is 0, 0 unless the JSON names
// another.
class JsonTable : public IWordFieldTable {
 public:
  std::vector<std::vector<std::string>> cells;
  std::int32_t row = 0, column = 0;

  std::int32_t RowCount() const override { return static_cast<std::int32_t>(cells.size()); }
  std::int32_t CurrentRow() const override { return row; }
  std::int32_t CurrentColumn() const override { return column; }
  std::int32_t Cells(std::int32_t r) const override {
    // The range test comes before the cast, because a negative row would turn into a huge unsigned
    // index. A row outside the table has 0 cells.
    return r >= 0 && r < RowCount() ? static_cast<std::int32_t>(cells[static_cast<std::size_t>(r)].size()) : 0;
  }
  std::optional<std::string> CellText(std::int32_t r, std::int32_t c) const override {
    if (r < 0 || r >= RowCount() || c < 0 || c >= Cells(r)) return std::nullopt;
    return cells[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)];
  }
};

// Each part may be absent on its own, and its lookup then answers nullopt, just as for an unknown
// name.
struct Bookmark {
  std::optional<std::string> text, note_mark;
  std::optional<std::int32_t> block;
};

struct Block {
  std::optional<std::string> label, levels, style, text;
};

// Owns all that the callbacks read, and the context too. The callbacks and ctx.Table keep plain
// pointers into it, so it must stay at one address once Parse has set it up.
struct Holder {
  std::map<std::string, std::string> properties, variables;
  std::map<std::string, WordDateTime> dates;
  std::map<std::string, Bookmark> bookmarks;
  // The order by block number matters: StyleParagraph walks to the neighbours of a block.
  std::map<std::int32_t, Block> blocks;
  std::vector<WordDocumentHeading> headings;
  std::vector<WordFieldIndexEntry> entries;
  bool index_complete = true;
  JsonTable table;
  WordFieldContext context;
};

[[noreturn]] void Fail(const std::string& what) { throw base::InvalidDataError("Field context: " + what); }

std::string Text(const json& j, const char* what) {
  if (!j.is_string()) Fail(std::string(what) + " must be a text");
  return j.get<std::string>();
}

// Read as 64 bits first, so that 3000000000 is seen whole and refused instead of being cut to 32
// bits. A number written as 1.0 is refused as well.
std::int32_t Integer(const json& j, const char* what) {
  if (!j.is_number_integer()) Fail(std::string(what) + " must be an integer");
  const std::int64_t v = j.get<std::int64_t>();
  if (v < INT32_MIN || v > INT32_MAX) Fail(std::string(what) + " is out of range");
  return static_cast<std::int32_t>(v);
}

// The message can fetch the text again without a type error, since Text has already checked it.
WordDateTime Date(const json& j, const char* what) {
  const std::optional<WordDateTime> d = WordDateTime::Parse(Text(j, what), WordDateTime{});
  if (!d) Fail(std::string(what) + " is no date: " + j.get<std::string>());
  return *d;
}

// The check is needed because items() also walks arrays, giving the indexes as keys, and a list
// would then pass as an object.
template <typename F>
void ForEachMember(const json& j, const char* what, F f) {
  if (!j.is_object()) Fail(std::string(what) + " must be an object");
  for (const auto& [key, value] : j.items()) f(key, value);
}

// An exception leaves h partly filled, so the caller must drop it. Parse does so by letting the
// exception through.
void Read(const json& root, Holder& h) {
  if (!root.is_object()) Fail("the document must be an object");
  WordFieldContext& ctx = h.context;
  for (const auto& [key, value] : root.items()) {
    if (key == "properties") {
      ForEachMember(value, "properties", [&](const std::string& k, const json& v) { h.properties[k] = Text(v, "a property"); });
    } else if (key == "variables") {
      ForEachMember(value, "variables", [&](const std::string& k, const json& v) { h.variables[k] = Text(v, "a variable"); });
    } else if (key == "dates") {
      ForEachMember(value, "dates", [&](const std::string& k, const json& v) { h.dates[k] = Date(v, "a date"); });
    } else if (key == "bookmarks") {
      ForEachMember(value, "bookmarks", [&](const std::string& k, const json& v) {
        Bookmark b;
        // A plain text is short for an object with only "text"; block and note mark stay absent.
        if (v.is_string()) {
          b.text = v.get<std::string>();
        } else {
          ForEachMember(v, "a bookmark", [&](const std::string& f, const json& x) {
            if (f == "text") b.text = Text(x, "a bookmark's text");
            else if (f == "block") b.block = Integer(x, "a bookmark's block");
            else if (f == "noteMark") b.note_mark = Text(x, "a bookmark's note mark");
            else Fail("unknown bookmark member " + f);
          });
        }
        h.bookmarks[k] = std::move(b);
      });
    } else if (key == "blocks") {
      ForEachMember(value, "blocks", [&](const std::string& k, const json& v) {
        // JSON keys are texts, so the block number has to be parsed. If two keys give the same
        // number, the later one replaces the earlier.
        const std::optional<std::int32_t> index = field_text::ParseInt32(k);
        if (!index) Fail("a block key must be a block number: " + k);
        Block b;
        ForEachMember(v, "a block", [&](const std::string& f, const json& x) {
          if (f == "label") {
            b.label = Text(x, "a block's label");
          } else if (f == "levels") {
            if (!x.is_array()) Fail("a block's levels must be a list");
            // The levels become one text with U+0001 between them: ["1", "2"] gives 1, U+0001, 2.
            // An empty list gives an empty text, which is not the same as absent levels.
            std::string levels;
            for (const json& e : x) levels += (levels.empty() ? "" : "\x01") + Text(e, "a level");
            b.levels = levels;
          } else if (f == "style") {
            b.style = Text(x, "a block's style");
          } else if (f == "text") {
            b.text = Text(x, "a block's text");
          } else {
            Fail("unknown block member " + f);
          }
        });
        h.blocks[*index] = std::move(b);
      });
    } else if (key == "headings") {
      if (!value.is_array()) Fail("headings must be a list");
      for (const json& e : value) {
        WordDocumentHeading heading;
        ForEachMember(e, "a heading", [&](const std::string& f, const json& x) {
          if (f == "block") heading.BlockIndex = Integer(x, "a heading's block");
          else if (f == "level") heading.Level = Integer(x, "a heading's level");
          else if (f == "text") heading.Text = Text(x, "a heading's text");
          else Fail("unknown heading member " + f);
        });
        h.headings.push_back(std::move(heading));
      }
    } else if (key == "indexEntries") {
      if (!value.is_array()) Fail("indexEntries must be a list");
      for (const json& e : value) {
        WordFieldIndexEntry entry;
        // A plain text is short for an entry with an instruction and no block given.
        if (e.is_string()) {
          entry.Instruction = e.get<std::string>();
        } else {
          ForEachMember(e, "an index entry", [&](const std::string& f, const json& x) {
            if (f == "instruction") entry.Instruction = Text(x, "an entry's instruction");
            else if (f == "block") entry.Block = Integer(x, "an entry's block");
            else Fail("unknown index entry member " + f);
          });
        }
        h.entries.push_back(std::move(entry));
      }
    } else if (key == "table") {
      ForEachMember(value, "table", [&](const std::string& f, const json& x) {
        if (f == "cells") {
          if (!x.is_array()) Fail("the table's cells must be a list of rows");
          for (const json& row : x) {
            if (!row.is_array()) Fail("a table row must be a list");
            std::vector<std::string> cells;
            for (const json& cell : row) cells.push_back(Text(cell, "a cell"));
            h.table.cells.push_back(std::move(cells));
          }
        } else if (f == "row") {
          h.table.row = Integer(x, "the current row");
        } else if (f == "column") {
          h.table.column = Integer(x, "the current column");
        } else {
          Fail("unknown table member " + f);
        }
      });
      // Set whenever the member is present, so "table": {} gives a table without rows rather than
      // no table.
      ctx.Table = &h.table;
    } else if (key == "currentBlock") {
      ctx.CurrentBlock = Integer(value, "currentBlock");
    } else if (key == "indexComplete") {
      if (!value.is_boolean()) Fail("indexComplete must be true or false");
      h.index_complete = value.get<bool>();
    } else if (key == "rightToLeft") {
      if (!value.is_boolean()) Fail("rightToLeft must be true or false");
      ctx.IsRightToLeft = value.get<bool>();
    } else if (key == "now") {
      ctx.Now = Date(value, "now");
    } else if (key == "fileName") {
      ctx.FileName = Text(value, "fileName");
    } else if (key == "filePath") {
      ctx.FilePath = Text(value, "filePath");
    } else if (key == "fileSize") {
      // Does not go through Integer, because a file may be larger than the 2,147,483,647 bytes
      // that 32 bits can hold.
      if (!value.is_number_integer()) Fail("fileSize must be an integer");
      ctx.FileSize = value.get<std::int64_t>();
    } else {
      // A misspelt member stops the read here; otherwise it would look like missing data in the
      // result of a field.
      Fail("unknown member " + key);
    }
  }
}

// Returns a copy, so no reference into the map gets out. Text keys must match exactly, including
// case.
template <typename Map>
auto Find(const Map& map, const typename Map::key_type& key) -> std::optional<typename Map::mapped_type> {
  const auto it = map.find(key);
  if (it == map.end()) return std::nullopt;
  return it->second;
}

}  // namespace

// Blank text skips the read but still gets all the callbacks: lookups find nothing, the lists are
// empty and the index counts as complete.
std::shared_ptr<WordFieldContext> WordFieldJsonContext::Parse(std::string_view text) {
  auto holder = std::make_shared<Holder>();
  if (!field_text::Trim(text).empty()) {
    // With false as third argument, the parser returns a discarded value instead of throwing its
    // own exception type, so malformed text is reported through Fail as well.
    const json root = json::parse(text, nullptr, false);
    if (root.is_discarded()) Fail("not valid JSON");
    Read(root, *holder);
  }
  // The callbacks capture a plain pointer on purpose. The context is part of the holder, so a
  // shared_ptr captured here would make the holder own itself and never be freed.
  Holder* h = holder.get();
  WordFieldContext& ctx = h->context;
  // The callbacks point into the holder, which the returned pointer keeps alive.
  ctx.DocumentProperty = [h](const std::string& name) { return Find(h->properties, name); };
  ctx.DocumentVariable = [h](const std::string& name) { return Find(h->variables, name); };
  ctx.DocumentDate = [h](const std::string& code) { return Find(h->dates, code); };
  // An unknown bookmark and a known one without a text both end as nullopt. The block and note
  // mark lookups work the same way.
  ctx.BookmarkText = [h](const std::string& name) -> std::optional<std::string> {
    const std::optional<Bookmark> b = Find(h->bookmarks, name);
    return b ? b->text : std::nullopt;
  };
  ctx.BookmarkBlock = [h](const std::string& name) -> std::optional<std::int32_t> {
    const std::optional<Bookmark> b = Find(h->bookmarks, name);
    return b ? b->block : std::nullopt;
  };
  ctx.NoteReferenceText = [h](const std::string& name) -> std::optional<std::string> {
    const std::optional<Bookmark> b = Find(h->bookmarks, name);
    return b ? b->note_mark : std::nullopt;
  };
  ctx.IsIndexComplete = [h] { return h->index_complete; };
  ctx.ParagraphNumber = [h](std::int32_t block) -> std::optional<std::string> {
    const std::optional<Block> b = Find(h->blocks, block);
    return b ? b->label : std::nullopt;
  };
  ctx.ParagraphNumberLevels = [h](std::int32_t block) -> std::optional<std::string> {
    const std::optional<Block> b = Find(h->blocks, block);
    return b ? b->levels : std::nullopt;
  };
  // Finds the nearest block in a style, ignoring the case of the style name. With matching blocks
  // 2, 5 and 9 and block 5 given, the search after it finds 9, while the search backwards finds 5
  // itself.
  ctx.StyleParagraph = [h](const std::string& style, std::int32_t block,
                           bool after) -> std::optional<WordStyledParagraph> {
    auto matches = [&](const Block& b) { return b.style && field_text::EqualsIgnoreCase(*b.style, style); };
    if (after) {
      for (auto it = h->blocks.upper_bound(block); it != h->blocks.end(); ++it) {
        if (matches(it->second)) return WordStyledParagraph{it->second.text.value_or(""), it->first};
      }
    } else {
      // upper_bound may return end(), so the iterator steps back before it is read. The loop stops
      // at begin(), which also covers an empty map.
      for (auto it = h->blocks.upper_bound(block); it != h->blocks.begin();) {
        --it;
        if (matches(it->second)) return WordStyledParagraph{it->second.text.value_or(""), it->first};
      }
    }
    return std::nullopt;
  };
  ctx.Headings = [h] { return h->headings; };
  ctx.IndexEntries = [h] { return h->entries; };
  // Points at the context but shares ownership of the whole holder. A copy of the WordFieldContext
  // itself would not keep the holder alive.
  return std::shared_ptr<WordFieldContext>(holder, &holder->context);
}

// New counters on each call make the result independent of earlier calls: "SEQ Figure" gives 1
// every time. The link that End also returns is dropped.
WordFieldOutput WordFieldJsonContext::Evaluate(std::string_view instruction,
                                               std::shared_ptr<WordFieldContext> context) {
  WordFieldStack stack(std::move(context));
  stack.Counters = std::make_shared<WordFieldSequenceCounters>();
  // Must come before AppendInstruction, which ignores text when no field is open. As Separate is
  // not called, End treats the field as one without a stored result and computes it.
  stack.Begin(false, false, std::nullopt);
  stack.AppendInstruction(instruction);
  return stack.End().first;
}

// An empty text prints nothing after its label, so it can be told from an absent one.
std::string WordFieldJsonContext::Describe(const WordFieldOutput& output) {
  auto or_none = [](const std::optional<std::string>& s) { return s ? *s : std::string("(none)"); };
  return "Text: " + or_none(output.Text) + "\nHtml: " + or_none(output.Html) +
         "\nIsSearchable: " + (output.IsSearchable ? "true" : "false") +
         "\nBaselineShiftPt: " + field_text::ShortestNumber(output.BaselineShiftPt) + "\n";
}

}  // namespace orv::viewer

// The generated tables of WordFieldEvaluator: TOC from the headings, INDEX from the XE entries and TOA from the
// TA entries. There are no pages in the viewer, so every page number is the "#" placeholder.
#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "viewer/fields/word_field_evaluator.h"
#include "viewer/fields/word_field_text.h"
#include "viewer/html/word_html_text.h"

namespace orv::viewer {
namespace {

// Both ends are included. A reversed range such as 3 to 1 contains no level.
struct LevelRange {
  std::int32_t low = 1, high = 9;
  bool Contains(std::int32_t level) const { return level >= low && level <= high; }
};

// "2-3", or "2" for one level; anything else is 1 to 9.
LevelRange RangeOf(const std::optional<std::string>& argument) {
  if (!argument) return {};
  // The low end stops at the first dash and the high end starts after the last, so "1-2-3" is 1 to
  // 3. Without a dash both parse the whole text, and "2" is 2 to 2. When either half is no number,
  // as in "-3" with its empty low end, the whole argument falls back to 1 to 9.
  const std::size_t first_dash = argument->find('-'), last_dash = argument->rfind('-');
  const std::string_view text(*argument);
  const std::optional<std::int32_t> low = field_text::ParseInt32(text.substr(0, first_dash));
  const std::optional<std::int32_t> high =
      field_text::ParseInt32(last_dash == std::string::npos ? text : text.substr(last_dash + 1));
  if (!low || !high) return {};
  return LevelRange{*low, *high};
}

// The styles of a TOC's \t switch with their levels: "Title,1,Heading 2,2" (";" in the locales that list with it);
// a style without a level after it is at level 1.
std::vector<std::pair<std::string, std::int32_t>> StyleLevelsOf(const std::optional<std::string>& argument) {
  std::vector<std::pair<std::string, std::int32_t>> styles;
  if (!argument) return styles;
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = argument->find_first_of(",;", start);
    // After the last separator comma is npos, and the huge count makes substr take the rest of the
    // text.
    parts.emplace_back(field_text::Trim(std::string_view(*argument).substr(start, comma - start)));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  // A part after a name is consumed only when it is a number; otherwise it is the next name.
  // "Title,Heading 2,2" gives Title at level 1, since "Heading 2" does not parse, and then Heading
  // 2 at level 2.
  for (std::size_t i = 0; i < parts.size();) {
    const std::string& name = parts[i++];
    std::int32_t level = 1;
    if (i < parts.size()) {
      if (const std::optional<std::int32_t> given = field_text::ParseInt32(parts[i])) {
        // Levels are forced into 1 to 9, so "Title,12" puts Title at level 9.
        level = std::clamp(*given, 1, 9);
        ++i;
      }
    }
    // An empty name is dropped together with the level it consumed, so ",2" adds nothing.
    if (!name.empty()) styles.emplace_back(name, level);
  }
  return styles;
}

// Each level is indented by 1.5em: level 2 gives "1.5" and level 3 gives "3". The number always
// has a decimal point, as CSS needs, whatever the process locale.
std::string Indent(std::int64_t levels_below_top) {
  return field_text::ShortestNumber(static_cast<double>(levels_below_top) * 1.5);
}

WordFieldOutput Table(std::string text, std::string html) {
  WordFieldOutput out;
  out.Text = std::move(text);
  out.Html = std::move(html);
  out.IsSearchable = true;
  return out;
}

// Shared by INDEX and TOA; the TOC writes its own placeholder with the title PAGEREF.
constexpr std::string_view kPagePlaceholder = "<span class=\"field-page-placeholder\" title=\"PAGE\">#</span>";

}  // namespace

// Collects the entries in a map keyed by block index, which both removes duplicates and puts them
// in document order, then writes markup and plain text side by side. The context is told of the
// read before any early return, so that happens for an empty table too.
WordFieldOutput WordFieldEvaluator::TableOfContents(const WordFieldInstruction& ins, WordFieldContext& ctx) {
  ctx.ReadsCompleteIndex();
  if (!ctx.Headings) return WordFieldOutput::Empty();
  const LevelRange range = RangeOf(ins.SwitchArgument("\\o"));
  // The entries: the headings within the \o range (all of them without \o, unless \t names the styles instead)
  // and the paragraphs of the \t styles at their levels, in document order; a paragraph listed both ways once,
  // at its \t level.
  const std::vector<std::pair<std::string, std::int32_t>> styles = StyleLevelsOf(ins.SwitchArgument("\\t"));
  std::map<std::int32_t, WordDocumentHeading> entries;
  if (ctx.StyleParagraph) {
    for (const auto& [style, level] : styles) {
      // Starts below block 0 so that the first block can be found as well.
      std::int32_t after = -1;
      while (const std::optional<WordStyledParagraph> found = ctx.StyleParagraph(style, after, true)) {
        // A lookup that does not move forward ends the search; without this the loop could run
        // forever.
        if (found->Block <= after) break;
        after = found->Block;
        if (!found->Text.empty()) {
          // Overwrites, so when two listed styles find the same block the later one sets the
          // level.
          entries.insert_or_assign(found->Block, WordDocumentHeading{found->Block, level, found->Text});
        }
      }
    }
  }
  if (ins.Has("\\o") || !ins.Has("\\t")) {
    for (const WordDocumentHeading& h : ctx.Headings()) {
      // try_emplace leaves an existing entry alone, which is how the level from \t wins over the
      // heading's own.
      if (range.Contains(h.Level)) entries.try_emplace(h.BlockIndex, h);
    }
  }
  // Has is needed beside the range, because RangeOf gives 1 to 9 for a missing argument. A bare \n
  // therefore drops the page placeholder at levels 1 to 9, and "\n 2-3" only at levels 2 and 3.
  const bool suppress = ins.Has("\\n");
  const LevelRange suppressed = RangeOf(ins.SwitchArgument("\\n"));
  const bool links = ins.Has("\\h");
  std::string html = "<span class=\"field-toc\" style=\"display:block\">", text;
  for (const auto& entry : entries) {
    const WordDocumentHeading& h = entry.second;
    html += "<span class=\"toc-line\" style=\"display:block;padding-inline-start:" +
            Indent(static_cast<std::int64_t>(h.Level) - 1) + "em\">";
    if (links) html += "<a class=\"link\" href=\"#block-" + std::to_string(h.BlockIndex) + "\">";
    WordHtmlText::AppendEncoded(html, h.Text);
    if (links) html += "</a>";
    if (!(suppress && suppressed.Contains(h.Level))) {
      html += "<span class=\"toc-leader\"> </span><span class=\"field-page-placeholder\" title=\"PAGEREF\">#</span>";
    }
    html += "</span>";
    text += h.Text + "\n";
  }
  // Each entry adds at least its line end, so an empty text means there were no entries.
  if (text.empty()) return WordFieldOutput::Empty();
  return Table(std::move(text), html + "</span>");
}

// Builds the index as a flat sorted map in which every prefix of an entry's colon path is a node.
// "Fruit:Apple" makes the keys FRUIT and FRUIT, U+0001, APPLE. U+0001 sorts below the space and
// the letters, so sub-entries follow their parent directly, ahead of an entry such as "Fruit
// salad".
WordFieldOutput WordFieldEvaluator::BuiltIndex(const WordFieldInstruction& ins, WordFieldContext& ctx) {
  ctx.ReadsCompleteIndex();
  if (!ctx.IndexEntries) return WordFieldOutput::Empty();
  std::string separator = ins.SwitchArgument("\\e").value_or(std::string());
  if (separator.empty()) separator = ", ";
  std::string type = ins.SwitchArgument("\\f").value_or(std::string());
  if (type.empty()) type = "I";

  struct Node {
    std::vector<std::string> levels;
    std::optional<std::string> cross_reference;
    std::int64_t references = 0;
  };
  std::map<std::string, Node> nodes;  // by the upper-cased path, levels joined with U+0001
  for (const WordFieldIndexEntry& entry : ctx.IndexEntries()) {
    const WordFieldInstruction xe = WordFieldInstruction::Parse(entry.Instruction);
    if (xe.Code() != "XE" || xe.Arguments().empty()) continue;
    std::string own_type = xe.SwitchArgument("\\f").value_or(std::string());
    // The same default as for the index itself, so entries without a type land in an index without
    // one.
    if (own_type.empty()) own_type = "I";
    if (!field_text::EqualsIgnoreCase(own_type, type)) continue;
    std::vector<std::string> parts;
    const std::string& path = xe.Arguments().front();
    std::size_t start = 0;
    for (;;) {
      const std::size_t colon = path.find(':', start);
      parts.emplace_back(field_text::Trim(std::string_view(path).substr(start, colon - start)));
      if (colon == std::string::npos) break;
      start = colon + 1;
    }
    std::string key;
    for (std::size_t k = 0; k < parts.size(); ++k) {
      if (k > 0) key += '\x01';
      key += parts[k];
      Node& node = nodes[field_text::ToUpperInvariant(key)];
      // The first spelling met is the one shown; "fruit" and "Fruit" share a node.
      if (node.levels.empty()) node.levels.assign(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(k + 1));
      // Only the full path takes the reference. A parent known only through its sub-entries keeps
      // a count of 0 and is written as a bare line.
      if (k + 1 == parts.size()) {
        // The last non-empty cross-reference wins, and it is written in place of the page
        // placeholders.
        if (std::optional<std::string> see = xe.SwitchArgument("\\t"); see && !see->empty()) node.cross_reference = see;
        ++node.references;
      }
    }
  }
  if (nodes.empty()) return WordFieldOutput::Empty();
  std::string html = "<span class=\"field-index\" style=\"display:block\">", text;
  for (const auto& [key, node] : nodes) {
    html += "<span class=\"index-line\" style=\"display:block;padding-inline-start:" +
            Indent(static_cast<std::int64_t>(node.levels.size()) - 1) + "em\">";
    WordHtmlText::AppendEncoded(html, node.levels.back());
    text += node.levels.back();
    if (node.cross_reference) {
      WordHtmlText::AppendEncoded(html, separator);
      WordHtmlText::AppendEncoded(html, *node.cross_reference);
      text += separator + *node.cross_reference;
    } else {
      for (std::int64_t r = 0; r < node.references; ++r) {
        // The chosen separator stands only before the first placeholder. With ": " and two
        // references the line reads "Apple: #, #", while the plain text holds just "Apple".
        if (r == 0) {
          WordHtmlText::AppendEncoded(html, separator);
        } else {
          html += ", ";
        }
        html += kPagePlaceholder;
      }
    }
    html += "</span>";
    text += '\n';
  }
  return Table(std::move(text), html + "</span>");
}

WordFieldOutput WordFieldEvaluator::TableOfAuthorities(const WordFieldInstruction& ins, WordFieldContext& ctx) {
  ctx.ReadsCompleteIndex();
  if (!ctx.IndexEntries) return WordFieldOutput::Empty();
  const std::optional<std::string> category = ins.SwitchArgument("\\c");
  std::map<std::string, std::string> citations;  // upper-cased → the first form written
  for (const WordFieldIndexEntry& entry : ctx.IndexEntries()) {
    const WordFieldInstruction ta = WordFieldInstruction::Parse(entry.Instruction);
    if (ta.Code() != "TA") continue;
    const std::optional<std::string> citation = ta.SwitchArgument("\\l");
    if (!citation || citation->empty()) continue;
    // The category must match exactly. An entry without \c differs from any category asked for and
    // is left out.
    if (category && !category->empty() && ta.SwitchArgument("\\c") != category) continue;
    // Citations that differ only in case become one line in the first form written, and the
    // upper-cased key sets the order.
    citations.try_emplace(field_text::ToUpperInvariant(*citation), *citation);
  }
  if (citations.empty()) return WordFieldOutput::Empty();
  std::string html = "<span class=\"field-toa\" style=\"display:block\">", text;
  for (const auto& [key, citation] : citations) {
    html += "<span class=\"toa-line\" style=\"display:block\">";
    WordHtmlText::AppendEncoded(html, citation);
    html += "<span class=\"toc-leader\"> </span>";
    html += kPagePlaceholder;
    html += "</span>";
    // Line ends stand between the citations, with none after the last, unlike in the other two
    // tables.
    if (!text.empty()) text += '\n';
    text += citation;
  }
  return Table(std::move(text), html + "</span>");
}

}  // namespace orv::viewer

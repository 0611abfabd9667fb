/*
 * Cuts a paragraph's finished HTML into spans so that its last tab can be laid out with flex.
 * ForStops or EndAligned fixes the kind and the CSS once; Apply then scans the content, finds the
 * cut points and builds the result in a separate string. The span writers depend on order:
 * OpenBefore, AppendTab, at most one AppendDecimalSign, then Close, each later one closing the
 * span left open before it. OpenTags carries the state that keeps inline elements properly nested
 * across the cuts.
 */
#include "viewer/html/word_tab_layout.h"

#include <algorithm>

#include "viewer/html/word_html_text.h"

namespace orv::viewer {

namespace {

// The zero basis with growth lets the leader take whatever width the texts leave. An unknown or
// empty leader adds no border, leaving a blank gap.
std::string LeaderCss(std::string_view leader) {
  return "flex:1 1 0;min-width:0.5em;margin:0 0.2em;" + WordTabLayout::LeaderBorder(leader);
}

// These elements have no close tag, so counting them as open would make a later close tag remove
// the wrong entry.
bool IsVoidElement(std::string_view name) {
  return name == "br" || name == "img" || name == "hr" || name == "wbr" || name == "input" || name == "col";
}

// The open tags of generated HTML from `from` to `to`, tracked tag by tag: the text of each open tag, and how many
// of them hold a text box or a drawn shape (whose tabs are their own paragraphs').
struct OpenTags {
  // Views into the scanned HTML, valid only while that string is unchanged. Boxes runs parallel to
  // it, so both are pushed and popped together.
  std::vector<std::string_view> Tags;
  std::vector<bool> Boxes;
  int BoxDepth = 0;

  // Reads the tag at html[at] ('<'); the position after it.
  std::size_t Read(std::string_view html, std::size_t at) {
    const std::size_t end = html.find('>', at);
    // An unfinished tag swallows the rest, which ends the caller's loop.
    if (end == std::string_view::npos) return html.size();
    const std::string_view tag = html.substr(at, end + 1 - at);
    if (tag.size() > 1 && tag[1] == '/') {
      // The close tag's name is not compared: it closes the innermost entry, and a close tag with
      // nothing open is ignored.
      if (!Tags.empty()) {
        if (Boxes.back()) --BoxDepth;
        Tags.pop_back();
        Boxes.pop_back();
      }
    } else if (tag.size() > 1 && tag[1] != '!' && !tag.ends_with("/>")) {
      std::size_t name_end = 1;
      while (name_end < tag.size() && tag[name_end] != ' ' && tag[name_end] != '>' && tag[name_end] != '/') {
        ++name_end;
      }
      const std::string_view name = tag.substr(1, name_end - 1);
      if (!IsVoidElement(name)) {
        // The class must start with one of these names to match. Elements nested in a box leave
        // BoxDepth above zero until the box itself closes.
        const bool box = name == "svg" || tag.find("class=\"text-box") != std::string_view::npos ||
                         tag.find("class=\"word-shape") != std::string_view::npos;
        Tags.push_back(tag);
        Boxes.push_back(box);
        if (box) ++BoxDepth;
      }
    }
    return end + 1;
  }

  std::string Closes() const {
    std::string out;
    // Innermost first, the reverse of Opens, so that the elements nest correctly.
    for (auto it = Tags.rbegin(); it != Tags.rend(); ++it) {
      std::size_t name_end = 1;
      while (name_end < it->size() && (*it)[name_end] != ' ' && (*it)[name_end] != '>') ++name_end;
      out += "</";
      out += it->substr(1, name_end - 1);
      out += '>';
    }
    return out;
  }
  std::string Opens() const {
    std::string out;
    // Repeats the whole tags with their attributes, so a run's style continues after the cut.
    for (const std::string_view tag : Tags) out += tag;
    return out;
  }
};

}  // namespace

std::string WordTabLayout::LeaderBorder(std::string_view leader) {
  if (leader == "dot" || leader == "middleDot") return "border-bottom:0.15em dotted currentColor;";
  if (leader == "hyphen") return "border-bottom:1px dashed currentColor;";
  if (leader == "underscore") return "border-bottom:1px solid currentColor;";
  if (leader == "heavy") return "border-bottom:2px solid currentColor;";
  if (leader == "equal") return "border-bottom:3px double currentColor;";
  return {};
}

WordTabLayout WordTabLayout::ForStops(const std::vector<WordTabStop>& stops, std::int32_t start_indent_twips) {
  WordTabLayout layout;
  if (stops.empty()) return layout;
  // Takes the last element without comparing positions, so the order of the list matters.
  const WordTabStop& last = stops.back();
  if (last.Alignment == "right" || last.Alignment == "end") {
    layout.kind_ = Kind::End;
  } else if (last.Alignment == "decimal") {
    layout.kind_ = Kind::Decimal;
    layout.decimal_sign_ = last.DecimalSign;
    // The decimal part fills the line from the stop to its end edge, so the sign stands at the stop.
    const std::int64_t from_start = std::max<std::int64_t>(
        static_cast<std::int64_t>(last.PositionTwips) - start_indent_twips, 0);
    layout.decimal_css_ = "flex:0 0 calc(100% - " +
                          WordParagraphFormatting::TwipsToPt(static_cast<std::int32_t>(
                              std::min<std::int64_t>(from_start, 31680 * 20))) +
                          "pt);text-align:start";
  } else {
    return layout;
  }
  layout.leader_css_ = LeaderCss(last.Leader.value_or(""));
  return layout;
}

WordTabLayout WordTabLayout::EndAligned(std::string_view leader) {
  WordTabLayout layout;
  layout.kind_ = Kind::End;
  layout.leader_css_ = LeaderCss(leader);
  return layout;
}

bool WordTabLayout::Apply(std::string& html, std::size_t content_start) const {
  // The bounds check comes first because substr throws when the start lies past the end.
  if (kind_ == Kind::None || content_start > html.size()) return false;
  const std::string_view content = std::string_view(html).substr(content_start);
  // The last tab of the paragraph's own text, and the tags open there.
  std::size_t tab = std::string_view::npos;
  OpenTags at_tab;
  {
    OpenTags tags;
    for (std::size_t i = 0; i < content.size();) {
      if (content[i] == '<') {
        i = tags.Read(content, i);
        continue;
      }
      // Each match overwrites the previous one, so the last tab wins. The copy of the tags is
      // needed because scanning goes on past it.
      if (content[i] == '\t' && tags.BoxDepth == 0) {
        tab = i;
        at_tab = tags;
      }
      ++i;
    }
  }
  if (tab == std::string_view::npos) return false;
  std::string out;
  OpenBefore(out);
  out.append(content.substr(0, tab));
  out += at_tab.Closes();
  AppendTab(out);
  out += at_tab.Opens();
  std::size_t rest = tab + 1;
  if (kind_ == Kind::Decimal) {
    // Starts from the tags open at the tab, so those opened or closed before the sign are counted
    // too.
    OpenTags tags = at_tab;
    std::size_t sign = std::string_view::npos;
    for (std::size_t i = rest; i < content.size();) {
      if (content[i] == '<') {
        i = tags.Read(content, i);
        continue;
      }
      if (content[i] == decimal_sign_ && tags.BoxDepth == 0) {
        sign = i;
        break;
      }
      ++i;
    }
    if (sign != std::string_view::npos) {
      out.append(content.substr(rest, sign - rest));
      out += tags.Closes();
      AppendDecimalSign(out);
      out += tags.Opens();
      // The sign itself opens the decimal part: "<b>12.5</b>" becomes "<b>12</b>", the new span,
      // then "<b>.5</b>".
      rest = sign;
    }
    out.append(content.substr(rest));
    Close(out, sign == std::string_view::npos);
  } else {
    out.append(content.substr(rest));
    Close(out, false);
  }
  // Must come last, since content and the stored tags still point into html until here.
  html.replace(content_start, std::string::npos, out);
  return true;
}

void WordTabLayout::OpenBefore(std::string& out) { out += "<span class=\"tab-before\">"; }

void WordTabLayout::AppendTab(std::string& out) const {
  out += "</span>";
  WordHtmlText::AppendOpenTag(out, "span", leader_css_, "tab-leader", std::nullopt, std::nullopt);
  // flex:none keeps the text after the tab at its natural width while the leader grows.
  out += "</span><span class=\"tab-after\" style=\"flex:none\">";
}

void WordTabLayout::AppendDecimalSign(std::string& out) const {
  out += "</span>";
  WordHtmlText::AppendOpenTag(out, "span", decimal_css_, "tab-decimal", std::nullopt, std::nullopt);
}

void WordTabLayout::Close(std::string& out, bool decimal_missing) const {
  out += "</span>";
  if (kind_ == Kind::Decimal && decimal_missing) {
    WordHtmlText::AppendOpenTag(out, "span", decimal_css_, "tab-decimal", std::nullopt, std::nullopt);
    out += "</span>";
  }
}

}  // namespace orv::viewer

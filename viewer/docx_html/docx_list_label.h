#pragma once
// The label of one numbered paragraph as the body scan records it and the block renderer writes it: the label
// text with what follows it, the level's own run CSS and paragraph properties, its alignment and list context.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "viewer/html/word_list_label_html.h"

namespace orv::viewer {

enum class DocxListLabelSuffix : std::uint8_t { Tab = 0, Space = 1, Nothing = 2 };

// The label of one numbered paragraph.
struct DocxListLabel {
  std::string Text;
  DocxListLabelSuffix Suffix = DocxListLabelSuffix::Tab;
  std::string LevelCss;           // CSS of the level's run properties; empty for none
  std::string LevelParagraphXml;  // the level's pPr as unindented XML; empty for none
  WordListLabelAlignment Alignment = WordListLabelAlignment::Start;
  std::string Context;  // the list context strings joined with U+0001

  // "space" and "nothing" (exactly); anything else is a tab.
  static DocxListLabelSuffix SuffixOf(std::optional<std::string_view> suffix);
  // "center"; "right" or "end"; anything else is the start.
  static WordListLabelAlignment AlignmentOf(std::optional<std::string_view> justification);

  bool operator==(const DocxListLabel&) const = default;
  std::string ToString() const;
};

}  // namespace orv::viewer

template <>
struct std::hash<orv::viewer::DocxListLabel> {
  std::size_t operator()(const orv::viewer::DocxListLabel& label) const noexcept;
};

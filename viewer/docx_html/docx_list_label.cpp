/*
 * Maps the suffix and justification values of a list level to enums, and gives the label record a
 * text form and a hash. Both mappings accept an absent value and fall back to a default. ToString
 * and the hash cover the same six fields, so a new field has to be added to both.
 */
#include "viewer/docx_html/docx_list_label.h"

namespace orv::viewer {
namespace {

std::string LabelSuffixText(DocxListLabelSuffix suffix) {
  switch (suffix) {
    case DocxListLabelSuffix::Space:
      return "Space";
    case DocxListLabelSuffix::Nothing:
      return "Nothing";
    default:
      return "Tab";
  }
}

// The result depends on the order of the calls, so equal values in different fields do not cancel
// out as they would with a plain xor.
std::size_t HashMix(std::size_t h, std::size_t v) {
  return h ^ (v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}

}  // namespace

// An absent value equals neither string and so gives Tab, as does an unknown one.
DocxListLabelSuffix DocxListLabel::SuffixOf(std::optional<std::string_view> suffix) {
  if (suffix == "space") return DocxListLabelSuffix::Space;
  if (suffix == "nothing") return DocxListLabelSuffix::Nothing;
  return DocxListLabelSuffix::Tab;
}

WordListLabelAlignment DocxListLabel::AlignmentOf(std::optional<std::string_view> justification) {
  if (justification == "center") return WordListLabelAlignment::Center;
  if (justification == "right" || justification == "end") return WordListLabelAlignment::End;
  return WordListLabelAlignment::Start;
}

std::string DocxListLabel::ToString() const {
  // Indexed by the enum's number, so the order must match its values; the modulo keeps the index
  // inside the table.
  static constexpr std::string_view kAlignments[] = {"Start", "Center", "End"};
  return "DocxListLabel { Text = " + Text + ", Suffix = " + LabelSuffixText(Suffix) + ", LevelCss = " + LevelCss +
         ", LevelParagraphXml = " + LevelParagraphXml +
         ", Alignment = " + std::string(kAlignments[static_cast<std::size_t>(Alignment) % 3]) +
         ", Context = " + Context + " }";
}

}  // namespace orv::viewer

std::size_t std::hash<orv::viewer::DocxListLabel>::operator()(const orv::viewer::DocxListLabel& l) const noexcept {
  std::size_t h = std::hash<std::string>{}(l.Text);
  h = orv::viewer::HashMix(h, static_cast<std::size_t>(l.Suffix));
  h = orv::viewer::HashMix(h, std::hash<std::string>{}(l.LevelCss));
  h = orv::viewer::HashMix(h, std::hash<std::string>{}(l.LevelParagraphXml));
  h = orv::viewer::HashMix(h, static_cast<std::size_t>(l.Alignment));
  return orv::viewer::HashMix(h, std::hash<std::string>{}(l.Context));
}


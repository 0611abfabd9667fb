/*
 * Builds the numbering of footnote and endnote marks in layers: the defaults of the two members,
 * then what the constructor reads from the settings part, then a section's own values, which In
 * lays over a copy. A value that is absent leaves the layer below in place. Take fills a section's
 * layer one property at a time from names and values already taken out of the markup, so it needs
 * no element tree.
 */
#include "viewer/docx_html/docx_note_number_formats.h"

#include "viewer/docx_html/docx_attribute_rules.h"
#include "viewer/docx_html/docx_namespaces.h"

namespace orv::viewer {
namespace {

constexpr std::string_view kW = DocxNamespaces::kWordprocessingMl;

void Read(const WordXmlElement& root, std::string_view properties, DocxNoteNumberFormats::Numbering& numbering) {
  const WordXmlElement* pr = root.FirstElement(kW, properties);
  if (pr == nullptr) return;
  const auto value = [&](std::string_view name) -> std::optional<std::string_view> {
    const WordXmlElement* e = pr->FirstElement(kW, name);
    return e != nullptr ? e->AttributeValue(kW, "val") : std::nullopt;
  };
  if (const auto format = value("numFmt")) numbering.Format = std::string(*format);
  // A numStart that is absent or not a number keeps the default of 1.
  if (const auto start = DocxAttributeRules::TwipsAttribute(pr->FirstElement(kW, "numStart"), "val"))
    numbering.Start = *start;
  if (const auto restart = value("numRestart")) numbering.RestartsEachSection = *restart == "eachSect";
}

}  // namespace

DocxNoteNumberFormats::Numbering DocxNoteNumberFormats::In(WordDocumentNoteKind kind,
                                                            const SectionNumbering& section) const {
  Numbering numbering = Of(kind);
  if (section.Format) numbering.Format = *section.Format;
  if (section.Start) numbering.Start = *section.Start;
  // This tests presence, not truth: a section whose numRestart is "continuous" stores false and so
  // turns off a restart that the settings asked for.
  if (section.RestartsEachSection) numbering.RestartsEachSection = *section.RestartsEachSection;
  return numbering;
}

void DocxNoteNumberFormats::Take(SectionNumbering& section, std::string_view property, std::string_view value) {
  if (property == "numFmt") {
    section.Format = std::string(value);
  } else if (property == "numStart") {
    if (const auto start = DocxAttributeRules::ParseInt32(value)) section.Start = *start;
  } else if (property == "numRestart") {
    section.RestartsEachSection = value == "eachSect";
  }
}

DocxNoteNumberFormats::DocxNoteNumberFormats(const WordXmlElement* settings_root) {
  if (settings_root == nullptr) return;
  Read(*settings_root, "footnotePr", footnotes_);
  Read(*settings_root, "endnotePr", endnotes_);
}

}  // namespace orv::viewer

#pragma once
// How a package numbers its footnote and endnote marks, from the settings part's footnotePr and endnotePr: the
// number format (a name for DocxNumberingDefinitions::FormatNumber), the first number and whether each section
// starts over. Immutable.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "viewer/core/word_document_records.h"
#include "viewer/core/word_xml_element.h"

namespace orv::viewer {

class DocxNoteNumberFormats {
 public:
  struct Numbering {
    std::string Format;
    std::int32_t Start = 1;
    // numRestart "eachSect"; "eachPage" counts on, as pages are not laid out.
    bool RestartsEachSection = false;
    bool operator==(const Numbering&) const = default;
  };

  // What a section's own footnotePr or endnotePr gives, which replaces the settings' in that section.
  struct SectionNumbering {
    std::optional<std::string> Format;
    std::optional<std::int32_t> Start;
    std::optional<bool> RestartsEachSection;
    bool operator==(const SectionNumbering&) const = default;
  };
  using SectionNotes = std::array<SectionNumbering, 2>;  // footnotes, endnotes

  // The settings part's root element, or null for a package without one.
  explicit DocxNoteNumberFormats(const WordXmlElement* settings_root = nullptr);

  const std::string& FootnoteFormat() const { return footnotes_.Format; }
  const std::string& EndnoteFormat() const { return endnotes_.Format; }
  const Numbering& Of(WordDocumentNoteKind kind) const {
    return kind == WordDocumentNoteKind::Endnote ? endnotes_ : footnotes_;
  }
  // The numbering of a kind in a section that gives its own.
  Numbering In(WordDocumentNoteKind kind, const SectionNumbering& section) const;
  // A note property's value as a footnotePr or endnotePr child gives it: numFmt, numStart, numRestart.
  static void Take(SectionNumbering& section, std::string_view property, std::string_view value);

 private:
  Numbering footnotes_{"decimal"};
  Numbering endnotes_{"lowerRoman"};
};

}  // namespace orv::viewer

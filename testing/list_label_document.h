#pragma once
// A generated document of numbered paragraphs that each state the label they should carry ("label [2.a.I] a
// skipped level"), written as a .docx and as its .doc, RTF and OpenDocument twins from one description: number
// formats, multi-level labels, skipped and never-used levels, start values and overrides, restarts, legal
// numbering, bullets and unnumbered paragraphs between the items of a list.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::testing {

struct ListLabelLevel {
  std::string Format = "decimal";  // the WordprocessingML numFmt
  std::uint8_t Nfc = 0;            // the .doc code of the same format
  std::string Text = "%1.";        // %1 … %9 stand for the levels' numbers
  std::optional<std::int32_t> Start = 1;  // none: no start written, which counts from 0
  std::optional<std::int32_t> Restart;  // lvlRestart: restarted only by this level (1-based) or a shallower one
  bool Legal = false;
};

// An abstract list (.doc: a list definition), by id.
struct ListLabelList {
  std::int32_t Id = 0;
  std::vector<ListLabelLevel> Levels;
  // Whether the RTF and OpenDocument forms can say what the list says (RTF has no restart by a chosen level;
  // OpenDocument counts skipped levels, legal numbering and compound labels its own way). A twin writes the
  // paragraphs of a list it cannot say without a list and without a stated label.
  bool InRtf = true;
  bool InOdt = true;
};

// A list instance (.doc: a list override, whose ilfo is its place in Instances plus one) with its start overrides
// by level.
struct ListLabelInstance {
  std::int32_t Id = 0;
  std::int32_t List = 0;
  std::map<std::int32_t, std::int32_t> StartOverrides;
};

// A paragraph of an instance at a level, or, with Instance 0, an unnumbered one.
struct ListLabelParagraph {
  std::int32_t Instance = 0;
  std::int32_t Level = 0;
  std::string Label;
  std::string Note;
};

struct ListLabelDocument {
  std::vector<ListLabelList> Lists;
  std::vector<ListLabelInstance> Instances;
  std::vector<ListLabelParagraph> Paragraphs;

  // The cases the viewer's tests check, in one document.
  static ListLabelDocument Standard();

  // A numbered paragraph's text: "label [" label "] " note; an unnumbered one's: its note.
  static std::string TextOf(const ListLabelParagraph& paragraph);
  // The label a paragraph's text states; none when it states none.
  static std::optional<std::string> StatedLabel(std::string_view text);

  // One paragraph of rendered HTML: the text of its list marker (none without one) and the rest of its text,
  // character references decoded.
  struct RenderedParagraph {
    std::optional<std::string> Label;
    std::string Text;
  };
  // The paragraphs of a block's HTML in the order they open (p, h1 to h6, text-box paragraphs), a paragraph's
  // text without the text of those nested in it.
  static std::vector<RenderedParagraph> ReadParagraphs(std::string_view html);

  // The .docx package: numbering part, then one body paragraph per paragraph.
  std::vector<std::uint8_t> Docx() const;
  // The .doc twin: the same lists as list definitions and overrides, the paragraphs numbered by sprmPIlfo and
  // sprmPIlvl.
  std::vector<std::uint8_t> Doc() const;
  // The RTF twin: a list table and list overrides, the paragraphs numbered by \ls and \ilvl, the last one ended by
  // the document's end rather than \par, as some writers leave it.
  std::string Rtf() const;
  // The OpenDocument twin: a list style per list, each paragraph a list continuing its list's first one, an
  // instance's start override the start value of its first item.
  std::vector<std::uint8_t> Odt() const;
};

}  // namespace orv::testing

/*
 * Describes one document of numbered paragraphs and writes it as .docx, .doc, RTF and
 * OpenDocument, so that the list labels of the formats can be compared. Standard fills the lists,
 * the instances over them and the paragraphs in order, each numbered paragraph with the label it
 * must show. TextOf puts that label into the paragraph's own text, and the four writers use it. On
 * the way back ReadParagraphs splits rendered HTML into marker label and text, and StatedLabel
 * takes the expected label out of the text again. Lists that RTF or OpenDocument cannot express
 * are flagged at the end of Standard, and those two writers turn their paragraphs into plain ones.
 */
#include "testing/list_label_document.h"

#include <algorithm>
#include <set>
#include <string>

#include "base/utf.h"
#include "base/utf_append.h"
#include "testing/doc/doc_formatting_writer.h"
#include "testing/docx_package_builder.h"
#include "testing/odt_package_builder.h"

namespace orv::testing {
namespace {

// A start of nullopt means that the level states none, which differs from the default of 1. Legal
// and Restart are not parameters; Standard sets them on the list after adding it.
ListLabelLevel Level(std::string format, std::uint8_t nfc, std::string text, std::optional<std::int32_t> start = 1) {
  ListLabelLevel level;
  level.Format = std::move(format);
  level.Nfc = nfc;
  level.Text = std::move(text);
  level.Start = start;
  return level;
}

// The .doc form of level k: each %n of its text becomes the character n - 1, its 1-based position recorded; the
// indents of the .docx levels (sprmPDxaLeft, sprmPDxaLeft1).
DocListLevel DocLevel(const ListLabelLevel& level, std::size_t k) {
  DocListLevel out;
  // The operand is two bytes, low byte first: 720 is 0x02D0 and becomes D0 02, and -360 becomes 98
  // FE in two's complement.
  const auto le16 = [](std::int32_t v) {
    return DocBytes{static_cast<std::uint8_t>(v & 0xFF), static_cast<std::uint8_t>((v >> 8) & 0xFF)};
  };
  out.paragraph_sprms = DocSprm(0x840F, le16(720 * static_cast<std::int32_t>(k + 1)));
  Append(out.paragraph_sprms, DocSprm(0x8411, le16(-360)));
  // A level without a start is written as 0, the number such a level counts from in list 17.
  out.start = level.Start.value_or(0);
  out.nfc = level.Nfc;
  out.legal = level.Legal;
  // Restart counts levels from 1, so 0 means never and 1 means by level 0 only. An unset Restart
  // leaves both fields alone, and the level then restarts after any higher level.
  if (level.Restart) {
    out.no_restart = true;
    out.restart_limit = static_cast<std::uint8_t>(*level.Restart);
  }
  std::string_view text = level.Text;
  while (!text.empty()) {
    if (text.size() >= 2 && text[0] == '%' && text[1] >= '1' && text[1] <= '9') {
      out.text.push_back(static_cast<char16_t>(text[1] - '1'));
      // The position is taken after the push, which makes it 1-based. "%1.%2" becomes the
      // characters 0, '.', 1 with the positions 1 and 3.
      out.placeholders.push_back(static_cast<std::uint8_t>(out.text.size()));
      text.remove_prefix(2);
      continue;
    }
    // Searching from 1 keeps the loop moving: a '%' that starts no placeholder is taken as plain
    // text, where a search from 0 would find it again and remove nothing.
    const std::size_t next = text.find('%', 1);
    const std::string_view plain = text.substr(0, next);
    out.text += base::Utf8ToUtf16(plain);
    text.remove_prefix(plain.size());
  }
  return out;
}

// Text for RTF: \, { and } escaped, anything beyond ASCII as \uN?.
std::string RtfText(std::string_view utf8) {
  std::string out;
  for (const char16_t c : base::Utf8ToUtf16(utf8)) {
    if (c == u'\\' || c == u'{' || c == u'}') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += "\\u" + std::to_string(static_cast<std::int16_t>(c)) + "?";
    }
  }
  return out;
}

std::string RtfByte(std::size_t value) {
  // Only the low eight bits are written, always as two digits, so 5 gives \'05.
  static constexpr char kHex[] = "0123456789abcdef";
  return std::string("\\'") + kHex[(value >> 4) & 0xF] + kHex[value & 0xF];
}

// The OpenDocument num-format of a WordprocessingML format, as office suites write it; none where OpenDocument
// has none.
std::optional<std::string> OdtFormat(std::string_view format) {
  static constexpr std::pair<std::string_view, std::string_view> kFormats[] = {
      {"decimal", "1"}, {"lowerLetter", "a"}, {"upperLetter", "A"}, {"lowerRoman", "i"}, {"upperRoman", "I"},
      {"none", ""}, {"ordinal", "1st"}, {"cardinalText", "One"}, {"ordinalText", "First"},
      {"chicago", "*, \xE2\x80\xA0, \xE2\x80\xA1, \xC2\xA7, **, \xE2\x80\xA0\xE2\x80\xA0, ..."},
      {"decimalZero", "01, 02, 03, ..."}, {"hebrew1", "\xD7\x90, \xD7\x99, \xD7\xA7, ..."},
      {"hebrew2", "\xD7\x90, \xD7\x91, \xD7\x92, ..."},
      {"russianLower", "\xD0\xB0, \xD0\xB1, .., \xD0\xB0\xD0\xB0, \xD0\xB0\xD0\xB1, ... (ru)"},
      {"arabicAbjad", "\xD8\xA7, \xD8\xA8, \xD8\xAC, ..."},
      {"ideographTraditional", "\xE7\x94\xB2, \xE4\xB9\x99, \xE4\xB8\x99, ..."},
      {"japaneseCounting", "\xE4\xB8\x80, \xE4\xBA\x8C, \xE4\xB8\x89, ..."},
      {"decimalEnclosedCircle", "\xE2\x91\xA0, \xE2\x91\xA1, \xE2\x91\xA2, ..."},
  };
  for (const auto& [word, odt] : kFormats) {
    if (word == format) return std::string(odt);
  }
  // "hex" and "bullet" end here. Odt handles bullets before it asks for a format, and a list with
  // any other format missing from the table must stay out of OpenDocument.
  return std::nullopt;
}

}  // namespace

ListLabelDocument ListLabelDocument::Standard() {
  // The labels follow from everything numbered before them in the same list, so adding, removing
  // or moving a paragraph changes the labels expected after it.
  ListLabelDocument d;
  const auto list = [&d](std::int32_t id, std::vector<ListLabelLevel> levels) {
    d.Lists.push_back({id, std::move(levels)});
    d.Instances.push_back({id, id, {}});  // instance n over list n
  };
  const auto p = [&d](std::int32_t instance, std::int32_t level, std::string label, std::string note) {
    d.Paragraphs.push_back({instance, level, std::move(label), std::move(note)});
  };

  // Number formats.
  list(1, {Level("ordinal", 5, "%1")});
  list(2, {Level("cardinalText", 6, "%1.")});
  list(3, {Level("ordinalText", 7, "%1:")});
  // Starting at 9 makes the second label the first hexadecimal letter. Lists 7, 8 and 9 likewise
  // start one step before their notation changes, as from Z at 26 to AA at 27.
  list(4, {Level("hex", 8, "%1)", 9)});
  list(5, {Level("chicago", 9, "%1")});
  list(6, {Level("decimalZero", 22, "%1.", 0)});
  list(7, {Level("hebrew1", 45, "%1.", 14)});
  list(8, {Level("hebrew2", 47, "%1.", 22)});
  list(9, {Level("upperLetter", 3, "%1.", 26)});
  list(10, {Level("russianLower", 58, "%1)")});
  list(11, {Level("arabicAbjad", 48, "%1-")});
  list(12, {Level("ideographTraditional", 30, "%1、")});
  list(13, {Level("japaneseCounting", 11, "%1.", 10)});
  list(14, {Level("decimalEnclosedCircle", 18, "%1")});
  // A bullet level has no placeholder; its text is the label itself, the same for each item.
  list(15, {Level("bullet", 23, "\xE2\x80\xA2"), Level("bullet", 23, "o")});
  list(16, {Level("none", 255, "")});
  p(1, 0, "1st", "ordinal");
  p(1, 0, "2nd", "ordinal");
  p(1, 0, "3rd", "ordinal");
  p(1, 0, "4th", "ordinal");
  p(2, 0, "One.", "cardinal text");
  p(2, 0, "Two.", "cardinal text");
  p(3, 0, "First:", "ordinal text");
  p(3, 0, "Second:", "ordinal text");
  p(4, 0, "9)", "hexadecimal from 9");
  p(4, 0, "A)", "hexadecimal");
  p(5, 0, "*", "footnote symbols");
  p(5, 0, "\xE2\x80\xA0", "footnote symbols");
  p(6, 0, "00.", "zero-padded from 0");
  p(6, 0, "01.", "zero-padded");
  p(7, 0, "\xD7\x99\xD7\x93.", "Hebrew numerals from 14");
  p(7, 0, "\xD7\x98\xD7\x95.", "Hebrew numerals: 15 is not written yod-he");
  p(8, 0, "\xD7\xAA.", "Hebrew letters from 22");
  p(8, 0, "\xD7\x90\xD7\x90.", "Hebrew letters doubled");
  p(9, 0, "Z.", "letters from 26");
  p(9, 0, "AA.", "letters doubled");
  p(10, 0, "\xD0\xB0)", "Russian letters");
  p(11, 0, "\xD8\xA3-", "abjad order");
  p(11, 0, "\xD8\xA8-", "abjad order");
  p(11, 0, "\xD8\xAC-", "abjad order");
  p(12, 0, "\xE7\x94\xB2\xE3\x80\x81", "heavenly stems");
  p(13, 0, "\xE5\x8D\x81.", "Japanese counting from 10");
  p(13, 0, "\xE5\x8D\x81\xE4\xB8\x80.", "Japanese counting");
  p(14, 0, "\xE2\x91\xA0", "enclosed numbers");
  p(15, 0, "\xE2\x80\xA2", "a bullet");
  p(15, 1, "o", "a bullet of the second level");
  // The label is empty but still stated: the text begins "label []", from which StatedLabel
  // returns an empty string rather than nullopt.
  p(16, 0, "", "a level without a number");
  list(17, {Level("decimal", 0, "%1.", std::nullopt)});
  p(17, 0, "0.", "a level without a start counts from 0");
  p(17, 0, "1.", "a level without a start");

  // Levels: a skipped level, a level whose parent was never used, legal numbering, restarts.
  list(20, {Level("decimal", 0, "%1."), Level("lowerLetter", 4, "%1.%2."), Level("upperRoman", 1, "%1.%2.%3.")});
  p(20, 0, "1.", "multi-level");
  p(20, 0, "2.", "multi-level");
  p(20, 2, "2.a.I.", "level 1 skipped: shown at its start");
  p(20, 1, "2.b.", "the skipped level goes on from its start");
  p(20, 2, "2.b.I.", "restarted by level 1");
  p(20, 2, "2.b.II.", "multi-level");
  // Instance 0 stands for no list. Such a paragraph states no label and leaves the counts alone,
  // so list 20 goes on with 3.
  p(0, 0, "", "an unnumbered paragraph between the items of a list");
  p(20, 0, "3.", "the list goes on after the unnumbered paragraph");
  p(20, 1, "3.a.", "restarted by level 0");

  list(21, {Level("decimal", 0, "%1."), Level("decimal", 0, "%1.%2")});
  p(21, 1, "1.1", "level 0 never used: shown at its start");
  p(21, 1, "1.2", "level 0 never used");
  p(21, 1, "1.3", "level 0 never used");
  p(21, 0, "2.", "level 0 goes on from the start it was shown at");
  p(21, 1, "2.1", "restarted by level 0");

  list(22, {Level("upperRoman", 1, "Article %1."), Level("decimal", 0, "%1.%2")});
  // back() is the list added just above, so changes like this one must come before the next call
  // of list.
  d.Lists.back().Levels[1].Legal = true;
  p(22, 0, "Article I.", "legal numbering");
  p(22, 1, "1.1", "legal: the Roman level in digits");
  p(22, 1, "1.2", "legal");
  p(22, 0, "Article II.", "legal numbering");
  p(22, 1, "2.1", "legal: the upper level follows");

  list(23, {Level("decimal", 0, "%1)"), Level("decimal", 0, "(%2)")});
  d.Lists.back().Levels[1].Restart = 0;
  p(23, 0, "1)", "a level never restarted");
  p(23, 1, "(1)", "never restarted");
  p(23, 1, "(2)", "never restarted");
  p(23, 0, "2)", "never restarted");
  p(23, 1, "(3)", "level 1 goes on across level 0");

  list(24, {Level("decimal", 0, "%1."), Level("decimal", 0, "%1.%2."), Level("decimal", 0, "%1.%2.%3.")});
  // With 1 only level 0 restarts this level. Its count therefore goes from 1 to 2 across "1.2."
  // and falls back to 1 after "2.".
  d.Lists.back().Levels[2].Restart = 1;
  p(24, 0, "1.", "level 2 restarted by level 0 only");
  p(24, 2, "1.1.1.", "restarted by level 0 only");
  p(24, 1, "1.2.", "restarted by level 0 only");
  p(24, 2, "1.2.2.", "level 2 goes on across level 1");
  p(24, 0, "2.", "restarted by level 0 only");
  p(24, 2, "2.1.1.", "level 2 restarted by level 0");

  // Start overrides: instances over one list continue one numbering, an override restarts it once.
  list(25, {Level("decimal", 0, "%1.")});
  // Instances 25, 26 and 27 share the count of list 25. An override sets it at the first item of
  // its instance only, so the paragraphs below run 1, 2, then 1, 2, then 3, then 10, then 11.
  d.Instances.push_back({26, 25, {{0, 1}}});
  d.Instances.push_back({27, 25, {{0, 10}}});
  p(25, 0, "1.", "a list");
  p(25, 0, "2.", "a list");
  p(26, 0, "1.", "another instance restarts at its override");
  p(26, 0, "2.", "the override applies once");
  p(25, 0, "3.", "the first instance goes on from the list's count");
  p(27, 0, "10.", "an override of 10");
  p(25, 0, "11.", "the list goes on");

  // Compound labels show each level as its own format does.
  list(28, {Level("decimalZero", 22, "%1"), Level("none", 255, "%1.%2")});
  p(28, 0, "01", "zero-padded");
  p(28, 1, "01.", "a level without a number leaves its place empty");
  // The third level's text "%1.%2.%3" puts the bullet "." between its own two dots, hence the
  // three dots of "1...1".
  list(29, {Level("decimal", 0, "%1."), Level("bullet", 23, "."), Level("decimal", 0, "%1.%2.%3")});
  p(29, 0, "1.", "multi-level");
  p(29, 1, ".", "a bullet level");
  p(29, 2, "1...1", "a bullet level's place shows its bullet");
  list(30, {Level("upperRoman", 1, "Article %1"), Level("decimalZero", 22, "Section %1.%2")});
  d.Lists.back().Levels[1].Legal = true;
  p(30, 0, "Article I", "legal numbering");
  p(30, 1, "Section 1.01", "legal: a zero-padded level keeps its padding");
  p(30, 1, "Section 1.02", "legal");

  // What the twins cannot say.
  for (ListLabelList& l : d.Lists) {
    // Rtf writes a restart rule only for "never", which leaves out list 24, whose level 2 restarts
    // after level 0 alone. A new list goes into RTF unless it is excluded here.
    l.InRtf = l.Id != 24;
    // OpenDocument works the other way round: a new list stays out until its id is added here.
    // List 4 is out because OdtFormat has no entry for "hex".
    l.InOdt = l.Id == 1 || l.Id == 2 || l.Id == 3 || (l.Id >= 5 && l.Id <= 17) || l.Id == 25;
  }
  return d;
}

std::string ListLabelDocument::TextOf(const ListLabelParagraph& paragraph) {
  // Without the "label [" part StatedLabel finds nothing, which tells an unnumbered paragraph from
  // one whose label is empty.
  if (paragraph.Instance == 0) return paragraph.Note;
  return "label [" + paragraph.Label + "] " + paragraph.Note;
}

std::optional<std::string> ListLabelDocument::StatedLabel(std::string_view text) {
  const std::size_t open = text.find("label [");
  if (open == std::string_view::npos) return std::nullopt;
  // Seven is the length of "label [", so this must change together with TextOf. "label [1)] note"
  // gives "1)".
  const std::size_t start = open + 7;
  // The first "] " ends the label, so no label in the document may contain that pair.
  const std::size_t close = text.find("] ", start);
  if (close == std::string_view::npos) return std::nullopt;
  return std::string(text.substr(start, close - start));
}

std::vector<ListLabelDocument::RenderedParagraph> ListLabelDocument::ReadParagraphs(std::string_view html) {
  std::vector<RenderedParagraph> paragraphs;
  struct Open {
    std::string Name;
    // An index rather than a pointer, because the vector of paragraphs grows while outer elements
    // are still open. It stays -1 for elements that are not paragraphs.
    std::int32_t Paragraph = -1;  // the record this element opened
    bool Marker = false;
  };
  std::vector<Open> stack;
  const auto current = [&]() -> RenderedParagraph* {
    // The innermost open paragraph wins, so the text of a text box goes to its own record and the
    // outer paragraph resumes once the box closes.
    for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
      if (it->Paragraph >= 0) return &paragraphs[static_cast<std::size_t>(it->Paragraph)];
    }
    return nullptr;
  };
  const auto in_marker = [&] {
    for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
      if (it->Marker) return true;
      // Reaching a paragraph first means that the text is ordinary content, even if a marker
      // encloses that paragraph further out.
      if (it->Paragraph >= 0) return false;
    }
    return false;
  };
  const auto add_text = [&](std::string_view text) {
    RenderedParagraph* paragraph = current();
    // Text outside any paragraph is dropped.
    if (paragraph == nullptr || text.empty()) return;
    if (in_marker()) {
      // A marker may hold several pieces of text or entities, so they are joined. Label stays
      // unset for a paragraph whose marker has no text, as it does for one without a marker.
      paragraph->Label = paragraph->Label.value_or("") + std::string(text);
    } else {
      paragraph->Text += text;
    }
  };
  std::size_t at = 0;
  while (at < html.size()) {
    if (html[at] == '&') {
      const std::size_t end = html.find(';', at);
      // An entity or tag that is cut off ends the reading; the paragraphs found so far are
      // returned.
      if (end == std::string_view::npos) break;
      const std::string_view name = html.substr(at + 1, end - at - 1);
      std::string decoded;
      if (name == "amp") decoded = "&";
      else if (name == "lt") decoded = "<";
      else if (name == "gt") decoded = ">";
      else if (name == "quot") decoded = "\"";
      else if (name.starts_with("#")) {
        // "#x2022" is read from its third character in base 16 and "#8226" from its second in base
        // 10; both give the bullet. A named entity other than the four above adds nothing.
        const bool hex = name.size() > 1 && (name[1] == 'x' || name[1] == 'X');
        const char32_t c = static_cast<char32_t>(std::stoul(std::string(name.substr(hex ? 2 : 1)), nullptr, hex ? 16 : 10));
        base::AppendCodePoint(decoded, c);
      }
      add_text(decoded);
      at = end + 1;
      continue;
    }
    if (html[at] != '<') {
      // npos is the largest value of its type, so the minimum is right even when only one of the
      // two characters follows.
      const std::size_t next = std::min(html.find('<', at), html.find('&', at));
      add_text(html.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at));
      at = next == std::string_view::npos ? html.size() : next;
      continue;
    }
    const std::size_t end = html.find('>', at);
    if (end == std::string_view::npos) break;
    const std::string_view tag = html.substr(at + 1, end - at - 1);
    at = end + 1;
    if (tag.starts_with("/")) {
      const std::string_view name = tag.substr(1);
      // Closing an element also closes whatever was left open inside it. A closing tag that
      // matches nothing empties the stack.
      while (!stack.empty()) {
        const bool match = stack.back().Name == name;
        stack.pop_back();
        if (match) break;
      }
      continue;
    }
    const std::string name(tag.substr(0, tag.find_first_of(" /")));
    // These elements get no closing tag; on the stack they would stay open and hide the match of
    // later ones.
    if (name == "br" || name == "img" || name == "hr" || name == "wbr" || tag.ends_with("/")) continue;
    Open open{name};
    // The closing quote is left out of the pattern, so further classes may follow, but this one
    // must come first in the attribute.
    const bool text_box_paragraph = tag.find("class=\"text-box-paragraph") != std::string_view::npos;
    if (name == "p" || (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6') ||
        text_box_paragraph) {
      // The index is taken before the record is added, so it is that of the new last element.
      open.Paragraph = static_cast<std::int32_t>(paragraphs.size());
      paragraphs.emplace_back();
    }
    open.Marker = tag.find("class=\"list-marker") != std::string_view::npos;
    stack.push_back(std::move(open));
  }
  return paragraphs;
}

std::vector<std::uint8_t> ListLabelDocument::Docx() const {
  std::string numbering = "<w:numbering xmlns:w=\"" + std::string(DocxPackageBuilder::kMainNamespace) + "\">";
  for (const ListLabelList& list : Lists) {
    numbering += "<w:abstractNum w:abstractNumId=\"" + std::to_string(list.Id) + "\">";
    for (std::size_t k = 0; k < list.Levels.size(); ++k) {
      const ListLabelLevel& level = list.Levels[k];
      numbering += "<w:lvl w:ilvl=\"" + std::to_string(k) + "\">";
      // An unset start is left out rather than written as 0, so the reader has to apply its own
      // default.
      if (level.Start) numbering += "<w:start w:val=\"" + std::to_string(*level.Start) + "\"/>";
      numbering += "<w:numFmt w:val=\"" + level.Format + "\"/>";
      // The children of w:lvl keep the order of the schema's sequence: start, numFmt, lvlRestart,
      // isLgl, lvlText, lvlJc, pPr.
      if (level.Restart) numbering += "<w:lvlRestart w:val=\"" + std::to_string(*level.Restart) + "\"/>";
      if (level.Legal) numbering += "<w:isLgl/>";
      numbering += "<w:lvlText w:val=\"" + XmlEscape(level.Text) + "\"/><w:lvlJc w:val=\"left\"/><w:pPr><w:ind w:left=\"" +
                   std::to_string(720 * (k + 1)) + "\" w:hanging=\"360\"/></w:pPr></w:lvl>";
    }
    numbering += "</w:abstractNum>";
  }
  // The instances come after all the abstract lists, as the numbering part's schema asks.
  for (const ListLabelInstance& instance : Instances) {
    numbering += "<w:num w:numId=\"" + std::to_string(instance.Id) + "\"><w:abstractNumId w:val=\"" +
                 std::to_string(instance.List) + "\"/>";
    for (const auto& [level, start] : instance.StartOverrides) {
      numbering += "<w:lvlOverride w:ilvl=\"" + std::to_string(level) + "\"><w:startOverride w:val=\"" +
                   std::to_string(start) + "\"/></w:lvlOverride>";
    }
    numbering += "</w:num>";
  }
  numbering += "</w:numbering>";

  DocxPackageBuilder b;
  b.Styles(DocxPackageBuilder::DefaultStyles()).Numbering(numbering);
  // Office suites recognise the package by it, so the document can be compared with one.
  b.Part("[Content_Types].xml",
         DocxPackageBuilder::ContentTypes({"word/document.xml", "word/styles.xml", "word/numbering.xml"}));
  for (const ListLabelParagraph& paragraph : Paragraphs) {
    std::string properties;
    if (paragraph.Instance != 0) {
      properties = "<w:pPr><w:numPr><w:ilvl w:val=\"" + std::to_string(paragraph.Level) + "\"/><w:numId w:val=\"" +
                   std::to_string(paragraph.Instance) + "\"/></w:numPr></w:pPr>";
    }
    b.RawBlock("<w:p>" + properties + "<w:r><w:t xml:space=\"preserve\">" + XmlEscape(TextOf(paragraph)) +
               "</w:t></w:r></w:p>");
  }
  return b.Build();
}

std::vector<std::uint8_t> ListLabelDocument::Doc() const {
  DocWriter writer;
  writer.piece_mode = DocWriter::PieceMode::AllUnicode;
  DocFormattingWriter formatting;
  formatting.styles = {DocStyle{0x0000, true, -1, u"Normal", {}, std::nullopt}};
  // All lists are written here, as in Docx; the RTF and OpenDocument flags play no part.
  for (const ListLabelList& list : Lists) {
    DocList doc_list{list.Id, false, {}};
    for (std::size_t k = 0; k < list.Levels.size(); ++k) doc_list.levels.push_back(DocLevel(list.Levels[k], k));
    formatting.lists.push_back(std::move(doc_list));
  }
  std::map<std::int32_t, std::uint16_t> ilfo_of;
  for (const ListLabelInstance& instance : Instances) {
    DocListOverride entry{instance.List, {}};
    for (const auto& [level, start] : instance.StartOverrides) {
      entry.levels.push_back({static_cast<std::uint8_t>(level), start, std::nullopt});
    }
    formatting.overrides.push_back(std::move(entry));
    // Paragraphs refer to an override entry by its 1-based place, 0 being no list. Reading the
    // size after the push gives 1 for the first, and an instance without overrides needs an entry
    // too.
    ilfo_of[instance.Id] = static_cast<std::uint16_t>(formatting.overrides.size());
  }
  for (const ListLabelParagraph& paragraph : Paragraphs) {
    // This must be read before the paragraph is added, since it is the position where that
    // paragraph begins.
    const std::int32_t cp = writer.MainLength();
    writer.AddParagraph(base::Utf8ToUtf16(TextOf(paragraph)));
    DocBytes sprms;
    if (paragraph.Instance != 0) {
      const std::uint16_t ilfo = ilfo_of.at(paragraph.Instance);
      // sprmPIlvl, then sprmPIlfo, in the order Word writes them.
      sprms = DocSprm(0x260A, {static_cast<std::uint8_t>(paragraph.Level)});
      Append(sprms, DocSprm(0x460B, {static_cast<std::uint8_t>(ilfo & 0xFF), static_cast<std::uint8_t>(ilfo >> 8)}));
    }
    formatting.AddParagraph(cp, 0, std::move(sprms));
  }
  formatting.AddRun(0, {});
  // The formatting goes into the writer only after all paragraphs are known and before Build.
  formatting.InstallInto(writer);
  return writer.Build();
}

std::string ListLabelDocument::Rtf() const {
  std::string rtf = "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0 Arial;}}\n{\\*\\listtable";
  for (const ListLabelList& list : Lists) {
    if (!list.InRtf) continue;
    rtf += "{\\list\\listtemplateid" + std::to_string(list.Id);
    for (std::size_t k = 0; k < list.Levels.size(); ++k) {
      const ListLabelLevel& level = list.Levels[k];
      // RTF level text has the same shape as the .doc form, a counted string with placeholder
      // characters and a list of their positions, so the conversion is shared.
      const DocListLevel form = DocLevel(level, k);
      rtf += "{\\listlevel\\levelnfc" + std::to_string(level.Nfc) + "\\levelnfcn" + std::to_string(level.Nfc) +
             "\\leveljc0\\levelfollow0\\levelstartat" + std::to_string(level.Start.value_or(0));
      // An unset Restart does not compare equal to 0, so only a level that never restarts gets the
      // word.
      if (level.Restart == 0) rtf += "\\levelnorestart1";
      if (level.Legal) rtf += "\\levellegal1";
      // The count covers placeholders and plain characters but not the closing semicolon. "%1."
      // has two, giving \'02\'00. with \'01 as its one position.
      rtf += "{\\leveltext" + RtfByte(form.text.size());
      for (const char16_t c : form.text) {
        rtf += c < 9 ? RtfByte(c) : RtfText(base::Utf16ToUtf8(std::u16string(1, c)));
      }
      rtf += ";}{\\levelnumbers";
      for (const std::uint8_t at : form.placeholders) rtf += RtfByte(at);
      rtf += ";}\\fi-360\\li" + std::to_string(720 * (k + 1)) + "}";
    }
    rtf += "\\listid" + std::to_string(list.Id) + "}";
  }
  rtf += "}\n{\\*\\listoverridetable";
  std::map<std::int32_t, std::size_t> ls_of;
  std::set<std::int32_t> in_rtf;
  for (const ListLabelList& list : Lists) {
    if (list.InRtf) in_rtf.insert(list.Id);
  }
  for (const ListLabelInstance& instance : Instances) {
    if (!in_rtf.contains(instance.List)) continue;
    // Numbers run from 1 without gaps over the instances that are kept, so they differ from the
    // instance ids once one is left out.
    const std::size_t ls = ls_of.size() + 1;
    ls_of[instance.Id] = ls;
    // The entries have no level number, so their place tells the level. They run up to the highest
    // overridden level, with an empty one for each level between that has no override.
    const std::int32_t levels = instance.StartOverrides.empty() ? 0 : instance.StartOverrides.rbegin()->first + 1;
    rtf += "{\\listoverride\\listid" + std::to_string(instance.List) + "\\listoverridecount" +
           std::to_string(levels);
    for (std::int32_t k = 0; k < levels; ++k) {
      const auto start = instance.StartOverrides.find(k);
      rtf += start != instance.StartOverrides.end()
                 ? "{\\lfolevel\\listoverridestartat\\levelstartat" + std::to_string(start->second) + "}"
                 : std::string("{\\lfolevel}");
    }
    rtf += "\\ls" + std::to_string(ls) + "}";
  }
  rtf += "}\n";
  for (std::size_t i = 0; i < Paragraphs.size(); ++i) {
    const ListLabelParagraph& paragraph = Paragraphs[i];
    const auto ls = ls_of.find(paragraph.Instance);
    rtf += "\\pard";
    if (ls != ls_of.end()) {
      rtf += "\\ls" + std::to_string(ls->second) + "\\ilvl" + std::to_string(paragraph.Level) + " " +
             RtfText(TextOf(paragraph));
    } else {
      // Instance 0 and the instances of a list left out of RTF both end here. Writing the note
      // alone keeps a label from being stated that the file does not number.
      rtf += " " + RtfText(paragraph.Note);
    }
    // A \par after the last paragraph could show up as one more, empty paragraph.
    rtf += i + 1 < Paragraphs.size() ? "\\par\n" : "\n";
  }
  return rtf + "}";
}

std::vector<std::uint8_t> ListLabelDocument::Odt() const {
  OdtPackageBuilder b;
  // Office suites open a package by its manifest, so the document can be compared with one.
  b.Manifest = std::vector<OdtManifestEntry>{{"/", "application/vnd.oasis.opendocument.text"},
                                             {"content.xml", "text/xml"},
                                             {"styles.xml", "text/xml"},
                                             {"meta.xml", "text/xml"}};
  std::set<std::int32_t> in_odt;
  for (const ListLabelList& list : Lists) {
    if (!list.InOdt) continue;
    in_odt.insert(list.Id);
    b.Styles += "<text:list-style style:name=\"L" + std::to_string(list.Id) + "\">";
    for (std::size_t k = 0; k < list.Levels.size(); ++k) {
      const ListLabelLevel& level = list.Levels[k];
      const std::string number = std::to_string(k + 1);
      if (level.Format == "bullet") {
        b.Styles += "<text:list-level-style-bullet text:level=\"" + number + "\" text:bullet-char=\"" +
                    XmlEscape(level.Text) + "\"/>";
        continue;
      }
      // The level text as prefix, the numbers of the levels it shows joined by ".", and suffix.
      const std::size_t first = level.Text.find('%');
      const std::size_t last = level.Text.rfind('%');
      const std::string prefix = level.Text.substr(0, first);
      const std::string suffix = first == std::string::npos ? std::string() : level.Text.substr(last + 2);
      // The count assumes that one character stands between neighbouring placeholders, three
      // characters a step: "%1.%2.%3" has its last '%' at 6, and 6 / 3 + 1 gives 3.
      const std::size_t shown = first == std::string::npos ? 1 : (last - first) / 3 + 1;
      // value() throws for a format that OdtFormat does not know, so a list flagged for
      // OpenDocument may use only formats from that table or bullets.
      b.Styles += "<text:list-level-style-number text:level=\"" + number + "\" style:num-prefix=\"" +
                  XmlEscape(prefix) + "\" style:num-suffix=\"" + XmlEscape(suffix) + "\" style:num-format=\"" +
                  XmlEscape(OdtFormat(level.Format).value()) + "\" text:display-levels=\"" + std::to_string(shown) +
                  "\" text:start-value=\"" + std::to_string(level.Start.value_or(0)) + "\"/>";
    }
    b.Styles += "</text:list-style>";
  }
  std::map<std::int32_t, std::int32_t> list_of;
  for (const ListLabelInstance& instance : Instances) list_of[instance.Id] = instance.List;
  std::set<std::int32_t> lists_begun, instances_begun;
  for (const ListLabelParagraph& paragraph : Paragraphs) {
    const auto list = list_of.find(paragraph.Instance);
    if (list == list_of.end() || !in_odt.contains(list->second)) {
      b.Body += "<text:p>" + XmlEscape(paragraph.Note) + "</text:p>";
      continue;
    }
    const std::string id = "list" + std::to_string(list->second);
    // Each paragraph is a list element of its own. The first one of a list gets the id and the
    // later ones continue it; the id belongs to the list, so instances 25, 26 and 27 share one
    // numbering.
    b.Body += "<text:list text:style-name=\"L" + std::to_string(list->second) + "\"" +
              (lists_begun.insert(list->second).second ? " xml:id=\"" + id + "\""
                                                       : " text:continue-list=\"" + id + "\"") +
              ">";
    // An item of level k sits inside k outer items that have no paragraph of their own. The loop
    // after the item closes them again.
    for (std::int32_t k = 0; k < paragraph.Level; ++k) b.Body += "<text:list-item><text:list>";
    b.Body += "<text:list-item";
    // The result can be dereferenced because list_of was filled from the same instances and held
    // this id.
    const ListLabelInstance& instance = *std::find_if(
        Instances.begin(), Instances.end(), [&](const ListLabelInstance& i) { return i.Id == paragraph.Instance; });
    // The insert runs only when the level has an override, so the start value goes on the first
    // such item alone: instance 27 begins at 10 and a later item would count on from there.
    if (const auto start = instance.StartOverrides.find(paragraph.Level);
        start != instance.StartOverrides.end() && instances_begun.insert(instance.Id).second) {
      b.Body += " text:start-value=\"" + std::to_string(start->second) + "\"";
    }
    b.Body += "><text:p>" + XmlEscape(TextOf(paragraph)) + "</text:p></text:list-item>";
    for (std::int32_t k = 0; k < paragraph.Level; ++k) b.Body += "</text:list></text:list-item>";
    b.Body += "</text:list>";
  }
  return b.Build();
}

}  // namespace orv::testing

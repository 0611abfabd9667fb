/*
 * Builds .docx packages for tests by joining strings of XML. The block methods append to the
 * document body and, where needed, record parts, notes and relationships; they return the builder
 * so that calls can be chained. Write then assembles the archive from that state: package
 * relationships, main document, relationships of the other sources, and last the parts. The ids
 * that the body uses for pictures, charts and notes are not looked up but counted, so the counting
 * here and the numbering at writing time must stay in step.
 */
#include "testing/docx_package_builder.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace orv::testing {
namespace {

// Namespace of the root element in .rels parts; the next constant is the one bound to the prefix r
// in document parts. The two differ in one path segment and are not interchangeable.
constexpr std::string_view kPackageRelationships = "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr std::string_view kRelationshipsAttribute =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

std::string Upper(std::string_view text) {
  std::string out(text);
  // The lambda takes unsigned char because toupper is undefined for negative values, which a plain
  // char can have.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::toupper(c); });
  return out;
}

// The slash stays on the folder: "word/document.xml" gives "word/", and a name without a slash
// gives an empty string.
std::string FolderOf(const std::string& part) {
  const std::size_t slash = part.rfind('/');
  return slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
}

}  // namespace

// The result fits both element text and double-quoted attributes; an apostrophe is left as it is.
// Working byte by byte does no harm to UTF-8, whose multi-byte sequences contain no ASCII bytes.
std::string XmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

DocxPackageBuilder::DocxPackageBuilder(DocxPackageOptions options) : options_(std::move(options)) {}

// Returns the XML declaration and the start tag of the root; the caller must add the matching end
// tag. MoreRootDeclarations is inserted directly after a closing quote, so it has to begin with a
// space.
std::string DocxPackageBuilder::Open(std::string_view root) const {
  const std::string& w = options_.MainPrefix;
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<" + w + ":" + std::string(root) +
         " xmlns:" + w + "=\"" + std::string(kMainNamespace) + "\" xmlns:r=\"" + std::string(kRelationshipsAttribute) +
         "\" xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\" "
         "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
         "xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"" + options_.MoreRootDeclarations + ">";
}

// Rewrites prefixes by text replacement and not by parsing, so it also works on halves of a
// document, as Write needs. The renames come first and run in their stored order, each on the
// result of the one before.
std::string DocxPackageBuilder::ElementsUnprefixed(std::string xml) const {
  const auto replace_all = [&xml](const std::string& from, const std::string& to) {
    // The search goes on after the inserted text, so a new prefix that contains the old one cannot
    // loop for ever.
    for (std::size_t at = 0; (at = xml.find(from, at)) != std::string::npos; at += to.size()) {
      xml.replace(at, from.size(), to);
    }
  };
  for (const auto& [from, to] : options_.PrefixRenames) {
    // The three lead-ins catch start tags, end tags and attributes; the declaration of the prefix
    // follows separately, since there the prefix stands after "xmlns:".
    for (const char* before : {"<", "</", " "}) replace_all(before + from + ":", before + to + ":");
    replace_all(" xmlns:" + from + "=", " xmlns:" + to + "=");
  }
  if (!options_.MainAsDefaultNamespace) return xml;
  const std::string w = options_.MainPrefix;
  for (const std::string& from : {"<" + w + ":", "</" + w + ":"}) {
    // Cuts the prefix and its colon off again: "<w:" becomes "<" and "</w:" becomes "</".
    const std::string to = from.substr(0, from.size() - w.size() - 1);
    for (std::size_t at = 0; (at = xml.find(from, at)) != std::string::npos; at += to.size()) {
      xml.replace(at, from.size(), to);
    }
  }
  // Attributes do not take the default namespace, so they keep their prefix and its declaration
  // must stay. The default declaration is added beside it. A fragment without the root tag has no
  // declaration and gets none.
  const std::string declaration = " xmlns:" + w + "=\"" + std::string(kMainNamespace) + "\"";
  if (const std::size_t at = xml.find(declaration); at != std::string::npos) {
    xml.insert(at, " xmlns=\"" + std::string(kMainNamespace) + "\"");
  }
  return xml;
}

// The text is escaped, but properties is XML that goes into rPr as given and must use MainPrefix.
// Without xml:space="preserve" a reader may drop spaces at the ends of the text.
std::string DocxPackageBuilder::R(std::string_view text, std::string_view properties) const {
  const std::string& w = options_.MainPrefix;
  std::string out = "<" + w + ":r>";
  if (!properties.empty()) out += "<" + w + ":rPr>" + std::string(properties) + "</" + w + ":rPr>";
  return out + "<" + w + ":t xml:space=\"preserve\">" + XmlEscape(text) + "</" + w + ":t></" + w + ":r>";
}

// The content is XML and is not escaped, so plain text has to pass through R first.
std::string DocxPackageBuilder::P(std::string_view inner) const {
  const std::string& w = options_.MainPrefix;
  return "<" + w + ":p>" + std::string(inner) + "</" + w + ":p>";
}

DocxPackageBuilder& DocxPackageBuilder::Paragraph(std::string_view text, std::string_view style) {
  const std::string& w = options_.MainPrefix;
  std::string properties;
  // The pPr element must be the first child of the paragraph, hence properties before the run.
  if (!style.empty()) properties = "<" + w + ":pPr><" + w + ":pStyle " + w + ":val=\"" + XmlEscape(style) + "\"/></" + w + ":pPr>";
  body_ += P(properties + R(text));
  return *this;
}

// Level 1 gives the style id "Heading1", which DefaultStyles defines; other levels need a styles
// part that defines theirs.
DocxPackageBuilder& DocxPackageBuilder::Heading(std::string_view text, int level) {
  return Paragraph(text, "Heading" + std::to_string(level));
}

// num_id must name a list instance in the numbering part, which the caller supplies through
// Numbering. Levels count from 0.
DocxPackageBuilder& DocxPackageBuilder::ListParagraph(std::string_view text, int num_id, int level) {
  const std::string& w = options_.MainPrefix;
  body_ += P("<" + w + ":pPr><" + w + ":numPr><" + w + ":ilvl " + w + ":val=\"" + std::to_string(level) + "\"/><" +
             w + ":numId " + w + ":val=\"" + std::to_string(num_id) + "\"/></" + w + ":numPr></" + w + ":pPr>" +
             R(text));
  return *this;
}

// Each pair holds the plain text and then the rPr content of one run.
DocxPackageBuilder& DocxPackageBuilder::Runs(const std::vector<std::pair<std::string, std::string>>& runs) {
  std::string inner;
  for (const auto& [text, properties] : runs) inner += R(text, properties);
  body_ += P(inner);
  return *this;
}

DocxPackageBuilder& DocxPackageBuilder::FootnoteParagraph(std::string_view text, std::string_view note_text) {
  const std::string& w = options_.MainPrefix;
  // The note is stored before its id is read, so the new size is the id: the first note gets 1.
  // NotesXml numbers the same list as index + 1, which keeps reference and note together.
  footnotes_.emplace_back(note_text);
  body_ += P(R(text) + "<" + w + ":r><" + w + ":footnoteReference " + w + ":id=\"" +
             std::to_string(footnotes_.size()) + "\"/></" + w + ":r>");
  return *this;
}

DocxPackageBuilder& DocxPackageBuilder::EndnoteParagraph(std::string_view text, std::string_view note_text) {
  const std::string& w = options_.MainPrefix;
  // Endnotes count on their own, so a footnote and an endnote may both have id 1; they live in
  // separate parts.
  endnotes_.emplace_back(note_text);
  body_ += P(R(text) + "<" + w + ":r><" + w + ":endnoteReference " + w + ":id=\"" +
             std::to_string(endnotes_.size()) + "\"/></" + w + ":r>");
  return *this;
}

DocxPackageBuilder& DocxPackageBuilder::Bookmark(std::string_view name, std::string_view text) {
  const std::string& w = options_.MainPrefix;
  // Start and end are paired by this id and not by name, so both use the same copy while the
  // counter moves on.
  const std::string id = std::to_string(bookmark_id_++);
  body_ += P("<" + w + ":bookmarkStart " + w + ":id=\"" + id + "\" " + w + ":name=\"" + XmlEscape(name) + "\"/>" +
             R(text) + "<" + w + ":bookmarkEnd " + w + ":id=\"" + id + "\"/>");
  return *this;
}

// Writes a complex field in one paragraph: begin, instruction, separate, cached result, end. The
// order matters, as readers tell instruction from result by the separate mark.
DocxPackageBuilder& DocxPackageBuilder::Field(std::string_view instruction, std::string_view result) {
  const std::string& w = options_.MainPrefix;
  const auto fld = [&](std::string_view type) {
    return "<" + w + ":r><" + w + ":fldChar " + w + ":fldCharType=\"" + std::string(type) + "\"/></" + w + ":r>";
  };
  body_ += P(fld("begin") + "<" + w + ":r><" + w + ":instrText xml:space=\"preserve\">" + XmlEscape(instruction) +
             "</" + w + ":instrText></" + w + ":r>" + fld("separate") + R(result) + fld("end"));
  return *this;
}

DocxPackageBuilder& DocxPackageBuilder::Table(const std::vector<std::vector<std::string>>& rows) {
  const std::string& w = options_.MainPrefix;
  std::string out = "<" + w + ":tbl><" + w + ":tblPr><" + w + ":tblStyle " + w + ":val=\"TableGrid\"/></" + w +
                    ":tblPr>";
  for (const auto& row : rows) {
    out += "<" + w + ":tr>";
    // A table cell has to contain at least one block, so even an empty string yields a paragraph.
    for (const auto& cell : row) out += "<" + w + ":tc>" + P(R(cell)) + "</" + w + ":tc>";
    out += "</" + w + ":tr>";
  }
  body_ += out + "</" + w + ":tbl>";
  return *this;
}

// The nth picture refers to "rIdImage" + n, and RelationshipsXml gives that id to the nth image
// relationship of the main document. An image relationship added to that document by another
// method takes a number too, which this counter does not know of.
DocxPackageBuilder& DocxPackageBuilder::Picture(std::string_view media_name, std::string_view bytes) {
  const std::string& w = options_.MainPrefix;
  const std::string id = "rIdImage" + std::to_string(++picture_id_);
  const std::string part = "word/media/" + std::string(media_name);
  parts_.emplace_back(part, std::string(bytes));
  relationships_[options_.DocumentPartName].push_back(
      {RelationshipType("image"), Target(options_.DocumentPartName, part), false, {}});
  // Image relationships are numbered apart (rIdImage<n>), so the id is known here.
  body_ += P("<" + w + ":r><" + w + ":drawing><wp:inline><wp:extent cx=\"952500\" cy=\"952500\"/>"
             "<wp:docPr id=\"" + std::to_string(picture_id_) + "\" name=\"Picture\"/><a:graphic><a:graphicData "
             "uri=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"><pic:pic><pic:blipFill><a:blip "
             "r:embed=\"" + id + "\"/></pic:blipFill></pic:pic></a:graphicData></a:graphic></wp:inline></" + w +
             ":drawing></" + w + ":r>");
  return *this;
}

// Works like Picture, with its own "rIdChart" series. The chart XML is stored unchanged as the
// next numbered part, so the first call makes word/charts/chart1.xml.
DocxPackageBuilder& DocxPackageBuilder::Chart(std::string chart_space_xml, double width_pt, double height_pt) {
  const std::string& w = options_.MainPrefix;
  const std::string n = std::to_string(++chart_id_);
  const std::string part = "word/charts/chart" + n + ".xml";
  parts_.emplace_back(part, std::move(chart_space_xml));
  relationships_[options_.DocumentPartName].push_back(
      {RelationshipType("chart"), Target(options_.DocumentPartName, part), false, {}});
  // Points to whole EMU: 72 pt gives 914400.
  const auto emu = [](double points) { return std::to_string(static_cast<std::int64_t>(std::llround(points * 12700))); };
  // Drawing ids start at 1 for pictures, above 1000 for shapes and above 2000 for charts, which
  // keeps them apart as long as there are no more than 1000 pictures and 1000 shapes.
  body_ += P("<" + w + ":r><" + w + ":drawing><wp:inline><wp:extent cx=\"" + emu(width_pt) + "\" cy=\"" +
             emu(height_pt) + "\"/><wp:docPr id=\"" + std::to_string(2000 + chart_id_) + "\" name=\"Chart " + n +
             "\"/><a:graphic><a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/chart\">"
             "<c:chart xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\" r:id=\"rIdChart" + n +
             "\"/></a:graphicData></a:graphic></wp:inline></" + w + ":drawing></" + w + ":r>");
  return *this;
}

// Puts all shapes into one paragraph, each in a run of its own, followed by the text. Inline
// shapes use the size alone; position, alignment and wrap count for anchored ones.
DocxPackageBuilder& DocxPackageBuilder::Shapes(const std::vector<DocxDrawnShape>& shapes, std::string_view text,
                                               std::string_view paragraph_properties) {
  const std::string& w = options_.MainPrefix;
  const auto emu = [](double points) { return std::to_string(static_cast<std::int64_t>(std::llround(points * 12700))); };
  std::string runs;
  for (const DocxDrawnShape& shape : shapes) {
    const std::string id = std::to_string(1000 + ++drawing_id_);
    const std::string extent = "<wp:extent cx=\"" + emu(shape.WidthPt) + "\" cy=\"" + emu(shape.HeightPt) + "\"/>";
    std::string drawing;
    if (shape.Inline) {
      drawing = "<wp:inline distT=\"0\" distB=\"0\" distL=\"0\" distR=\"0\">" + extent;
    } else {
      // An alignment wins over an offset: the offset is used when the alignment string is empty.
      const auto place = [&](const std::string& align, double offset) {
        if (align.empty()) return "<wp:posOffset>" + emu(offset) + "</wp:posOffset>";
        return "<wp:align>" + align + "</wp:align>";
      };
      // The id doubles as relativeHeight, so a later shape lies above an earlier one: 1001, then
      // 1002. Wrap is the local name of an element, completed here to a tag with the prefix wp.
      drawing = "<wp:anchor distT=\"0\" distB=\"0\" distL=\"114300\" distR=\"114300\" simplePos=\"0\" "
                "relativeHeight=\"" + id + "\" behindDoc=\"0\" locked=\"0\" layoutInCell=\"1\" allowOverlap=\"1\">"
                "<wp:simplePos x=\"0\" y=\"0\"/><wp:positionH relativeFrom=\"" + shape.HorizontalFrom + "\">" +
                place(shape.HorizontalAlign, shape.LeftPt) + "</wp:positionH><wp:positionV relativeFrom=\"" +
                shape.VerticalFrom + "\">" + place(shape.VerticalAlign, shape.TopPt) + "</wp:positionV>" + extent +
                "<wp:effectExtent l=\"0\" t=\"0\" r=\"0\" b=\"0\"/><wp:" + shape.Wrap + "/>";
    }
    drawing += "<wp:docPr id=\"" + id + "\" name=\"Shape " + id + "\"/><a:graphic><a:graphicData "
               "uri=\"http://schemas.microsoft.com/office/word/2010/wordprocessingShape\"><wps:wsp><wps:cNvSpPr/>"
               "<wps:spPr><a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"" + emu(shape.WidthPt) + "\" cy=\"" +
               emu(shape.HeightPt) + "\"/></a:xfrm><a:prstGeom prst=\"" + shape.Preset + "\"><a:avLst/></a:prstGeom>";
    // With an empty Fill no fill element is written at all; otherwise the value is the hexadecimal
    // RGB digits without a number sign.
    if (!shape.Fill.empty()) drawing += "<a:solidFill><a:srgbClr val=\"" + shape.Fill + "\"/></a:solidFill>";
    drawing += "</wps:spPr>";
    if (!shape.Text.empty()) {
      drawing += "<wps:txbx><" + w + ":txbxContent>" + P(R(shape.Text, shape.RunProperties)) + "</" + w +
                 ":txbxContent></wps:txbx>";
    }
    // BodyAttributes and WarpGuides are inserted as XML without escaping, whereas the shape's text
    // goes through R.
    drawing += "<wps:bodyPr" + (shape.BodyAttributes.empty() ? "" : " " + shape.BodyAttributes) + ">";
    if (!shape.TextWarp.empty()) {
      drawing += "<a:prstTxWarp prst=\"" + shape.TextWarp + "\"><a:avLst>" + shape.WarpGuides + "</a:avLst></a:prstTxWarp>";
    }
    drawing += "</wps:bodyPr></wps:wsp></a:graphicData></a:graphic>";
    drawing += shape.Inline ? "</wp:inline>" : "</wp:anchor>";
    runs += "<" + w + ":r><" + w + ":drawing>" + drawing + "</" + w + ":drawing></" + w + ":r>";
  }
  if (!text.empty()) runs += R(text);
  // The properties are put in front once the runs are complete, since pPr has to come first.
  if (!paragraph_properties.empty()) {
    runs = "<" + w + ":pPr>" + std::string(paragraph_properties) + "</" + w + ":pPr>" + runs;
  }
  // The prefix wps is declared on the paragraph because the root tag from Open does not declare
  // it.
  body_ += "<" + w + ":p xmlns:wps=\"http://schemas.microsoft.com/office/word/2010/wordprocessingShape\">" + runs +
           "</" + w + ":p>";
  return *this;
}

// Section properties inside a paragraph end the section there, so they govern the content before
// this call. The parameter is the width between the margins: 2 × 1440 = 2880 twips are added for
// the page, so 9000 gives a page of 11880.
DocxPackageBuilder& DocxPackageBuilder::SectionBreak(int width_twips) {
  const std::string& w = options_.MainPrefix;
  body_ += P("<" + w + ":pPr><" + w + ":sectPr><" + w + ":pgSz " + w + ":w=\"" + std::to_string(width_twips + 2880) +
             "\" " + w + ":h=\"16838\"/><" + w + ":pgMar " + w + ":left=\"1440\" " + w + ":right=\"1440\"/></" + w +
             ":sectPr></" + w + ":pPr>");
  return *this;
}

// The XML must be block-level and use MainPrefix, because prefix changes are applied to the whole
// body when it is written.
DocxPackageBuilder& DocxPackageBuilder::RawBlock(std::string_view xml) {
  body_ += xml;
  return *this;
}

// Stores the part and links it from the main document. The name is copied into the list and not
// moved, as the target is computed from it afterwards.
void DocxPackageBuilder::AddDocumentPart(std::string name, std::string content, std::string type) {
  parts_.emplace_back(name, std::move(content));
  relationships_[options_.DocumentPartName].push_back(
      {RelationshipType(type), Target(options_.DocumentPartName, name), false, {}});
}

// This method and the next three use fixed part names and append without looking for an earlier
// one, so each should be called at most once per builder.
DocxPackageBuilder& DocxPackageBuilder::Styles(std::string xml) {
  AddDocumentPart("word/styles.xml", std::move(xml), "styles");
  return *this;
}
DocxPackageBuilder& DocxPackageBuilder::Numbering(std::string xml) {
  AddDocumentPart("word/numbering.xml", std::move(xml), "numbering");
  return *this;
}
DocxPackageBuilder& DocxPackageBuilder::Settings(std::string xml) {
  AddDocumentPart("word/settings.xml", std::move(xml), "settings");
  return *this;
}
DocxPackageBuilder& DocxPackageBuilder::Theme(std::string xml) {
  AddDocumentPart("word/theme/theme1.xml", std::move(xml), "theme");
  return *this;
}

DocxPackageBuilder& DocxPackageBuilder::DocProps(std::string title) {
  parts_.emplace_back("docProps/core.xml",
                      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><cp:coreProperties xmlns:cp=\"http://schemas."
                      "openxmlformats.org/package/2006/metadata/core-properties\" xmlns:dc=\"http://purl.org/dc/"
                      "elements/1.1/\"><dc:title>" + XmlEscape(title) + "</dc:title></cp:coreProperties>");
  // The source "" stands for the package itself. The type is stored as a full URI without passing
  // through RelationshipType, so it stays the same whatever form the options ask for.
  relationships_[""].push_back({"http://schemas.openxmlformats.org/package/2006/relationships/metadata/"
                                "core-properties",
                                Target("", "docProps/core.xml"), false, {}});
  return *this;
}

// Defaults of 24 half-points (12 pt) and the theme's minor font, a default paragraph style, and a
// first heading. Its outline level is 0 because the levels count from 0.
std::string DocxPackageBuilder::DefaultStyles(std::string_view prefix) {
  const std::string w(prefix);
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><" + w + ":styles xmlns:" + w + "=\"" +
         std::string(kMainNamespace) + "\"><" + w + ":docDefaults><" + w + ":rPrDefault><" + w + ":rPr><" + w +
         ":rFonts " + w + ":asciiTheme=\"minorHAnsi\" " + w + ":cs=\"David\"/><" + w + ":sz " + w +
         ":val=\"24\"/></" + w + ":rPr></" + w + ":rPrDefault></" + w + ":docDefaults><" + w +
         ":style " + w + ":type=\"paragraph\" " + w + ":default=\"1\" " + w + ":styleId=\"Normal\"><" + w +
         ":name " + w + ":val=\"Normal\"/></" + w + ":style><" + w + ":style " + w + ":type=\"paragraph\" " + w +
         ":styleId=\"Heading1\"><" + w + ":name " + w + ":val=\"heading 1\"/><" + w + ":pPr><" + w +
         ":outlineLvl " + w + ":val=\"0\"/></" + w + ":pPr></" + w + ":style></" + w + ":styles>";
}

// Lists the parts that need a type of their own; the rest fall under the defaults by extension.
// Write creates no content-types part, so the result has to be added through Part.
std::string DocxPackageBuilder::ContentTypes(const std::vector<std::string>& parts,
                                             const std::vector<std::pair<std::string, std::string>>& defaults) {
  static const std::map<std::string, std::string, std::less<>> kTypes = {
      {"word/document.xml", "vnd.openxmlformats-officedocument.wordprocessingml.document.main"},
      {"word/styles.xml", "vnd.openxmlformats-officedocument.wordprocessingml.styles"},
      {"word/settings.xml", "vnd.openxmlformats-officedocument.wordprocessingml.settings"},
      {"word/numbering.xml", "vnd.openxmlformats-officedocument.wordprocessingml.numbering"},
      {"word/footnotes.xml", "vnd.openxmlformats-officedocument.wordprocessingml.footnotes"},
      {"word/endnotes.xml", "vnd.openxmlformats-officedocument.wordprocessingml.endnotes"},
      {"word/theme/theme1.xml", "vnd.openxmlformats-officedocument.theme"},
      {"word/fontTable.xml", "vnd.openxmlformats-officedocument.wordprocessingml.fontTable"},
      {"docProps/core.xml", "vnd.openxmlformats-package.core-properties"},
  };
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>";
  for (const auto& [extension, type] : defaults) {
    xml += "<Default Extension=\"" + extension + "\" ContentType=\"" + type + "\"/>";
  }
  for (const std::string& part : parts) {
    // The table holds just the middle of each type, between "application/" and "+xml". A part that
    // is not in the table makes at() throw std::out_of_range, so a new kind of part needs an entry
    // first.
    xml += "<Override PartName=\"/" + part + "\" ContentType=\"application/" + kTypes.at(part) + "+xml\"/>";
  }
  return xml + "</Types>";
}

// A small theme with fixed colours and fonts. The minor Latin font, Calibri, is what the
// minorHAnsi reference in DefaultStyles resolves to, and the Hebr entries give the fonts for
// Hebrew script.
std::string DocxPackageBuilder::DefaultTheme() {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a:theme xmlns:a=\"http://schemas.openxmlformats.org/"
         "drawingml/2006/main\" name=\"Theme\"><a:themeElements><a:clrScheme name=\"Office\">"
         "<a:dk1><a:sysClr val=\"windowText\" lastClr=\"000000\"/></a:dk1><a:lt1><a:sysClr val=\"window\" "
         "lastClr=\"FFFFFF\"/></a:lt1><a:dk2><a:srgbClr val=\"44546A\"/></a:dk2><a:lt2><a:srgbClr val=\"E7E6E6\"/>"
         "</a:lt2><a:accent1><a:srgbClr val=\"4472C4\"/></a:accent1><a:accent2><a:srgbClr val=\"ED7D31\"/>"
         "</a:accent2><a:hlink><a:srgbClr val=\"0563C1\"/></a:hlink><a:folHlink><a:srgbClr val=\"954F72\"/>"
         "</a:folHlink></a:clrScheme><a:fontScheme name=\"Office\"><a:majorFont><a:latin typeface=\"Calibri Light\"/>"
         "<a:ea typeface=\"\"/><a:cs typeface=\"Times New Roman\"/><a:font script=\"Hebr\" typeface=\"Times New Roman\"/>"
         "</a:majorFont><a:minorFont><a:latin typeface=\"Calibri\"/><a:ea typeface=\"\"/><a:cs typeface=\"Arial\"/>"
         "<a:font script=\"Hebr\" typeface=\"Arial\"/></a:minorFont></a:fontScheme><a:fmtScheme name=\"Office\">"
         "<a:fillStyleLst><a:solidFill><a:schemeClr val=\"phClr\"/></a:solidFill></a:fillStyleLst><a:lnStyleLst>"
         "<a:ln w=\"6350\"><a:solidFill><a:schemeClr val=\"phClr\"/></a:solidFill></a:ln></a:lnStyleLst>"
         "<a:bgFillStyleLst><a:solidFill><a:schemeClr val=\"phClr\"/></a:solidFill></a:bgFillStyleLst>"
         "</a:fmtScheme></a:themeElements></a:theme>";
}

// inner is XML and must use the prefix passed here, as the prefix renaming is not applied to parts
// stored by the caller.
std::string DocxPackageBuilder::SettingsWith(std::string_view inner, std::string_view prefix) {
  const std::string w(prefix);
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><" + w + ":settings xmlns:" + w + "=\"" +
         std::string(kMainNamespace) + "\">" + std::string(inner) + "</" + w + ":settings>";
}

// Adds the part alone: unless Relationship is called as well, nothing in the package points to it.
DocxPackageBuilder& DocxPackageBuilder::Part(std::string name, std::string content) {
  parts_.emplace_back(std::move(name), std::move(content));
  return *this;
}

// The target is written as given and not made relative to the source. A source of "" means the
// package. If external is set, target_mode has no effect.
DocxPackageBuilder& DocxPackageBuilder::Relationship(std::string source, std::string type, std::string target,
                                                     bool external, std::string target_mode) {
  relationships_[source].push_back({RelationshipType(type), std::move(target), external, std::move(target_mode)});
  return *this;
}

// These options replace the general entry options for that name as a whole and are not merged with
// them. The name may also be that of the main document or of a .rels part.
DocxPackageBuilder& DocxPackageBuilder::EntryOptions(std::string name, ZipEntryOptions options) {
  // Copied before the name is moved into the map key below.
  options.Name = name;
  entry_options_[std::move(name)] = std::move(options);
  return *this;
}

// The relationships are still recorded, and only their .rels part is left out. Ids used in the
// body then lead nowhere.
DocxPackageBuilder& DocxPackageBuilder::WithoutDocumentRelationships() {
  document_relationships_ = false;
  return *this;
}

// A type with a slash counts as a complete URI and is returned unchanged. A short name gets the
// strict or transitional base, and upper case touches the name alone: "image" ends in "/IMAGE".
std::string DocxPackageBuilder::RelationshipType(std::string_view type) const {
  if (type.find('/') != std::string_view::npos) return std::string(type);
  const std::string ns = options_.Form == DocxRelationshipForm::Strict
                             ? "http://purl.oclc.org/ooxml/officeDocument/relationships/"
                             : "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
  return ns + (options_.UpperCaseTypes ? Upper(type) : std::string(type));
}

// Makes a relationships part from rows of id, type and target, with ids chosen by the caller. Each
// row needs at least three strings; a fourth marks the target external, whatever its value. Id and
// target are not escaped.
std::string DocxPackageBuilder::RelationshipsPart(const std::vector<std::vector<std::string>>& rows) const {
  std::string xml = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  for (const auto& r : rows) {
    xml += "<Relationship Id=\"" + r[0] + "\" Type=\"" + RelationshipType(r[1]) + "\" Target=\"" + r[2] + "\"" +
           (r.size() > 3 ? " TargetMode=\"External\"" : "") + "/>";
  }
  return xml + "</Relationships>";
}

// From "word/document.xml", the part "word/media/a.png" becomes "media/a.png" and
// "docProps/core.xml" becomes "../docProps/core.xml". From the package the name stays as it is.
// With AbsoluteTargets each name simply gets a leading slash.
std::string DocxPackageBuilder::Target(const std::string& source, const std::string& part) const {
  if (options_.AbsoluteTargets) return "/" + part;
  const std::string folder = FolderOf(source);
  if (!folder.empty() && part.starts_with(folder)) return part.substr(folder.size());
  if (folder.empty()) return part;
  // One level up per folder of the source.
  std::string up;
  // Climbs to the package root, so the full part name can follow: a source in "word/x/" gives
  // "../../".
  for (char c : folder) {
    if (c == '/') up += "../";
  }
  return up + part;
}

ZipEntryOptions DocxPackageBuilder::OptionsFor(const std::string& name) const {
  const auto it = entry_options_.find(name);
  ZipEntryOptions options = it != entry_options_.end() ? it->second : options_.Entry;
  // The name is set last, so neither the general options nor those of the entry can change which
  // part is written.
  options.Name = name;
  return options;
}

// Assigns the ids by position in the list. Relationships of styles, image, chart and image in the
// main document get rId1, rIdImage1, rIdChart1 and rIdImage2, so other relationships do not shift
// the ids that Picture and Chart wrote into the body. Other sources have the plain rId series
// alone.
std::string DocxPackageBuilder::RelationshipsXml(const std::string& source, const std::vector<Rel>& rels) const {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
  if (options_.DocTypeInRelationships) {
    // The subset contains "]>" in an entity value and again in a comment before the one that
    // closes it, so a reader that stops at the first "]>" ends too early.
    out += "<!DOCTYPE Relationships [<!ENTITY x \"]>\"><!-- ]> --><!ATTLIST Relationship Id ID #IMPLIED>]>\n";
  }
  out += "<Relationships xmlns=\"" + std::string(kPackageRelationships) + "\">";
  int n = 0;
  int image = 0;
  int chart = 0;
  for (const Rel& rel : rels) {
    // Both spellings are tested because UpperCaseTypes changes the last segment of the type.
    const bool is_image = rel.Type.ends_with("/image") || rel.Type.ends_with("/IMAGE");
    const bool is_chart = rel.Type.ends_with("/chart") || rel.Type.ends_with("/CHART");
    const bool document = source == options_.DocumentPartName;
    const std::string id = is_image && document   ? "rIdImage" + std::to_string(++image)
                           : is_chart && document ? "rIdChart" + std::to_string(++chart)
                                                  : "rId" + std::to_string(++n);
    out += "<Relationship Id=\"" + id + "\" Type=\"" + XmlEscape(rel.Type) + "\" Target=\"" + XmlEscape(rel.Target) +
           "\"";
    // An external relationship ignores its own TargetMode string, so the attribute is written at
    // most once.
    if (rel.External) out += " TargetMode=\"External\"";
    else if (!rel.TargetMode.empty()) out += " TargetMode=\"" + XmlEscape(rel.TargetMode) + "\"";
    out += "/>";
  }
  return out + "</Relationships>";
}

std::string DocxPackageBuilder::NotesXml(bool footnotes) const {
  const std::string& w = options_.MainPrefix;
  const std::string kind = footnotes ? "footnote" : "endnote";
  std::string out = Open(kind + "s");
  // The separator note takes the id −1, which leaves the ids from 1 upwards to the notes that the
  // body refers to.
  out += "<" + w + ":" + kind + " " + w + ":type=\"separator\" " + w + ":id=\"-1\">" + P("") + "</" + w + ":" + kind + ">";
  const auto& notes = footnotes ? footnotes_ : endnotes_;
  for (std::size_t i = 0; i < notes.size(); ++i) {
    out += "<" + w + ":" + kind + " " + w + ":id=\"" + std::to_string(i + 1) + "\">" + P(R(notes[i])) + "</" + w +
           ":" + kind + ">";
  }
  return ElementsUnprefixed(out + "</" + w + ":" + kind + "s>");
}

// Gives the main document as text, without what a body callback would add and without the change
// to strict namespaces that Write makes.
std::string DocxPackageBuilder::DocumentXml() const {
  const std::string& w = options_.MainPrefix;
  return ElementsUnprefixed(Open("document") + "<" + w + ":body>" + body_ + "</" + w + ":body></" + w + ":document>");
}

// Swaps transitional namespaces for strict ones by text replacement. Relationship types do not
// depend on this option but on Form, so a package can mix the two.
std::string DocxPackageBuilder::Namespaced(std::string xml) const {
  if (!options_.StrictNamespaces) return xml;
  static constexpr std::pair<std::string_view, std::string_view> kStrict[] = {
      {"http://schemas.openxmlformats.org/wordprocessingml/2006/main",
       "http://purl.oclc.org/ooxml/wordprocessingml/main"},
      {"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"",
       "http://purl.oclc.org/ooxml/officeDocument/relationships\""},
      {"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing",
       "http://purl.oclc.org/ooxml/drawingml/wordprocessingDrawing"},
      {"http://schemas.openxmlformats.org/drawingml/2006/main", "http://purl.oclc.org/ooxml/drawingml/main"},
      {"http://schemas.openxmlformats.org/drawingml/2006/picture", "http://purl.oclc.org/ooxml/drawingml/picture"},
      {"http://schemas.openxmlformats.org/drawingml/2006/chart", "http://purl.oclc.org/ooxml/drawingml/chart"},
  };
  for (const auto& [transitional, strict] : kStrict) {
    for (std::size_t at = 0; (at = xml.find(transitional, at)) != std::string::npos; at += strict.size())
      xml.replace(at, transitional.size(), strict);
  }
  return xml;
}

void DocxPackageBuilder::Write(ZipWriter& zip,
                               const std::function<void(const std::function<void(std::string_view)>&)>& body) const {
  const std::string& w = options_.MainPrefix;
  // Relationships and parts are copied because notes and the officeDocument entry are added below.
  // The builder stays unchanged, so it can be written again without doubling them.
  auto rels = relationships_;
  std::vector<std::pair<std::string, std::string>> parts = parts_;
  const std::string& document = options_.DocumentPartName;
  const auto notes = [&](bool footnotes) {
    const std::string name = footnotes ? "word/footnotes.xml" : "word/endnotes.xml";
    parts.emplace_back(name, NotesXml(footnotes));
    rels[document].push_back({RelationshipType(footnotes ? "footnotes" : "endnotes"), Target(document, name), false, {}});
  };
  if (!footnotes_.empty()) notes(true);
  if (!endnotes_.empty()) notes(false);
  // Creates the list if nothing was related to the package yet. The main document is then put at
  // the front, which gives it rId1.
  auto& package = rels[""];
  package.insert(package.begin(), {RelationshipType("officeDocument"), Target("", document), false, {}});

  // An empty name leaves the package relationships out altogether.
  if (!options_.PackageRelationshipsName.empty()) {
    zip.Add(OptionsFor(options_.PackageRelationshipsName), RelationshipsXml("", package));
  }
  // The main document is written in three steps: the start with the builder's own blocks, the
  // pieces of the callback, and the end tags. Pieces go out exactly as given, so the callback must
  // already use the prefixes and namespaces of the options.
  zip.Begin(OptionsFor(document));
  zip.Write(Namespaced(ElementsUnprefixed(Open("document") + "<" + w + ":body>" + body_)));
  if (body) body([&](std::string_view piece) { zip.Write(piece); });
  zip.Write(ElementsUnprefixed("</" + w + ":body></" + w + ":document>"));
  zip.End();
  for (const auto& [source, list] : rels) {
    // The package's own list was written above, so it is skipped here.
    if (source.empty() || (source == document && !document_relationships_)) continue;
    // "word/document.xml" becomes "word/_rels/document.xml.rels". Without a slash rfind returns
    // npos, and npos + 1 wraps to 0, so the folder is empty and the whole name is kept.
    const std::string name = source.substr(0, source.rfind('/') + 1) + "_rels/" +
                             source.substr(source.rfind('/') + 1) + ".rels";
    zip.Add(OptionsFor(name), RelationshipsXml(source, list));
  }
  // Parts get the namespace change but no prefix change; the notes had theirs in NotesXml.
  for (const auto& [name, content] : parts) zip.Add(OptionsFor(name), Namespaced(content));
  zip.Finish();
}

// The empty callback means that the body holds the builder's blocks alone. The bytes are taken
// after Write has finished the archive.
std::vector<std::uint8_t> DocxPackageBuilder::Build() const {
  ZipWriter zip;
  Write(zip, nullptr);
  return zip.TakeBytes();
}

// The callback runs once, after the builder's blocks and before the end of the body, and hands
// over its XML piece by piece, so a long body need not be held in one string.
void DocxPackageBuilder::WriteTo(const std::filesystem::path& path,
                                 const std::function<void(const std::function<void(std::string_view)>&)>& body) const {
  ZipWriter zip(path);
  Write(zip, body);
}

}  // namespace orv::testing

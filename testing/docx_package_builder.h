#pragma once
// Writes .docx packages for the tests and benchmarks of the DOCX reader from a WordprocessingML description:
// body blocks (paragraphs, runs, headings, lists, notes, fields, bookmarks, tables, drawings, sections), the small
// parts (styles, numbering, settings, theme, docProps) and their relationships, in Transitional or Strict form,
// with the odd forms real packages have: relationship types in other letter case, absolute targets, External
// targets, a DOCTYPE at the top of the relationship parts, the main namespace bound to another prefix, and entries
// stored, deflated, under another method number or with sizes that lie. In memory, or streamed to a file with the
// body written piece by piece for huge main parts.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testing/zip_writer.h"

namespace orv::testing {

enum class DocxRelationshipForm { Transitional, Strict };

// A DrawingML shape (wps:wsp) in a w:drawing as Word writes it: anchored at offsets from its horizontal and
// vertical origins (or inline), a preset with a solid fill, and text in a text box with its body properties and
// text warp.
struct DocxDrawnShape {
  std::string Preset = "rect";
  double LeftPt = 0;  // the anchor's offsets; not used inline
  double TopPt = 0;
  double WidthPt = 72;
  double HeightPt = 72;
  bool Inline = false;
  std::string HorizontalFrom = "column";
  std::string VerticalFrom = "paragraph";
  std::string HorizontalAlign{};  // wp:align instead of the offset ("center"); empty: the offset
  std::string VerticalAlign{};
  std::string Wrap = "wrapNone";  // the anchor's wrap element
  std::string Fill = "4472C4";    // RGB hex; empty: no fill given
  std::string Text{};             // one paragraph in a text box; empty: none
  std::string RunProperties{};    // inner XML of the text run's w:rPr
  std::string BodyAttributes{};   // more attributes of wps:bodyPr, as written (anchor="ctr")
  std::string TextWarp{};         // a prstTxWarp preset; empty: none
  std::string WarpGuides{};       // inner XML of its a:avLst
};

struct DocxPackageOptions {
  DocxRelationshipForm Form = DocxRelationshipForm::Transitional;
  // Relationship type suffixes written in upper case ("STYLES"), namespaces unchanged.
  bool UpperCaseTypes = false;
  // Targets written from the root ("/word/styles.xml") instead of relative to their source.
  bool AbsoluteTargets = false;
  // A DOCTYPE with an internal subset at the top of every relationship part.
  bool DocTypeInRelationships = false;
  // The prefix the main WordprocessingML namespace is bound to in the parts the builder writes.
  std::string MainPrefix = "w";
  // The main namespace also the default one of the main and notes parts, their elements written without a
  // prefix (attributes keep MainPrefix).
  bool MainAsDefaultNamespace = false;
  // Other prefixes of the main and notes parts written under other names ("wp" -> "ns1"), declarations included,
  // as XML libraries that rename every prefix write them.
  std::vector<std::pair<std::string, std::string>> PrefixRenames;
  std::string DocumentPartName = "word/document.xml";
  // Name of the package relationships entry ("_RELS/.RELS" for a case variant); empty writes none.
  std::string PackageRelationshipsName = "_rels/.rels";
  // Default entry options of every part (method, deflate settings).
  ZipEntryOptions Entry{};
  // Every part's namespaces (main, relationships, DrawingML) in their Strict form, as a Strict document has them;
  // with Form Strict too, the package is what Word saves as Strict Open XML.
  bool StrictNamespaces = false;
  // More declarations on the roots of the main and notes parts, each with a leading space.
  std::string MoreRootDeclarations;
};

class DocxPackageBuilder {
 public:
  static constexpr std::string_view kMainNamespace = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

  explicit DocxPackageBuilder(DocxPackageOptions options = {});

  // Body blocks, in order. Texts are escaped.
  DocxPackageBuilder& Paragraph(std::string_view text, std::string_view style = {});
  DocxPackageBuilder& Heading(std::string_view text, int level);
  DocxPackageBuilder& ListParagraph(std::string_view text, int num_id, int level);
  // A paragraph whose runs are given as (text, run properties XML).
  DocxPackageBuilder& Runs(const std::vector<std::pair<std::string, std::string>>& runs);
  // A paragraph with a footnote (or endnote) reference after the text; the note's part gets its body.
  DocxPackageBuilder& FootnoteParagraph(std::string_view text, std::string_view note_text);
  DocxPackageBuilder& EndnoteParagraph(std::string_view text, std::string_view note_text);
  DocxPackageBuilder& Bookmark(std::string_view name, std::string_view text);
  // A complex field: begin, instruction, separate, result, end.
  DocxPackageBuilder& Field(std::string_view instruction, std::string_view result);
  DocxPackageBuilder& Table(const std::vector<std::vector<std::string>>& rows);
  // An inline picture whose image part (word/media/<name>) is added with an image relationship.
  DocxPackageBuilder& Picture(std::string_view media_name, std::string_view bytes);
  // A paragraph ending a section of the given text width.
  DocxPackageBuilder& SectionBreak(int width_twips);
  // A paragraph holding an inline chart of that size, whose part (word/charts/chart<n>.xml) is the chart space
  // given whole, with a chart relationship (numbered apart: rIdChart<n>).
  DocxPackageBuilder& Chart(std::string chart_space_xml, double width_pt = 360, double height_pt = 216);
  // A paragraph holding the shapes, each in a run of its own in list order, then the text; the inner XML of its
  // w:pPr when given.
  DocxPackageBuilder& Shapes(const std::vector<DocxDrawnShape>& shapes, std::string_view text = {},
                             std::string_view paragraph_properties = {});
  // A block as written (with the main prefix as in MainPrefix()).
  DocxPackageBuilder& RawBlock(std::string_view xml);

  // The small parts, each with its relationship from the main document; none are written until set.
  DocxPackageBuilder& Styles(std::string xml);
  DocxPackageBuilder& Numbering(std::string xml);
  DocxPackageBuilder& Settings(std::string xml);
  DocxPackageBuilder& Theme(std::string xml);
  DocxPackageBuilder& DocProps(std::string title);
  // Small parts of conventional content.
  static std::string DefaultStyles(std::string_view prefix = "w");
  static std::string DefaultTheme();
  // A settings part holding `inner` inside its root.
  static std::string SettingsWith(std::string_view inner, std::string_view prefix = "w");
  // A [Content_Types].xml (office suites recognise a package by it; the viewer takes pictures' types from it): the
  // defaults for .rels and .xml, then `defaults` as (extension, type), then an override for each part of `parts`,
  // one of word/document.xml, styles, settings, numbering, footnotes, endnotes, theme/theme1.xml, fontTable and
  // docProps/core.xml.
  static std::string ContentTypes(const std::vector<std::string>& parts,
                                  const std::vector<std::pair<std::string, std::string>>& defaults = {});

  // Any other part, and relationships of any source ("" for the package). A type without "/" is a suffix of the
  // form's namespace.
  DocxPackageBuilder& Part(std::string name, std::string content);
  DocxPackageBuilder& Relationship(std::string source, std::string type, std::string target, bool external = false,
                                   std::string target_mode = {});
  // Entry options for one part (method, declared sizes, Zip64, …); the name is filled in.
  DocxPackageBuilder& EntryOptions(std::string name, ZipEntryOptions options);
  // No relationships part for the main document.
  DocxPackageBuilder& WithoutDocumentRelationships();

  const std::string& MainPrefix() const { return options_.MainPrefix; }
  std::string RelationshipType(std::string_view type) const;
  // A relationships part written by hand: rows of id, type (as for Relationship), target as given and, when a
  // fourth entry is there, TargetMode "External".
  std::string RelationshipsPart(const std::vector<std::vector<std::string>>& rows) const;

  // The main document part's XML as it will be written.
  std::string DocumentXml() const;
  std::vector<std::uint8_t> Build() const;
  // Streams the package to `path`. With `body`, the main part's body is what body writes through its sink (after
  // the blocks added above), so a part of gigabytes never sits in memory.
  void WriteTo(const std::filesystem::path& path,
               const std::function<void(const std::function<void(std::string_view)>&)>& body = nullptr) const;

 private:
  struct Rel {
    std::string Type, Target;
    bool External = false;
    std::string TargetMode;
  };
  void Write(ZipWriter& zip, const std::function<void(const std::function<void(std::string_view)>&)>& body) const;
  std::string RelationshipsXml(const std::string& source, const std::vector<Rel>& rels) const;
  std::string NotesXml(bool footnotes) const;
  std::string Target(const std::string& source, const std::string& part) const;
  ZipEntryOptions OptionsFor(const std::string& name) const;
  void AddDocumentPart(std::string name, std::string content, std::string type);
  std::string Open(std::string_view root) const;
  // The XML of the main or a notes part with the prefixes of PrefixRenames renamed and, with
  // MainAsDefaultNamespace, the main prefix dropped from its element names.
  std::string ElementsUnprefixed(std::string xml) const;
  std::string P(std::string_view inner) const;
  // The XML with its namespaces in the form the options ask for.
  std::string Namespaced(std::string xml) const;
  std::string R(std::string_view text, std::string_view properties = {}) const;

  DocxPackageOptions options_;
  std::string body_;
  std::vector<std::pair<std::string, std::string>> parts_;  // name, content
  std::map<std::string, std::vector<Rel>> relationships_;
  std::map<std::string, ZipEntryOptions> entry_options_;
  std::vector<std::string> footnotes_, endnotes_;
  int bookmark_id_ = 0;
  int picture_id_ = 0;
  int drawing_id_ = 0;
  int chart_id_ = 0;
  bool document_relationships_ = true;
};

// Text with "&", "<", ">" and the double quote escaped.
std::string XmlEscape(std::string_view text);

}  // namespace orv::testing

#pragma once
// Everything of an opened .docx except its big text parts: the style cascade, theme, compatibility settings, note
// number formats and the hyperlink, picture and related-part tables of the main document and its notes, read once
// through the general zip reader; the numbering part when a list labeller is first asked for; single parts read
// later on a fresh reader each. No lock: used while the document opens and afterwards only under its lock.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "viewer/core/seekable_read_stream.h"
#include "viewer/core/word_document_records.h"
#include "viewer/core/word_xml_element.h"
#include "viewer/docx/docx_content_types.h"
#include "viewer/docx/docx_package_part_names.h"
#include "viewer/docx/docx_zip_reader.h"
#include "viewer/docx_html/docx_compatibility_settings.h"
#include "viewer/docx_html/docx_list_label.h"
#include "viewer/docx_html/docx_list_counter.h"
#include "viewer/docx_html/docx_note_number_formats.h"
#include "viewer/docx_html/docx_numbering_definitions.h"
#include "viewer/docx_html/docx_style_cascade.h"
#include "viewer/docx_html/docx_theme.h"

namespace orv::viewer {

// One footnote or endnote reference met in the main document.
struct DocxNoteReference {
  std::int32_t BlockIndex = 0;
  WordDocumentNoteKind Kind = WordDocumentNoteKind::Footnote;
  std::int32_t NoteId = 0;
  std::int32_t Number = 0;  // the automatic number per kind in document order; 0 for a custom mark

  bool operator==(const DocxNoteReference&) const = default;
  std::string ToString() const;
};

// (paragraph style id or none, numbering id, level (-1 when the paragraph gives none), counted only) -> the
// paragraph's label; called once per paragraph that may be numbered, in document order. Counted only: the
// counters advance, and no label is made.
using DocxListLabelResolver =
    std::function<std::optional<DocxListLabel>(std::optional<std::string_view>, std::int32_t, std::int32_t, bool)>;

// Skips a document type declaration byte by byte, across chunk boundaries: fed the bytes after "<!DOCTYPE", it
// says which byte closes the declaration (quoted strings, the internal subset and comments in it taken into
// account), and is back at its start state after it.
class DocxDocumentTypeDeclarationSkipper {
 public:
  bool Feed(std::uint8_t byte);

 private:
  std::uint8_t markup_progress_ = 0;
  std::uint8_t dash_count_ = 0;
  bool in_internal_subset_ = false;
  std::uint8_t open_quote_ = 0;
  bool in_comment_ = false;
};

class DocxDocumentParts {
 public:
  using TargetMap = std::map<std::string, std::string>;
  using RelatedPartMap = std::map<std::string, std::pair<std::string, std::string>>;  // id -> (type, part)

  // Numbers the paragraphs of one scan.
  class DocxListLabeller {
   public:
    DocxListLabeller(docx_html::DocxNumberingDefinitions& numbering, DocxStyleCascade& cascade);
    DocxListLabeller(const DocxListLabeller&) = delete;
    DocxListLabeller& operator=(const DocxListLabeller&) = delete;

    // Advances the counter: call exactly once per paragraph, in document order. A negative numbering id or level
    // takes the paragraph style's; a numbering id of 0 or below gives no label. Counted only: no label either way.
    std::optional<DocxListLabel> Resolve(std::optional<std::string_view> style_id, std::int32_t num_id,
                                         std::int32_t level, bool counted_only = false);
    // Resolve bound to this labeller, which must outlive it.
    DocxListLabelResolver Resolver();
    // The counter's state, empty without a counter.
    std::vector<std::uint8_t> ExportState() const;
    // Absent when the numbering is empty.
    docx_html::DocxListCounter* Counter() { return counter_ ? &*counter_ : nullptr; }

   private:
    DocxStyleCascade& cascade_;
    std::optional<docx_html::DocxListCounter> counter_;
    std::unordered_map<docx_html::LevelDefinitionReference, std::string> level_css_;
    std::unordered_map<docx_html::LevelDefinitionReference, std::string> level_paragraph_xml_;
  };

  // Reads the package's part names and small parts. Fails when the package is no readable zip archive or its
  // part names cannot be resolved; the stream is not owned and stays open.
  explicit DocxDocumentParts(ISeekableReadStream& package);
  DocxDocumentParts(const DocxDocumentParts&) = delete;
  DocxDocumentParts& operator=(const DocxDocumentParts&) = delete;

  DocxStyleCascade& StyleCascade() { return *style_cascade_; }
  const DocxNoteNumberFormats& NoteNumberFormats() const { return *note_number_formats_; }
  const DocxCompatibilitySettings& Compatibility() const { return *compatibility_; }
  const DocxTheme& Theme() const { return *theme_; }
  const DocxPackagePartNames& PartNames() const { return part_names_; }
  // Relationship targets as written.
  const TargetMap& HyperlinkTargets() const { return hyperlink_targets_; }
  const TargetMap& FootnoteHyperlinkTargets() const { return footnote_hyperlink_targets_; }
  const TargetMap& EndnoteHyperlinkTargets() const { return endnote_hyperlink_targets_; }
  // Resolved part names.
  const TargetMap& ImageParts() const { return image_parts_; }
  const TargetMap& FootnoteImageParts() const { return footnote_image_parts_; }
  const TargetMap& EndnoteImageParts() const { return endnote_image_parts_; }
  const RelatedPartMap& RelatedParts() const { return related_parts_; }
  const RelatedPartMap& FootnoteRelatedParts() const { return footnote_related_parts_; }
  const RelatedPartMap& EndnoteRelatedParts() const { return endnote_related_parts_; }
  const DocxContentTypes& ContentTypes() const { return content_types_; }

  // The content type a picture part shows with: the type the package declares for it when the page shows that
  // type, none when it declares another image type (a metafile); without such a declaration the type of its
  // name's extension, else that of its first bytes (read from the package unless given). None when none of them
  // names a picture type the page shows.
  std::optional<std::string> PictureType(std::string_view part_name,
                                         std::optional<std::span<const std::uint8_t>> bytes = std::nullopt);

  // Loaded on first access; errors reading the part pass to the caller of that access.
  docx_html::DocxNumberingDefinitions& Numbering();
  std::unique_ptr<DocxListLabeller> CreateListLabeller();

  // The entry of exactly that name (case-sensitive), or none; refused above the small-part limit.
  std::optional<std::vector<std::uint8_t>> ReadPartBytes(std::string_view part_name);
  // A picture part of exactly that name, read in growing steps up to its declared size (never presized above
  // 1 MiB); none when missing or, with `too_large` set, when it declares more than limit_bytes.
  std::optional<std::vector<std::uint8_t>> ReadPictureBytes(std::string_view part_name, std::int64_t limit_bytes,
                                                            bool& too_large);
  // The part as an XML tree keeping what comes before its first fault, or none.
  std::optional<WordXmlDocument> ReadPart(std::string_view part_name);
  // The same, but a part declared above the small-part limit is none, with `too_large` set, instead of an error.
  std::optional<WordXmlDocument> ReadPart(std::string_view part_name, bool& too_large);
  RelatedPartMap ReadRelationshipsOf(std::string_view part_name);

  // The styles part keeping only docDefaults and style (streamed; the tolerant whole-part load on an XML fault);
  // none without a part or when its root is not the Transitional `styles`.
  static std::optional<WordXmlDocument> LoadStyles(const DocxZipReader& reader, const std::optional<std::string>& name);
  static std::optional<WordXmlDocument> ReadStyles(const DocxZipReader& reader, const ZipEntryLocation& entry);
  static TargetMap LoadHyperlinkTargets(const DocxZipReader& reader, const std::optional<std::string>& source);
  static TargetMap LoadImageParts(const DocxZipReader& reader, const std::optional<std::string>& source);
  static RelatedPartMap LoadRelatedParts(const DocxZipReader& reader, const std::optional<std::string>& source);
  // A relationship type ending in "/image" (ASCII case ignored).
  static bool IsImageType(std::string_view type);
  // An element written as XML without indentation or line breaks.
  static std::string ElementXml(const WordXmlElement& element);

 private:
  ISeekableReadStream& package_;
  DocxPackagePartNames part_names_;
  std::unique_ptr<DocxTheme> theme_;
  std::unique_ptr<DocxCompatibilitySettings> compatibility_;
  std::unique_ptr<DocxStyleCascade> style_cascade_;
  std::unique_ptr<DocxNoteNumberFormats> note_number_formats_;
  TargetMap hyperlink_targets_, footnote_hyperlink_targets_, endnote_hyperlink_targets_;
  TargetMap image_parts_, footnote_image_parts_, endnote_image_parts_;
  RelatedPartMap related_parts_, footnote_related_parts_, endnote_related_parts_;
  DocxContentTypes content_types_;
  std::unique_ptr<docx_html::DocxNumberingDefinitions> numbering_;
};

}  // namespace orv::viewer

template <>
struct std::hash<orv::viewer::DocxNoteReference> {
  std::size_t operator()(const orv::viewer::DocxNoteReference& reference) const noexcept;
};

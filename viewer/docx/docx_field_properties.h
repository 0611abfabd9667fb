#pragma once
// What Word fields need from outside the block being rendered, for one .docx: the document properties (core, app
// and custom) and document variables read from the package on first use, and the field context that joins them
// with the windowed document's lookups (bookmarks, styled paragraphs, list labels, note marks, headings, index
// entries) and the file's name and size. Properties ignore case; variables do not.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "viewer/core/word_document_records.h"
#include "viewer/core/word_xml_element.h"
#include "viewer/fields/word_date_time.h"
#include "viewer/fields/word_field_context.h"

namespace orv::viewer {

// The windowed document's lookups, by the roles the field engine gives them; every position is a block index.
struct FieldLookups {
  std::function<std::optional<std::int32_t>(const std::string& name)> BookmarkBlock;
  std::function<bool()> IsBookmarkListComplete;
  std::function<std::optional<std::string>(std::int32_t block)> ListLabelOfBlock;
  std::function<std::optional<std::string>(const std::string& name)> NoteMarkOfBookmark;
  std::function<std::optional<WordStyledParagraph>(const std::string& style, std::int32_t block, bool forward)>
      StyledParagraph;
  std::function<std::vector<WordDocumentHeading>()> Headings;
  std::function<std::vector<WordFieldIndexEntry>()> IndexEntries;
  std::function<std::optional<std::string>(std::int32_t block)> ListContextOfBlock;

  // "12" U+0001 "XE entry" -> ("XE entry", 12); text without a readable leading number -> (text, 0).
  static WordFieldIndexEntry SplitLeadingNumber(std::string_view stored);
};

class DocxFieldProperties {
 public:
  // Part name -> the part's XML, or none when it is missing (or not readable).
  using PartReader = std::function<std::optional<WordXmlDocument>(std::string_view part_name)>;

  static constexpr std::string_view kCorePart = "docProps/core.xml";
  static constexpr std::string_view kAppPart = "docProps/app.xml";
  static constexpr std::string_view kCustomPart = "docProps/custom.xml";

  // Reads docProps/core.xml, app.xml and custom.xml and, with a settings part name, the document variables.
  DocxFieldProperties(const PartReader& parts, const std::optional<std::string>& settings_part);

  std::optional<std::string> Property(std::string_view key) const;
  std::optional<WordDateTime> Date(std::string_view key) const;
  std::optional<std::string> Variable(std::string_view name) const;
  // A W3C date and time (a value without zone is UTC), stored under the key in local time; nothing when the
  // element is null or its text does not parse.
  void AddDate(std::string key, const WordXmlElement* element);

  // The seconds since 1970 (UTC) of a W3C date-time text: "2024", "2024-03", "2024-03-05", "2024-03-05T14:30",
  // with seconds, a fraction and "Z" or "+02:00"; without a zone the time is UTC.
  static std::optional<std::int64_t> ParseW3cSeconds(std::string_view text);
  // UTC seconds in the process's local time zone (TZ).
  static std::optional<WordDateTime> ToLocal(std::int64_t seconds);

  // The document's field context: the properties are created by `create` on the first property, date or variable
  // lookup; the file facts come from the path (none: no name and an unknown size).
  static std::shared_ptr<WordFieldContext> Context(std::function<std::unique_ptr<DocxFieldProperties>()> create,
                                                   const std::optional<std::string>& path,
                                                   std::function<std::optional<std::string>(const std::string&)>
                                                       bookmark_text,
                                                   FieldLookups lookups);

 private:
  // Keys of properties and dates are kept upper-cased.
  std::map<std::string, std::string, std::less<>> properties_;
  std::map<std::string, WordDateTime, std::less<>> dates_;
  std::map<std::string, std::string, std::less<>> variables_;
};

}  // namespace orv::viewer

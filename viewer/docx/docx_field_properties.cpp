/*
 * Collects document properties, dates and variables from a package's XML parts into three maps and
 * joins them with the caller's lookups in a field context. The constructor fills the maps in an
 * order where a later value replaces an earlier one under the same key; the getters only search
 * them. Date text passes through ParseW3cSeconds to UTC seconds and then through ToLocal before it
 * is stored. Context puts off that whole construction until a property, date or variable is first
 * asked for.
 */
#include "viewer/docx/docx_field_properties.h"

#include <ctime>
#include <filesystem>
#include <system_error>

#include "viewer/docx_html/docx_attribute_rules.h"
#include "viewer/docx_html/docx_namespaces.h"
#include "viewer/fields/word_field_culture.h"
#include "viewer/fields/word_field_text.h"

namespace orv::viewer {
namespace {

constexpr std::string_view kDublinCore = "http://purl.org/dc/elements/1.1/";
constexpr std::string_view kDublinCoreTerms = "http://purl.org/dc/terms/";
constexpr std::string_view kCoreProperties = "http://schemas.openxmlformats.org/package/2006/metadata/core-properties";
constexpr std::string_view kExtendedProperties =
    "http://schemas.openxmlformats.org/officeDocument/2006/extended-properties";
constexpr std::string_view kCustomProperties = "http://schemas.openxmlformats.org/officeDocument/2006/custom-properties";
constexpr std::string_view kW = DocxNamespaces::kWordprocessingMl;

// Storing and searching must both go through this folding, or a key written in one case would not
// be found in another.
std::string Key(std::string_view key) { return field_text::ToUpperInvariant(key); }

// Reads `digits` decimal digits at `at`.
std::optional<std::int32_t> Digits(std::string_view text, std::size_t& at, std::size_t digits) {
  // `at` moves only after all digits were read, so a failed call leaves the position unchanged.
  if (at + digits > text.size()) return std::nullopt;
  std::int32_t value = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    const char c = text[at + i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  at += digits;
  return value;
}

bool Take(std::string_view text, std::size_t& at, char c) {
  if (at < text.size() && text[at] == c) {
    ++at;
    return true;
  }
  return false;
}

// Days from 1970-01-01 of a proleptic Gregorian date.
std::int64_t DaysFromCivil(std::int64_t y, std::int64_t m, std::int64_t d) {
  // Years are counted from March here, which puts the leap day at the end of the year; January and
  // February belong to the year before.
  y -= m <= 2 ? 1 : 0;
  // C++ division truncates toward zero, so negative years are shifted by 399 to round down to the
  // right 400-year block.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  // Day of the March-based year, from 0: 1 March gives 2 / 5 = 0, and 1 January gives (153 * 10 +
  // 2) / 5 = 306.
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // A 400-year block has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01. For
  // 1970-01-01 the year is 1969, era 4, yoe 369 and doe 135080, so 584388 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

bool IsLeap(std::int32_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

std::int32_t DaysInMonth(std::int32_t y, std::int32_t m) {
  static constexpr std::int32_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month indexes the table directly, so callers must have checked that it is 1 to 12.
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// The text content of the child of that name under the root, when present.
void ReadChildren(const WordXmlElement* root, std::string_view ns,
                  std::initializer_list<std::pair<std::string_view, std::string_view>> names,
                  std::map<std::string, std::string, std::less<>>& into) {
  if (root == nullptr) return;
  for (const auto& [local, key] : names) {
    // An absent element adds no key, while an empty one stores an empty string, so the two stay
    // distinguishable in Property.
    if (const WordXmlElement* e = root->FirstElement(ns, local)) into.insert_or_assign(std::string(key), e->Value());
  }
}

}  // namespace

WordFieldIndexEntry FieldLookups::SplitLeadingNumber(std::string_view stored) {
  const std::size_t cut = stored.find('\x01');
  // A separator in first place has no number before it, so the text is kept whole, separator
  // included. The same happens when the part before it does not parse, as in "1a".
  if (cut != std::string_view::npos && cut > 0) {
    if (const std::optional<std::int32_t> block = DocxAttributeRules::ParseInt32(stored.substr(0, cut))) {
      return {std::string(stored.substr(cut + 1)), *block};
    }
  }
  return {std::string(stored), 0};
}

DocxFieldProperties::DocxFieldProperties(const PartReader& parts, const std::optional<std::string>& settings_part) {
  if (const std::optional<WordXmlDocument> core = parts(kCorePart)) {
    const WordXmlElement* root = core->Root();
    ReadChildren(root, kDublinCore,
                 {{"title", "TITLE"}, {"subject", "SUBJECT"}, {"creator", "AUTHOR"}, {"description", "COMMENTS"}},
                 properties_);
    ReadChildren(root, kCoreProperties,
                 {{"keywords", "KEYWORDS"},
                  {"lastModifiedBy", "LASTSAVEDBY"},
                  {"revision", "REVNUM"},
                  {"category", "CATEGORY"}},
                 properties_);
    // AddDate accepts a null element, but the lookups that supply it need a root to search.
    if (root != nullptr) {
      AddDate("CREATEDATE", root->FirstElement(kDublinCoreTerms, "created"));
      AddDate("SAVEDATE", root->FirstElement(kDublinCoreTerms, "modified"));
      AddDate("PRINTDATE", root->FirstElement(kCoreProperties, "lastPrinted"));
    }
  }
  if (const std::optional<WordXmlDocument> app = parts(kAppPart)) {
    ReadChildren(app->Root(), kExtendedProperties,
                 {{"Template", "TEMPLATE"},
                  {"Words", "NUMWORDS"},
                  {"Characters", "NUMCHARS"},
                  {"TotalTime", "EDITTIME"},
                  {"Company", "COMPANY"},
                  {"Manager", "MANAGER"},
                  {"CharactersWithSpaces", "CHARACTERSWITHSPACES"},
                  {"Lines", "LINES"},
                  {"Paragraphs", "PARAGRAPHS"},
                  {"HyperlinkBase", "HYPERLINKBASE"}},
                 properties_);
  }
  // After the built-in ones: a custom property of a built-in name replaces it.
  if (const std::optional<WordXmlDocument> custom = parts(kCustomPart); custom && custom->Root() != nullptr) {
    for (const WordXmlElement& property : custom->Root()->Elements()) {
      if (!property.Is(kCustomProperties, "property")) continue;
      const std::optional<std::string_view> name = property.AttributeValue("", "name");
      // The value is the first child element whatever its type, so a string and an integer
      // property are both kept as text. A property without a child is skipped.
      const WordXmlElement* value = property.FirstElement();
      if (!name || name->empty() || value == nullptr) continue;
      // The name is folded like the built-in keys, so a custom "title" lands on TITLE and replaces
      // the core title. Dates live in their own map, so a custom property named CREATEDATE does
      // not change what Date returns.
      properties_.insert_or_assign(Key(*name), value->Value());
    }
  }
  if (settings_part) {
    if (const std::optional<WordXmlDocument> settings = parts(*settings_part); settings && settings->Root()) {
      if (const WordXmlElement* variables = settings->Root()->FirstElement(kW, "docVars")) {
        for (const WordXmlElement& variable : variables->Elements()) {
          if (!variable.Is(kW, "docVar")) continue;
          const std::optional<std::string_view> name = variable.AttributeValue(kW, "name");
          if (!name || name->empty()) continue;
          // A variable without a value attribute is stored as empty text, which differs from a
          // variable that does not exist. The name is stored unfolded, and Variable searches it
          // the same way.
          variables_.insert_or_assign(std::string(*name), std::string(variable.AttributeValue(kW, "val").value_or("")));
        }
      }
    }
  }
}

std::optional<std::string> DocxFieldProperties::Property(std::string_view key) const {
  const auto found = properties_.find(Key(key));
  if (found == properties_.end()) return std::nullopt;
  return found->second;
}

std::optional<WordDateTime> DocxFieldProperties::Date(std::string_view key) const {
  const auto found = dates_.find(Key(key));
  if (found == dates_.end()) return std::nullopt;
  return found->second;
}

std::optional<std::string> DocxFieldProperties::Variable(std::string_view name) const {
  const auto found = variables_.find(name);
  if (found == variables_.end()) return std::nullopt;
  return found->second;
}

void DocxFieldProperties::AddDate(std::string key, const WordXmlElement* element) {
  if (element == nullptr) return;
  const std::optional<std::int64_t> seconds = ParseW3cSeconds(element->Value());
  // Text that does not parse leaves the key as it was, so a bad date reads as no date rather than
  // as a default one.
  if (!seconds) return;
  if (const std::optional<WordDateTime> local = ToLocal(*seconds)) dates_.insert_or_assign(Key(key), *local);
}

// Reads from left to right, with each finer part allowed only after the coarser one: a month needs
// a year, a time needs a full date, and a zone needs a time. Parts left out keep their starting
// values, so "2024" means midnight UTC on 1 January.
std::optional<std::int64_t> DocxFieldProperties::ParseW3cSeconds(std::string_view text) {
  text = field_text::Trim(text);
  std::size_t at = 0;
  const std::optional<std::int32_t> year = Digits(text, at, 4);
  if (!year || *year < 1) return std::nullopt;
  std::int32_t month = 1, day = 1, hour = 0, minute = 0, second = 0;
  std::int64_t offset_seconds = 0;
  if (Take(text, at, '-')) {
    const auto m = Digits(text, at, 2);
    if (!m || *m < 1 || *m > 12) return std::nullopt;
    month = *m;
    if (Take(text, at, '-')) {
      const auto d = Digits(text, at, 2);
      // The day is checked against the actual month and year: 2024-02-29 passes, 2023-02-29 does
      // not.
      if (!d || *d < 1 || *d > DaysInMonth(*year, month)) return std::nullopt;
      day = *d;
      if (Take(text, at, 'T') || Take(text, at, 't') || Take(text, at, ' ')) {
        const auto h = Digits(text, at, 2);
        // Minutes are required once an hour is given, and 24:00 is refused.
        if (!h || *h > 23 || !Take(text, at, ':')) return std::nullopt;
        const auto mi = Digits(text, at, 2);
        if (!mi || *mi > 59) return std::nullopt;
        hour = *h;
        minute = *mi;
        if (Take(text, at, ':')) {
          const auto s = Digits(text, at, 2);
          if (!s || *s > 59) return std::nullopt;
          second = *s;
          if (Take(text, at, '.')) {
            // Fraction digits are checked and then dropped, since the result counts whole seconds;
            // a point with no digit after it fails.
            const std::size_t start = at;
            while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
            if (at == start) return std::nullopt;
          }
        }
        // The empty branch is intended: Z only has to be consumed, as the offset is already 0.
        if (Take(text, at, 'Z') || Take(text, at, 'z')) {
        } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
          const int sign = text[at] == '-' ? -1 : 1;
          ++at;
          const auto oh = Digits(text, at, 2);
          if (!oh || *oh > 23 || !Take(text, at, ':')) return std::nullopt;
          const auto om = Digits(text, at, 2);
          if (!om || *om > 59) return std::nullopt;
          offset_seconds = sign * (*oh * 3600 + *om * 60);
        }
      }
    }
  }
  // Leftover text makes the whole value invalid. This is also what refuses a zone after a bare
  // date, as in "2024-01-15Z".
  if (at != text.size()) return std::nullopt;
  // The offset is subtracted because a zone ahead of UTC reaches a clock time earlier. For
  // 2024-01-15T12:00:00+02:00, 19737 days * 86400 + 43200 = 1705320000, less 7200 gives
  // 1705312800.
  const std::int64_t local = DaysFromCivil(*year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  return local - offset_seconds;
}

std::optional<WordDateTime> DocxFieldProperties::ToLocal(std::int64_t seconds) {
  const auto time = static_cast<std::time_t>(seconds);
  std::tm local{};
  if (localtime_r(&time, &local) == nullptr) return std::nullopt;
  // tm counts years from 1900 and months from 0, hence the two corrections.
  WordDateTime out{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec};
  if (!out.IsValid()) return std::nullopt;
  return out;
}

std::shared_ptr<WordFieldContext> DocxFieldProperties::Context(
    std::function<std::unique_ptr<DocxFieldProperties>()> create, const std::optional<std::string>& path,
    std::function<std::optional<std::string>(const std::string&)> bookmark_text, FieldLookups lookups) {
  // Read once, on the first lookup that needs them: a document whose fields never ask reads no docProps.
  struct Lazy {
    std::function<std::unique_ptr<DocxFieldProperties>()> Create;
    std::unique_ptr<DocxFieldProperties> Value;
    const DocxFieldProperties* Get() {
      if (!Value && Create) {
        // Create is cleared after its single call, which releases what it captured. If it returned
        // null it is not tried again, and the lookups then find nothing.
        Value = Create();
        Create = nullptr;
      }
      return Value.get();
    }
  };
  // The three lookups below share this one object, so whichever runs first loads the properties
  // for the others, and it lives as long as any of them does.
  auto properties = std::make_shared<Lazy>();
  properties->Create = std::move(create);

  auto context = std::make_shared<WordFieldContext>();
  context->Culture = &WordFieldCulture::Invariant();
  context->DocumentProperty = [properties](const std::string& key) -> std::optional<std::string> {
    const DocxFieldProperties* p = properties->Get();
    return p != nullptr ? p->Property(key) : std::nullopt;
  };
  context->DocumentDate = [properties](const std::string& key) -> std::optional<WordDateTime> {
    const DocxFieldProperties* p = properties->Get();
    return p != nullptr ? p->Date(key) : std::nullopt;
  };
  context->DocumentVariable = [properties](const std::string& name) -> std::optional<std::string> {
    const DocxFieldProperties* p = properties->Get();
    return p != nullptr ? p->Variable(name) : std::nullopt;
  };
  if (path) {
    context->FilePath = *path;
    context->FileName = std::filesystem::path(*path).filename().string();
    std::error_code error;
    // The error_code overload reports a missing or unreadable file without throwing; FileSize is
    // then left unset.
    const std::uintmax_t size = std::filesystem::file_size(*path, error);
    if (!error) context->FileSize = static_cast<std::int64_t>(size);
  }
  context->BookmarkText = std::move(bookmark_text);
  // The lookups are handed over under the names the field context uses. One that the caller left
  // unset stays unset.
  context->BookmarkBlock = std::move(lookups.BookmarkBlock);
  context->IsIndexComplete = std::move(lookups.IsBookmarkListComplete);
  context->ParagraphNumber = std::move(lookups.ListLabelOfBlock);
  context->NoteReferenceText = std::move(lookups.NoteMarkOfBookmark);
  context->StyleParagraph = std::move(lookups.StyledParagraph);
  context->Headings = std::move(lookups.Headings);
  context->IndexEntries = std::move(lookups.IndexEntries);
  context->ParagraphNumberLevels = std::move(lookups.ListContextOfBlock);
  return context;
}

}  // namespace orv::viewer

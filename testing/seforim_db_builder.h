#pragma once
// Builds seforim databases for tests, the demo library and benchmarks. Two shapes: "modern" (text in
// line_content, zstd frames with the database's own dictionaries of 1-, 2- and 4-byte ids, base64
// frames, every optional table and column, versions, orderIndex) and "legacy" (plain line.content, no
// optional tables or columns). The content is plain data: fill the vectors (or start from Standard)
// and Write. Later work adds its tables through ExtraSql or new members.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orv::testing {

enum class SeforimDbVariant { Modern, Legacy };

// How a line's (or a version line's) text is stored. The legacy variant stores everything plain.
enum class LineEncoding { Plain, Zstd, Base64 };

struct FixtureCategory {
  std::int32_t Id = 0;
  std::optional<std::int32_t> ParentId;
  std::string Title;
  std::int32_t Level = 0;
  std::int32_t OrderIndex = 0;  // modern only
};

struct FixtureBook {
  std::int32_t Id = 0;
  std::int32_t CategoryId = 0;
  std::string Title;
  std::int32_t OrderIndex = 0;
  std::optional<std::int32_t> HasTeamim;
  bool IsBaseBook = false;  // modern only
  std::int32_t HasTargumConnection = 0, HasReferenceConnection = 0, HasSourceConnection = 0,
               HasCommentaryConnection = 0, HasOtherConnection = 0;
  std::optional<std::string> HeRef, HeShortDesc;
  std::optional<std::string> HeDesc, CollectiveTitle;  // modern only
  std::int32_t SourceId = 1;
  std::vector<std::string> Authors;
  // Optional metadata pairs (modern only).
  std::vector<std::string> PublicationPlaces, PublicationDates, Topics;
  std::vector<std::pair<std::string, std::string>> Editions;  // (licence code, source url)
  // totalLines is the number of lines given for the book unless set here.
  std::optional<std::int32_t> TotalLines;
};

struct FixtureLine {
  std::int32_t Id = 0;
  std::int32_t BookId = 0;
  std::int32_t LineIndex = 0;
  std::optional<std::string> Content;  // nothing: no stored content (no line_content row / NULL)
  std::optional<std::string> HeRef;
  LineEncoding Encoding = LineEncoding::Plain;
  int Dictionary = 0;  // which of the three dictionaries compresses it (0, 1, 2)
  std::optional<std::int32_t> CharCount;  // modern only; default: the text's length in UTF-16 units
};

struct FixtureVersionLine {
  std::int32_t LineId = 0;
  std::optional<std::string> Content;  // nothing: a row with NULL content
  LineEncoding Encoding = LineEncoding::Plain;
  int Dictionary = 0;
};

struct FixtureVersion {
  std::int32_t Id = 0;
  std::int32_t BookId = 0;
  std::string VersionTitle;
  std::optional<std::string> HeVersionTitle, VersionSource, VersionNotes, HeVersionNotes, License;
  std::int32_t HasContent = 1;
  std::int32_t Priority = 0;
  std::vector<FixtureVersionLine> Lines;
};

// A table-of-contents entry (tocEntry) or an entry of an alternative structure (alt_toc_entry).
// Titles go to tocText, one row per distinct text; an entry without Text names a missing title row.
struct FixtureTocEntry {
  std::int32_t Id = 0;
  std::int32_t BookId = 0;  // the structure id for an alternative entry
  std::optional<std::int32_t> ParentId;
  std::optional<std::int32_t> Level = 0;
  std::optional<std::int32_t> LineId;
  std::optional<std::int32_t> HasChildren = 0;
  std::optional<std::string> Text;
};

struct FixtureAltTocStructure {
  std::int32_t Id = 0;
  std::int32_t BookId = 0;
  std::optional<std::string> Key, Title, HeTitle;
};

struct FixtureLink {
  std::int32_t Id = 0;
  std::int32_t SourceBookId = 0, SourceLineId = 0;
  std::int32_t TargetBookId = 0, TargetLineId = 0;
  std::int32_t ConnectionTypeId = 0;
  // Modern only: link.targetLineIndex; by default the target line's index (NULL without that line).
  std::optional<std::int32_t> TargetLineIndex;
  // link.baseProvenance (modern) or link.isDeclaredBase (legacy).
  std::int32_t DeclaredBase = 0;
};

struct FixtureLinkAnchor {
  std::int32_t LinkId = 0;
  std::int32_t Side = 0;
  std::int32_t CharStart = 0;
  std::optional<std::int32_t> CharEnd;
  std::optional<std::string> Label;
};

struct SeforimDbBuilder {
  // Dictionary ids chosen so that frames carry 1-, 2- and 4-byte id fields.
  static constexpr std::uint32_t kDictionaryIds[3] = {7, 4242, 305419896};

  SeforimDbVariant Variant = SeforimDbVariant::Modern;
  // Modern only: book_version gets a license column (else licences come from book_edition).
  bool VersionLicenseColumn = true;
  std::vector<FixtureCategory> Categories;
  std::vector<FixtureBook> Books;
  std::vector<FixtureLine> Lines;
  std::vector<FixtureVersion> Versions;  // modern only
  std::vector<std::pair<std::int32_t, std::string>> ConnectionTypes;
  // (book id, commentator book id, position)
  std::vector<std::tuple<std::int32_t, std::int32_t, std::int32_t>> DefaultCommentators;
  std::vector<std::pair<std::int32_t, std::string>> Sources = {{1, "מקור הדוגמה"}};
  std::optional<std::string> DbVersion;        // modern only: schema_meta "db_version"
  std::optional<std::string> DbSchemaVersion;  // modern only: schema_meta "db_schema_version"
  // Tables of contents and links. The tables exist in both variants (empty when nothing is given);
  // link_anchor and link_suppressed_side only in the modern one.
  std::vector<FixtureTocEntry> TocEntries;
  std::vector<std::pair<std::int32_t, std::int32_t>> LineToc;  // (line id, entry id)
  std::vector<FixtureAltTocStructure> AltTocStructures;
  std::vector<FixtureTocEntry> AltTocEntries;
  std::vector<FixtureLink> Links;
  std::vector<FixtureLinkAnchor> LinkAnchors;                          // modern only
  std::vector<std::pair<std::int32_t, std::int32_t>> SuppressedSides;  // (link id, side), modern only
  // Statements run after everything else (for tables of later work, or to damage a fixture).
  std::vector<std::string> ExtraSql;

  explicit SeforimDbBuilder(SeforimDbVariant variant = SeforimDbVariant::Modern) : Variant(variant) {}

  // Shortcuts for libraries that are only books of lines (the full-text tests): a category, a book under it, a
  // plainly stored line; the other members keep their defaults.
  void AddCategory(std::int32_t id, std::string title, std::int32_t order);
  void AddBook(std::int32_t id, std::int32_t category_id, std::string title, std::int32_t order);
  void AddLine(std::int32_t id, std::int32_t book_id, std::int32_t line_index, std::string content);

  // The small library every test starts from (see the ids below).
  static SeforimDbBuilder Standard(SeforimDbVariant variant);
  // Writes a new database file (an existing file is replaced).
  void Write(const std::filesystem::path& path) const;

  // The standard zstd dictionary with the given index (0..2), as stored in zstd_dict.dict.
  static std::vector<std::uint8_t> Dictionary(int index);
  // A zstd frame of the text compressed with dictionary index (0..2).
  static std::vector<std::uint8_t> Compress(const std::string& text, int dictionary);
  static std::string Base64(const std::vector<std::uint8_t>& bytes);

  struct LargeLibraryOptions {
    int Books = 1000;
    int LinesPerBook = 1500;
    SeforimDbVariant Variant = SeforimDbVariant::Modern;
    std::uint32_t Seed = 1;
  };
  // Generates a large library at run time (benchmarks); nothing of it is committed.
  static void WriteLargeLibrary(const std::filesystem::path& path, const LargeLibraryOptions& options);
};

// Ids of the standard library.
namespace standard_fixture {
inline constexpr std::int32_t kBookLight = 1;        // base book under category 2; lines in every encoding
inline constexpr std::int32_t kBookWater = 2;        // base book under category 2; lines at 0, 1, 3
inline constexpr std::int32_t kCommentary = 3;       // non-base book directly under category 1
inline constexpr std::int32_t kBookMountains = 4;    // base book under category 3
inline constexpr std::int32_t kDinim = 5;            // non-base book under category 4
inline constexpr std::int32_t kCustomBook = -2;      // custom book under custom category -7
inline constexpr std::int32_t kOrphanBook = 6;       // its category does not exist
inline constexpr std::int32_t kCycleBook = 7;        // under a category cycle (8 ↔ 9): no tree position
inline constexpr std::int32_t kVersionSecond = 1;    // the version with the line rules
inline constexpr std::int32_t kVersionDraft = 2;     // hasContent 0
inline constexpr std::int32_t kVersionAlpha = 3;     // same priority as kVersionSecond, earlier title
inline constexpr std::int32_t kVersionPrimary = 4;   // highest priority
}  // namespace standard_fixture

}  // namespace orv::testing

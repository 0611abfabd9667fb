/*
 * Plain data carried between the service and its callers, with no behaviour beyond equality.
 * Member names are the wire keys and the ORV_RECORD line fixes their order, so renaming or
 * reordering there changes the encoding. Row structs come first because the result structs further
 * down hold vectors of them. Integers start at 0, and optionals start as nil except for one
 * pattern argument.
 */
#pragma once
// Records of the table-of-contents and link reads: the core rows (entries, titles, paths, sections,
// links grouped by book and connection type, anchors), and the argument and result records of their
// operations.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "schema/record.h"

namespace orv::schema {

// ---- core rows: tables of contents ----

struct SectionNavRow {
  std::int32_t Id = 0;
  std::int32_t LineIndex = 0;
  ORV_RECORD(SectionNavRow, Id, LineIndex)
};

// A record even though it has one member, so its wire form differs from a bare integer.
struct TocSectionRow {
  std::int32_t SectionStart = 0;
  ORV_RECORD(TocSectionRow, SectionStart)
};

// The tree travels as flat rows; nesting has to be rebuilt from ParentId, since no row contains
// its children.
struct TocEntryRow {
  std::int32_t Id = 0;
  std::optional<std::int32_t> ParentId;  // nil at the top
  std::int32_t Level = 0;
  std::optional<std::int32_t> LineId;  // nil when the entry names no line
  std::int32_t HasChildren = 0;        // the column's integer, not a flag
  std::string Text;
  // Separate from LineId: the types allow either to be nil without the other, so test each before
  // use. Nil is not the same as index 0.
  std::optional<std::int32_t> LineIndex;
  ORV_RECORD(TocEntryRow, Id, ParentId, Level, LineId, HasChildren, Text, LineIndex)
};

// Unlike TocEntryRow this names its book, because TocTitlesArgs takes several books and one answer
// can mix them.
struct TocTitleRow {
  std::int32_t Id = 0;
  std::optional<std::int32_t> ParentId;
  std::int32_t BookId = 0;
  std::string Text;
  std::optional<std::int32_t> LineIndex;
  ORV_RECORD(TocTitleRow, Id, ParentId, BookId, Text, LineIndex)
};

// Carries no book, because TocPrefixArgs asks about a single one.
struct TocPrefixRow {
  std::int32_t Id = 0;
  std::optional<std::int32_t> LineIndex;
  ORV_RECORD(TocPrefixRow, Id, LineIndex)
};

struct AltTocStructureRow {
  std::int32_t Id = 0;
  std::string Key;
  // Both titles can be nil in the same row, so code that shows one needs a fallback. Key may be
  // empty but cannot be nil.
  std::optional<std::string> Title;
  std::optional<std::string> HeTitle;
  ORV_RECORD(AltTocStructureRow, Id, Key, Title, HeTitle)
};

struct LineTocEntryRow {
  std::int32_t LineId = 0;
  std::int32_t BookId = 0;
  std::int32_t TocEntryId = 0;
  ORV_RECORD(LineTocEntryRow, LineId, BookId, TocEntryId)
};

struct TocEntryPathRow {
  std::int32_t TocEntryId = 0;
  std::string Path;
  ORV_RECORD(TocEntryPathRow, TocEntryId, Path)
};

// The answer of "getTocPathsForLines" itself.
struct TocPathsForLinesResult {
  std::vector<LineTocEntryRow> Lines;
  std::vector<TocEntryPathRow> Paths;
  ORV_RECORD(TocPathsForLinesResult, Lines, Paths)
};

// GroupKey lets a row be matched to its triple in EnclosingTocPathArgs without relying on row
// order or on one row per triple.
struct EnclosingTocPathRow {
  std::int32_t GroupKey = 0;  // the caller's key, echoed
  std::int32_t BookId = 0;
  std::string TocPath;
  ORV_RECORD(EnclosingTocPathRow, GroupKey, BookId, TocPath)
};

// ---- core rows: links ----

struct CommentaryLinkRow {
  std::int32_t TargetBookId = 0;
  std::int32_t TargetLineId = 0;
  std::int32_t ConnectionTypeId = 0;
  std::int32_t LineIndex = 0;
  ORV_RECORD(CommentaryLinkRow, TargetBookId, TargetLineId, ConnectionTypeId, LineIndex)
};

// Holds the book and connection type once for many lines. Three links to book 9 of type 2 would
// repeat both numbers in three CommentaryLinkRow records, but here take one row with three line
// ids.
struct CommentaryLinkGroupRow {
  std::int32_t TargetBookId = 0;
  std::int32_t ConnectionTypeId = 0;
  std::vector<std::int32_t> LineIds;
  std::vector<std::int32_t> LineIndexes;  // parallel to LineIds
  ORV_RECORD(CommentaryLinkGroupRow, TargetBookId, ConnectionTypeId, LineIds, LineIndexes)
};

// The counterpart for the other end of a link: grouped by the book the links come from, not the
// one they point to.
struct IncomingLinkGroupRow {
  std::int32_t SourceBookId = 0;
  std::int32_t ConnectionTypeId = 0;
  std::vector<std::int32_t> LineIds;
  std::vector<std::int32_t> LineIndexes;
  ORV_RECORD(IncomingLinkGroupRow, SourceBookId, ConnectionTypeId, LineIds, LineIndexes)
};

// The answer of "getCommentaryLinkGroupsForSourceLineRange" itself.
struct CommentaryLinkGroups {
  std::vector<CommentaryLinkGroupRow> Rows;
  std::vector<IncomingLinkGroupRow> Incoming;
  std::vector<std::int32_t> CatalogCommentaryBookIds;
  ORV_RECORD(CommentaryLinkGroups, Rows, Incoming, CatalogCommentaryBookIds)
};

// Leaves out the book, since LinkTargetArgs names exactly one target book.
struct LinkTargetRow {
  std::int32_t TargetLineId = 0;
  std::int32_t LineIndex = 0;
  ORV_RECORD(LinkTargetRow, TargetLineId, LineIndex)
};

// Identifies the source line but not which requested line it belongs to, so an answer for several
// LineIds cannot be divided among them afterwards.
struct ReverseLineRow {
  std::int32_t SourceBookId = 0;
  std::int32_t SourceLineId = 0;
  std::int32_t LineIndex = 0;
  std::string Content;
  ORV_RECORD(ReverseLineRow, SourceBookId, SourceLineId, LineIndex, Content)
};

struct ReverseBookRow {
  std::int32_t SourceBookId = 0;
  ORV_RECORD(ReverseBookRow, SourceBookId)
};

struct StaticFilterRow {
  std::int32_t TargetBookId = 0;
  std::int32_t ConnectionTypeId = 0;
  ORV_RECORD(StaticFilterRow, TargetBookId, ConnectionTypeId)
};

struct WordLinkAnchorRow {
  std::int32_t LineId = 0;
  std::int32_t CharStart = 0;
  std::optional<std::int32_t> CharEnd;  // nil when not stored
  std::optional<std::string> Label;
  std::int32_t TargetBookId = 0;
  std::int32_t TargetLineId = 0;
  std::int32_t TargetLineIndex = 0;
  std::int32_t SourceBookId = 0;
  ORV_RECORD(WordLinkAnchorRow, LineId, CharStart, CharEnd, Label, TargetBookId, TargetLineId, TargetLineIndex,
             SourceBookId)
};

// The answer of "getWordLinkAnchorsForLines" itself.
struct WordLinkAnchorsResult {
  // Tells an unsupported request apart from one that found nothing, as Rows may be empty in both.
  // It starts false, so code building a successful answer has to set it.
  bool Supported = false;
  std::vector<WordLinkAnchorRow> Rows;
  ORV_RECORD(WordLinkAnchorsResult, Supported, Rows)
};

struct WordLinkTargetRow {
  std::int32_t TargetBookId = 0;
  std::optional<std::string> Label;
  ORV_RECORD(WordLinkTargetRow, TargetBookId, Label)
};

// The answer of "getWordLinkAnchorTargetsForBook" itself.
struct WordLinkTargetsResult {
  // Same meaning as in WordLinkAnchorsResult: check it before reading an empty Rows as no targets.
  bool Supported = false;
  std::vector<WordLinkTargetRow> Rows;
  ORV_RECORD(WordLinkTargetsResult, Supported, Rows)
};

// ---- table-of-contents operations ----

struct TocByBookArgs {
  std::int32_t BookId = 0;
  ORV_RECORD(TocByBookArgs, BookId)
};
struct TocByStructureArgs {
  std::int32_t StructureId = 0;
  ORV_RECORD(TocByStructureArgs, StructureId)
};
// The rows name no book or structure, so the caller must remember what it asked for.
struct TocEntriesResult {
  std::vector<TocEntryRow> Rows;
  ORV_RECORD(TocEntriesResult, Rows)
};
struct AltTocStructuresResult {
  std::vector<AltTocStructureRow> Rows;
  ORV_RECORD(AltTocStructuresResult, Rows)
};
struct TocTitlesArgs {
  std::vector<std::int32_t> BookIds;
  std::optional<std::string> FilterWord;  // nil or "": no filter
  ORV_RECORD(TocTitlesArgs, BookIds, FilterWord)
};
struct TocTitlesResult {
  std::vector<TocTitleRow> Rows;
  ORV_RECORD(TocTitlesResult, Rows)
};
// A nil Pattern cannot be bound and fails the request; a missing key matches "" only.
struct TocPrefixArgs {
  std::int32_t BookId = 0;
  // Starts as an empty string rather than nil, unlike the other optionals here; this is what keeps
  // an absent key distinct from an explicit nil.
  std::optional<std::string> Pattern = std::string();
  ORV_RECORD(TocPrefixArgs, BookId, Pattern)
};
struct TocPrefixResult {
  std::vector<TocPrefixRow> Rows;
  ORV_RECORD(TocPrefixResult, Rows)
};
struct EnclosingTocPathArgs {
  // The length should be a multiple of three. 5, 100, 120, 6, 200, 210 asks for two groups, keyed
  // 5 and 6.
  std::vector<std::int32_t> Triples;  // (group key, first line id, last line id) …
  ORV_RECORD(EnclosingTocPathArgs, Triples)
};
struct EnclosingTocPathResult {
  std::vector<EnclosingTocPathRow> Rows;
  ORV_RECORD(EnclosingTocPathResult, Rows)
};

// ---- link operations ----

struct CommentaryLinksResult {
  std::vector<CommentaryLinkRow> Rows;
  ORV_RECORD(CommentaryLinksResult, Rows)
};
struct CommentaryLinkGroupsArgs {
  std::vector<std::int32_t> LineIds;
  std::int32_t BookId = 0;  // used only when greater than 0
  ORV_RECORD(CommentaryLinkGroupsArgs, LineIds, BookId)
};
struct LinkTargetArgs {
  std::int32_t SourceLineId = 0;
  std::int32_t TargetBookId = 0;
  ORV_RECORD(LinkTargetArgs, SourceLineId, TargetBookId)
};
struct LinkTargetResult {
  std::vector<LinkTargetRow> Rows;
  ORV_RECORD(LinkTargetResult, Rows)
};
// Asks by individual lines, while ReverseBooksArgs asks for a whole book and gets back only book
// ids.
struct ReverseLineDataArgs {
  std::vector<std::int32_t> LineIds;
  std::vector<std::int32_t> TypeIds;
  ORV_RECORD(ReverseLineDataArgs, LineIds, TypeIds)
};
struct ReverseLineDataResult {
  std::vector<ReverseLineRow> Rows;
  ORV_RECORD(ReverseLineDataResult, Rows)
};
struct ReverseBooksArgs {
  std::int32_t BookId = 0;
  std::vector<std::int32_t> TypeIds;
  ORV_RECORD(ReverseBooksArgs, BookId, TypeIds)
};
struct ReverseBooksResult {
  std::vector<ReverseBookRow> Rows;
  ORV_RECORD(ReverseBooksResult, Rows)
};
struct StaticFilterArgs {
  std::int32_t SourceBookId = 0;
  std::vector<std::int32_t> TypeIds;
  ORV_RECORD(StaticFilterArgs, SourceBookId, TypeIds)
};
struct StaticFilterResult {
  std::vector<StaticFilterRow> Rows;
  ORV_RECORD(StaticFilterResult, Rows)
};
// Direction "prev" (exactly) moves backwards; anything else, nil included, forwards.
struct SectionNavArgs {
  std::int32_t MainBookId = 0;
  std::int32_t CommentaryBookId = 0;
  std::int32_t LineIndex = 0;
  std::optional<std::string> Direction;
  ORV_RECORD(SectionNavArgs, MainBookId, CommentaryBookId, LineIndex, Direction)
};
// A list, so that finding no section can be expressed as empty Rows instead of a reserved id.
struct SectionNavResult {
  std::vector<SectionNavRow> Rows;
  ORV_RECORD(SectionNavResult, Rows)
};
struct TocSectionArgs {
  std::int32_t MainBookId = 0;
  std::int32_t CommentaryBookId = 0;
  // With the end excluded, 0, 10, 10, 25 covers indexes 0 to 9 and 10 to 24 with no overlap.
  // FtsLineRange includes its last line, so converting between the two needs an adjustment of one.
  std::vector<std::int32_t> RangePairs;  // (first index, end index excluded) …
  std::optional<std::string> Direction;
  ORV_RECORD(TocSectionArgs, MainBookId, CommentaryBookId, RangePairs, Direction)
};
struct TocSectionResult {
  std::vector<TocSectionRow> Rows;
  ORV_RECORD(TocSectionResult, Rows)
};

}  // namespace orv::schema

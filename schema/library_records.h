/*
 * Holds plain data: each struct lists its fields in ORV_RECORD, and MsgPack writes such a record
 * as a map whose keys are the field names in the listed order. Row structs travel inside result
 * structs, in a vector named Rows or as a single optional. On decoding, a key that is missing
 * leaves the field's initializer in place, so the initializers are part of the wire contract. A
 * new field must be declared and also added to the macro's list, and renaming one changes its key.
 */
#pragma once
// Records of the seforim library reads: the core rows of categories, books, book information,
// metadata, versions and lines, and the argument and result records of their operations.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "schema/record.h"

namespace orv::schema {

// ---- core rows ----

struct CategoryRow {
  // The tree travels as flat rows linked through ParentId. A top category has nil there rather
  // than 0, and a missing key reads as nil too.
  std::int32_t Id = 0;
  std::optional<std::int32_t> ParentId;  // nil at the top of the tree
  std::string Title;
  std::int32_t Level = 0;
  ORV_RECORD(CategoryRow, Id, ParentId, Title, Level)
};

// TreeOrder starts at 0, not at the value for an unplaced book, so code that fills a row must set
// 2147483647 itself. That is the largest int32, so an ascending sort puts such books last.
// HasTeamim can be nil here, apart from 0, whereas BookInfo has a plain number for it.
struct BookRow {
  std::int32_t Id = 0;
  std::int32_t CategoryId = 0;
  std::string Title;
  std::optional<std::int32_t> HasTeamim;
  std::optional<std::string> Authors;  // nil when the book has no author
  std::int32_t TreeOrder = 0;          // 2147483647 when the tree gives the book no position
  ORV_RECORD(BookRow, Id, CategoryId, Title, HasTeamim, Authors, TreeOrder)
};

// The Has fields are integers, not bools: a 0 goes out as the byte 0x00 and not as false (0xc2).
// Changing their type would change the wire form.
struct BookInfo {
  std::int32_t TotalLines = 0;
  std::int32_t HasTeamim = 0;
  std::int32_t HasTargumConnection = 0;
  std::int32_t HasReferenceConnection = 0;
  std::int32_t HasSourceConnection = 0;
  std::int32_t HasCommentaryConnection = 0;
  std::int32_t HasOtherConnection = 0;
  ORV_RECORD(BookInfo, TotalLines, HasTeamim, HasTargumConnection, HasReferenceConnection, HasSourceConnection,
             HasCommentaryConnection, HasOtherConnection)
};

// Even a lone id travels as a map, not as a bare number: id 3 becomes 0x81 0xa2 0x49 0x64 0x03.
struct BookIdRow {
  std::int32_t Id = 0;
  ORV_RECORD(BookIdRow, Id)
};

// The optional texts read as nullopt for both a missing key and a nil. The lists keep the two
// apart: a missing key leaves an empty list, a nil clears the optional, so test a list before
// dereferencing it. When written, an empty list is 0x90 and a cleared one 0xc0.
struct BookMetadataRow {
  std::string Title;
  std::optional<std::string> HeRef;
  std::optional<std::string> CollectiveTitle;
  std::optional<std::string> ShortDescription;
  std::optional<std::string> Description;
  std::optional<std::string> CategoryTitle;
  std::optional<std::string> SourceName;
  // Lists start empty; a nil on the wire reads as no list at all.
  std::optional<std::vector<std::string>> Authors = std::vector<std::string>{};
  std::optional<std::vector<std::string>> PublicationPlaces = std::vector<std::string>{};
  std::optional<std::vector<std::string>> PublicationDates = std::vector<std::string>{};
  std::optional<std::vector<std::string>> Topics = std::vector<std::string>{};
  std::optional<std::vector<std::string>> Licenses = std::vector<std::string>{};
  std::optional<std::vector<std::string>> EditionSources = std::vector<std::string>{};
  ORV_RECORD(BookMetadataRow, Title, HeRef, CollectiveTitle, ShortDescription, Description, CategoryTitle, SourceName,
             Authors, PublicationPlaces, PublicationDates, Topics, Licenses, EditionSources)
};

struct BookSourceNameRow {
  std::string SourceName;
  ORV_RECORD(BookSourceNameRow, SourceName)
};

struct BookVersionRow {
  std::int32_t Id = 0;
  std::string VersionTitle;
  std::optional<std::string> HeVersionTitle;
  std::optional<std::string> VersionSource;
  std::optional<std::string> VersionNotes;
  std::optional<std::string> HeVersionNotes;
  ORV_RECORD(BookVersionRow, Id, VersionTitle, HeVersionTitle, VersionSource, VersionNotes, HeVersionNotes)
};

struct ConnectionTypeRow {
  std::int32_t Id = 0;
  std::string Name;
  ORV_RECORD(ConnectionTypeRow, Id, Name)
};

struct DefaultCommentatorRow {
  std::int32_t CommentatorBookId = 0;
  ORV_RECORD(DefaultCommentatorRow, CommentatorBookId)
};

struct SchemaMetaValueRow {
  std::string Value;
  ORV_RECORD(SchemaMetaValueRow, Value)
};

struct LineRow {
  std::int32_t Id = 0;
  std::int32_t LineIndex = 0;
  std::string Content;
  ORV_RECORD(LineRow, Id, LineIndex, Content)
};

// Same fields and keys as LineRow, so the encoded bytes of the two look alike; only the C++ type
// tells them apart.
struct RawLineRow {
  std::int32_t Id = 0;
  std::int32_t LineIndex = 0;
  std::string Content;
  ORV_RECORD(RawLineRow, Id, LineIndex, Content)
};

struct LineContentRow {
  std::int32_t Id = 0;
  std::string Content;
  ORV_RECORD(LineContentRow, Id, Content)
};

struct LineRefRow {
  std::int32_t Id = 0;
  std::int32_t LineIndex = 0;
  std::optional<std::string> HeRef;
  std::string Content;
  ORV_RECORD(LineRefRow, Id, LineIndex, HeRef, Content)
};

struct LineIndexRow {
  std::int32_t LineIndex = 0;
  std::int32_t BookId = 0;
  ORV_RECORD(LineIndexRow, LineIndex, BookId)
};

struct LineBookRow {
  std::int32_t LineId = 0;
  std::int32_t BookId = 0;
  ORV_RECORD(LineBookRow, LineId, BookId)
};

// ---- book and library operations ----

struct BookByIdArgs {
  std::int32_t Id = 0;
  ORV_RECORD(BookByIdArgs, Id)
};
// A nil Book differs from a BookInfo full of zeros; the key "Book" is written in both cases.
struct BookByIdResult {
  std::optional<BookInfo> Book;
  ORV_RECORD(BookByIdResult, Book)
};
struct BookMetadataArgs {
  std::int32_t BookId = 0;
  ORV_RECORD(BookMetadataArgs, BookId)
};
struct BookMetadataResult {
  std::optional<BookMetadataRow> Metadata;
  ORV_RECORD(BookMetadataResult, Metadata)
};
struct BookVersionsArgs {
  std::int32_t BookId = 0;
  ORV_RECORD(BookVersionsArgs, BookId)
};
struct BookVersionsResult {
  std::vector<BookVersionRow> Rows;
  ORV_RECORD(BookVersionsResult, Rows)
};
// A missing BookId reads as 0 and cannot be told from a 0 that was sent.
struct BookIdArgs {
  std::int32_t BookId = 0;
  ORV_RECORD(BookIdArgs, BookId)
};
struct BookSourceNameResult {
  std::vector<BookSourceNameRow> Rows;
  ORV_RECORD(BookSourceNameResult, Rows)
};
// A nil Pattern (or Title) cannot be bound and fails the request; a missing key searches "".
struct TitlePatternArgs {
  // The initializer makes a missing key, or an absent argument, read as "". Without it both would
  // become nullopt, the same as an explicit nil.
  std::optional<std::string> Pattern = std::string();
  ORV_RECORD(TitlePatternArgs, Pattern)
};
struct ExactTitleArgs {
  std::optional<std::string> Title = std::string();
  ORV_RECORD(ExactTitleArgs, Title)
};
struct BookIdsResult {
  std::vector<BookIdRow> Rows;
  ORV_RECORD(BookIdsResult, Rows)
};
struct CategoriesResult {
  std::vector<CategoryRow> Rows;
  ORV_RECORD(CategoriesResult, Rows)
};
struct BooksResult {
  std::vector<BookRow> Rows;
  ORV_RECORD(BooksResult, Rows)
};
struct ConnectionTypesResult {
  std::vector<ConnectionTypeRow> Rows;
  ORV_RECORD(ConnectionTypesResult, Rows)
};
struct DefaultCommentatorsResult {
  std::vector<DefaultCommentatorRow> Rows;
  ORV_RECORD(DefaultCommentatorsResult, Rows)
};
struct SchemaMetaValueResult {
  std::vector<SchemaMetaValueRow> Rows;
  ORV_RECORD(SchemaMetaValueResult, Rows)
};

// ---- line operations ----

struct LinesPagedArgs {
  std::int32_t BookId = 0;
  // A missing Limit reads as 0, which is not the unbounded case; the caller has to send a negative
  // number for that.
  std::int32_t Limit = 0;  // negative: no bound
  std::int32_t Offset = 0;
  std::int32_t VersionId = 0;  // 0 or negative: the base text
  ORV_RECORD(LinesPagedArgs, BookId, Limit, Offset, VersionId)
};
struct LinesResult {
  std::vector<LineRow> Rows;
  ORV_RECORD(LinesResult, Rows)
};
// The range is half open: FromIndex 10 with ToIndex 13 covers 10, 11 and 12, and ranges 0 to 10
// and 10 to 20 share no line. Equal bounds, as in the defaults, cover nothing.
struct LineIdsByRangeArgs {
  std::int32_t BookId = 0;
  std::int32_t FromIndex = 0;  // included
  std::int32_t ToIndex = 0;    // excluded
  ORV_RECORD(LineIdsByRangeArgs, BookId, FromIndex, ToIndex)
};
// Bare numbers here, unlike BookIdsResult, whose rows are maps with an "Id" key. The range asked
// for is in line indexes, the answer in line ids.
struct LineIdsByRangeResult {
  std::vector<std::int32_t> Ids;
  ORV_RECORD(LineIdsByRangeResult, Ids)
};
struct LineCharCountsArgs {
  std::int32_t BookId = 0;
  ORV_RECORD(LineCharCountsArgs, BookId)
};
struct LineCharCountsResult {
  // With no initializer, a missing key and a nil both read as nullopt; an empty list stays
  // distinct from them.
  std::optional<std::vector<std::int32_t>> Counts;  // nil: no counts kept, or no database
  ORV_RECORD(LineCharCountsResult, Counts)
};
// A missing key leaves an empty list, never a nullopt.
struct LineIdsArgs {
  std::vector<std::int32_t> LineIds;
  ORV_RECORD(LineIdsArgs, LineIds)
};
// Rows carry their Id, so a reader can match them to lines by id instead of by position.
struct LineContentsResult {
  std::vector<LineContentRow> Rows;
  ORV_RECORD(LineContentsResult, Rows)
};
struct LineBooksResult {
  std::vector<LineBookRow> Rows;
  ORV_RECORD(LineBooksResult, Rows)
};
// LineIndex counts within one book, so it names a line only together with BookId; LineIdArgs needs
// just the id.
struct LineByIndexArgs {
  std::int32_t BookId = 0;
  std::int32_t LineIndex = 0;
  ORV_RECORD(LineByIndexArgs, BookId, LineIndex)
};
struct RawLinesResult {
  std::vector<RawLineRow> Rows;
  ORV_RECORD(RawLinesResult, Rows)
};
struct LineRefResult {
  std::vector<LineRefRow> Rows;
  ORV_RECORD(LineRefResult, Rows)
};
struct LineIdArgs {
  std::int32_t LineId = 0;
  ORV_RECORD(LineIdArgs, LineId)
};
struct LineIndexResult {
  std::vector<LineIndexRow> Rows;
  ORV_RECORD(LineIndexResult, Rows)
};

}  // namespace orv::schema

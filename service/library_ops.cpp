/*
 * Binds operation names to calls on one shared SeforimDbService. Apart from the warm-up, each
 * handler passes the fields of its argument record, if it has one, to a single facade method and
 * wraps the return value in that operation's result record, so the real work stays behind the
 * facade. Clients call by these name strings, as the end-to-end tests do with "getAllBooks", so a
 * rename breaks them. RegisterTocLinkOps adds its operations to the same table with the same
 * pointer.
 */
#include "service/library_ops.h"

#include "schema/host_records.h"
#include "schema/library_records.h"
#include "service/toc_link_ops.h"

namespace orv::service {

using namespace orv::schema;

// The pointer is moved into a const local and every lambda captures its own copy, so no
// registration can take it away from the ones that follow.
void RegisterLibraryOps(OperationTable& ops, std::shared_ptr<SeforimDbService> seforim) {
  // Each handler keeps the facade alive for as long as the table holds the handler.
  const auto db = std::move(seforim);

  ops.NoArgs("getAllCategories", [db] { return CategoriesResult{db->GetAllCategories()}; });
  ops.NoArgs("getAllBooks", [db] { return BooksResult{db->GetAllBooks()}; });
  ops.Unary<BookByIdArgs>("getBookById",
                          [db](const BookByIdArgs& a, auto) { return BookByIdResult{db->GetBookById(a.Id)}; });
  ops.Unary<BookMetadataArgs>("getBookMetadata", [db](const BookMetadataArgs& a, auto) {
    return BookMetadataResult{db->GetBookMetadata(a.BookId)};
  });
  ops.Unary<BookVersionsArgs>("getBookVersions", [db](const BookVersionsArgs& a, auto) {
    return BookVersionsResult{db->GetBookVersions(a.BookId)};
  });
  ops.Unary<BookIdArgs>("getBookSourceName", [db](const BookIdArgs& a, auto) {
    return BookSourceNameResult{db->GetBookSourceName(a.BookId)};
  });
  ops.Unary<TitlePatternArgs>("getBookIdsByTitlePattern", [db](const TitlePatternArgs& a, auto) {
    return BookIdsResult{db->GetBookIdsByTitlePattern(a.Pattern)};
  });
  // Answers with the same list record as the pattern search above, although the operation's name
  // speaks of one id.
  ops.Unary<ExactTitleArgs>("getBookIdByExactTitle", [db](const ExactTitleArgs& a, auto) {
    return BookIdsResult{db->GetBookIdByExactTitle(a.Title)};
  });
  ops.NoArgs("getLibraryDbVersion", [db] { return SchemaMetaValueResult{db->GetLibraryDbVersion()}; });
  ops.NoArgs("getAllConnectionTypes", [db] { return ConnectionTypesResult{db->GetAllConnectionTypes()}; });
  ops.Unary<BookIdArgs>("getDefaultCommentators", [db](const BookIdArgs& a, auto) {
    return DefaultCommentatorsResult{db->GetDefaultCommentators(a.BookId)};
  });

  // The fields go by position, limit before offset, so a change to the facade's parameter order
  // must be followed here.
  ops.Unary<LinesPagedArgs>("getLinesPaged", [db](const LinesPagedArgs& a, auto) {
    return LinesResult{db->GetLinesPaged(a.BookId, a.Limit, a.Offset, a.VersionId)};
  });
  ops.Unary<LineIdsByRangeArgs>("getLineIds", [db](const LineIdsByRangeArgs& a, auto) {
    return LineIdsByRangeResult{db->GetLineIds(a.BookId, a.FromIndex, a.ToIndex)};
  });
  ops.Unary<LineCharCountsArgs>("getLineCharCounts", [db](const LineCharCountsArgs& a, auto) {
    return LineCharCountsResult{db->GetLineCharCounts(a.BookId)};
  });
  ops.Unary<LineIdsArgs>("getLineContents", [db](const LineIdsArgs& a, auto) {
    return LineContentsResult{db->GetLineContents(a.LineIds)};
  });
  ops.Unary<LineByIndexArgs>("getLineByBookAndLineIndex", [db](const LineByIndexArgs& a, auto) {
    return RawLinesResult{db->GetLineByBookAndLineIndex(a.BookId, a.LineIndex)};
  });
  ops.Unary<LineByIndexArgs>("getLineRefAndContent", [db](const LineByIndexArgs& a, auto) {
    return LineRefResult{db->GetLineRefAndContent(a.BookId, a.LineIndex)};
  });
  ops.Unary<LineIdArgs>("getLineIndexFromLineId", [db](const LineIdArgs& a, auto) {
    return LineIndexResult{db->GetLineIndexFromLineId(a.LineId)};
  });
  ops.Unary<LineIdsArgs>("getBookIdsForLines", [db](const LineIdsArgs& a, auto) {
    return LineBooksResult{db->GetBookIdsForLines(a.LineIds)};
  });

  RegisterTocLinkOps(ops, db);

  // StartedResult is returned only once Warmup has returned; an exception from it leaves the
  // handler before any answer is built.
  ops.NoArgs("dbWarmup", [db] {
    db->Warmup();
    return StartedResult{};
  });
}

}  // namespace orv::service

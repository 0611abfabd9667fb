/*
 * Connects operation names to calls on one shared library database service. A request is decoded
 * into its argument record, the fields are passed on, and the rows come back wrapped in the result
 * record that is sent to the client. The handlers hold no state beyond the service pointer and
 * check no arguments themselves, so empty lists, missing values and failures are dealt with
 * further down or by the dispatching code.
 */
#include "service/toc_link_ops.h"

#include "schema/library_records.h"
#include "schema/toc_link_records.h"

namespace orv::service {

using namespace orv::schema;

// The comparison is exact and case-sensitive: a missing value, "next", "Prev" and an empty string
// all give true.
bool IsForward(const std::optional<std::string>& direction) { return !direction || *direction != "prev"; }

void RegisterTocLinkOps(OperationTable& ops, std::shared_ptr<SeforimDbService> seforim) {
  // Each handler below captures its own copy of this pointer, which keeps the service alive for as
  // long as the handlers exist.
  const auto db = std::move(seforim);

  ops.Unary<TocByBookArgs>("getAllTocEntries", [db](const TocByBookArgs& a, auto) {
    return TocEntriesResult{db->GetAllTocEntries(a.BookId)};
  });
  ops.Unary<TocByBookArgs>("getAltTocStructures", [db](const TocByBookArgs& a, auto) {
    return AltTocStructuresResult{db->GetAltTocStructures(a.BookId)};
  });
  ops.Unary<TocByStructureArgs>("getAllAltTocEntries", [db](const TocByStructureArgs& a, auto) {
    return TocEntriesResult{db->GetAllAltTocEntries(a.StructureId)};
  });
  ops.Unary<TocTitlesArgs>("getTocTitlesForBooks", [db](const TocTitlesArgs& a, auto) {
    return TocTitlesResult{db->GetTocTitlesForBooks(a.BookIds, a.FilterWord)};
  });
  // The pattern is handed on as an optional, without a default. A missing one has to fail in the
  // query rather than match everything or nothing.
  ops.Unary<TocPrefixArgs>("getTocEntryByTextPrefix", [db](const TocPrefixArgs& a, auto) {
    return TocPrefixResult{db->GetTocEntryByTextPrefix(a.BookId, a.Pattern)};
  });
  // Returned without a wrapper, because the service already builds the whole record of lines and
  // paths. The group and word-link operations do the same.
  ops.Unary<LineIdsArgs>("getTocPathsForLines",
                         [db](const LineIdsArgs& a, auto) { return db->GetTocPathsForLines(a.LineIds); });
  // Triples is one flat list of numbers; splitting it into threes is left to the service.
  ops.Unary<EnclosingTocPathArgs>("getEnclosingTocPathForLineRanges", [db](const EnclosingTocPathArgs& a, auto) {
    return EnclosingTocPathResult{db->GetEnclosingTocPathForLineRanges(a.Triples)};
  });

  ops.Unary<LineIdsArgs>("getCommentaryLinksForSourceLineRange", [db](const LineIdsArgs& a, auto) {
    return CommentaryLinksResult{db->GetCommentaryLinksForSourceLineRange(a.LineIds)};
  });
  ops.Unary<CommentaryLinkGroupsArgs>(
      "getCommentaryLinkGroupsForSourceLineRange", [db](const CommentaryLinkGroupsArgs& a, auto) {
        return db->GetCommentaryLinkGroupsForSourceLineRange(a.LineIds, a.BookId);
      });
  ops.Unary<LinkTargetArgs>("getLinkTargetForSourceLineAndBook", [db](const LinkTargetArgs& a, auto) {
    return LinkTargetResult{db->GetLinkTargetForSourceLineAndBook(a.SourceLineId, a.TargetBookId)};
  });
  ops.Unary<ReverseLineDataArgs>("getReverseLineData", [db](const ReverseLineDataArgs& a, auto) {
    return ReverseLineDataResult{db->GetReverseLineData(a.LineIds, a.TypeIds)};
  });
  ops.Unary<ReverseBooksArgs>("getReverseBooks", [db](const ReverseBooksArgs& a, auto) {
    return ReverseBooksResult{db->GetReverseBooks(a.BookId, a.TypeIds)};
  });
  ops.Unary<StaticFilterArgs>("getStaticFilterBooks", [db](const StaticFilterArgs& a, auto) {
    return StaticFilterResult{db->GetStaticFilterBooks(a.SourceBookId, a.TypeIds)};
  });
  // The direction text is reduced to a bool here, so the service never sees the wire value and
  // both navigation operations share one rule.
  ops.Unary<SectionNavArgs>("getSectionWithCommentary", [db](const SectionNavArgs& a, auto) {
    return SectionNavResult{
        db->GetSectionWithCommentary(a.MainBookId, a.CommentaryBookId, a.LineIndex, IsForward(a.Direction))};
  });
  ops.Unary<TocSectionArgs>("getTocSectionWithCommentary", [db](const TocSectionArgs& a, auto) {
    return TocSectionResult{
        db->GetTocSectionWithCommentary(a.MainBookId, a.CommentaryBookId, a.RangePairs, IsForward(a.Direction))};
  });
  ops.Unary<LineIdsArgs>("getWordLinkAnchorsForLines",
                         [db](const LineIdsArgs& a, auto) { return db->GetWordLinkAnchorsForLines(a.LineIds); });
  ops.Unary<BookIdArgs>("getWordLinkAnchorTargetsForBook",
                        [db](const BookIdArgs& a, auto) { return db->GetWordLinkAnchorTargetsForBook(a.BookId); });
}

}  // namespace orv::service

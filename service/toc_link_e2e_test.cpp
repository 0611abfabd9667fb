// End-to-end: tables of contents, links and commentary navigation of the real executable over the
// real socket, on the fixture library chosen through the settings tree.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/settings_tree.h"
#include "schema/library_records.h"
#include "schema/toc_link_records.h"
#include "testing/rpc_client.h"
#include "testing/service_process.h"
#include "testing/temp_dir.h"
#include "testing/toc_link_fixture.h"

namespace orv::service {
namespace {

using namespace orv::schema;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::UnorderedElementsAre;
using testing::RpcClient;
using testing::SeforimDbBuilder;
using testing::SeforimDbVariant;
using testing::TocLinkFixture;
using namespace testing::toc_link_fixture;

// Runs one executable against one private directory: its own config and data roots, and optionally
// a library database. Settings and database are written before the process starts, so the tests
// see only state that was in place at launch. The members are destroyed in reverse order, the
// client first, then the process, then the directory they used.
class TocLinkService {
 public:
  // With nullopt neither the database nor its "Path" setting is written, which is how the
  // no-library case is made. The settings tree lies below the directory handed over as
  // XDG_CONFIG_HOME, so the child process looks at this tree and not at the one of the user
  // running the tests.
  explicit TocLinkService(const std::optional<SeforimDbBuilder>& library) {
    const auto config = dir_ / "config";
    if (library) {
      library->Write(dir_ / "seforim.db");
      platform::SettingsTree(config / "orvanel" / "registry")
          .Write("Software\\VB and VBA Program Settings\\Orvanel\\Database", "Path",
                 platform::SettingValue::String((dir_ / "seforim.db").string()));
    }
    testing::ServiceOptions o;
    o.executable = ORV_EXE_PATH;
    o.env["XDG_CONFIG_HOME"] = config.string();
    o.env["XDG_DATA_HOME"] = (dir_ / "data").string();
    service_ = std::make_unique<testing::ServiceProcess>(o);
    client_ = std::make_unique<RpcClient>(service_->PipeName());
  }
  // Sends one request and unwraps the envelope into the typed result. Tests that expect a failure,
  // or need the raw bytes, go through Client() instead.
  template <class Result, class Args>
  Result Call(const std::string& op, const Args& args) {
    return RpcClient::ResultOf<Result>(client_->Call(op, args));
  }
  template <class Result>
  Result Call(const std::string& op) {
    return RpcClient::ResultOf<Result>(client_->Call(op));
  }
  const RpcClient& Client() const { return *client_; }
  // Gives access to the child's output, so a test can wait for a log line as well as check an
  // answer.
  testing::ServiceProcess& Process() { return *service_; }

 private:
  testing::TempDir dir_;
  std::unique_ptr<testing::ServiceProcess> service_;
  std::unique_ptr<RpcClient> client_;
};

// The fixture library with one more book whose two lines a base line links to by type 2, so that
// its group is the record of the wire example.
SeforimDbBuilder Library(SeforimDbVariant variant) {
  auto b = TocLinkFixture::Build(variant);
  testing::FixtureBook book;
  book.Id = 300;
  book.CategoryId = 4;
  book.Title = "ספר הדוגמה";
  book.OrderIndex = 300;
  b.Books.push_back(book);
  // The lines have ids 10 and 11 and indexes 0 and 1 in book 300. The byte comparison in the link
  // test depends on these numbers, so they can't change alone.
  b.Lines.push_back({10, 300, 0, "א", std::nullopt, testing::LineEncoding::Plain, 0, std::nullopt});
  b.Lines.push_back({11, 300, 1, "ב", std::nullopt, testing::LineEncoding::Plain, 0, std::nullopt});
  b.Links.push_back({900, kCreation, 1009, 300, 10, 2, std::nullopt, 0});
  b.Links.push_back({901, kCreation, 1009, 300, 11, 2, std::nullopt, 0});
  return b;
}

// Keeps the order of the rows, so a comparison with ElementsAre checks the sorting of the answer
// as well as its content.
std::vector<std::int32_t> Ids(const auto& rows) {
  std::vector<std::int32_t> ids;
  for (const auto& r : rows) ids.push_back(r.Id);
  return ids;
}

TEST(TocLinkEndToEnd, TablesOfContentsOverTheSocket) {
  TocLinkService s(Library(SeforimDbVariant::Modern));
  // The same 13 entries are the base for the unfiltered title list further down.
  EXPECT_EQ(s.Call<TocEntriesResult>("getAllTocEntries", TocByBookArgs{kCreation}).Rows.size(), 13u);
  const auto structures = s.Call<AltTocStructuresResult>("getAltTocStructures", TocByBookArgs{kCreation}).Rows;
  EXPECT_THAT(Ids(structures), ElementsAre(1, 2));
  // Structure 1 is the first of the two ids just listed. The entries of an alternative structure
  // are asked for by structure id, not by book.
  EXPECT_THAT(Ids(s.Call<TocEntriesResult>("getAllAltTocEntries", TocByStructureArgs{1}).Rows), ElementsAre(1, 2));
  // The caller supplies the "%" here, and it works as a wildcard. The title filter below treats
  // the same character as plain text.
  EXPECT_THAT(Ids(s.Call<TocPrefixResult>("getTocEntryByTextPrefix", TocPrefixArgs{kCreation, std::string("חלק%")})
                      .Rows),
              ElementsAre(kFirstPart));
  // A nil pattern cannot be bound: a failure envelope.
  EXPECT_FALSE(s.Client().Call("getTocEntryByTextPrefix", TocPrefixArgs{kCreation, std::nullopt}).Ok);

  // Asks for the titles of one book, with nullopt standing for no filter.
  const auto titles = [&](std::optional<std::string> word) {
    return Ids(s.Call<TocTitlesResult>("getTocTitlesForBooks", TocTitlesArgs{{kCreation}, std::move(word)}).Rows);
  };
  const auto all = titles(std::nullopt);
  EXPECT_EQ(all.size(), 13u);
  // A match doesn't come back alone: kRoot and a chapter entry accompany it, so one matching title
  // gives three ids.
  EXPECT_THAT(titles("ראשון"), ElementsAre(kRoot, kChapterOne, kFirstPart));
  // The next three words hold "%", "_" and a backslash, which a LIKE pattern could take as
  // special. Each must find just its own entry plus the two above it, so they have to be matched
  // literally.
  EXPECT_THAT(titles("50%"), ElementsAre(kRoot, kChapterOne, kPercent));
  EXPECT_THAT(titles("5_0"), ElementsAre(kRoot, kChapterOne, kUnderscore));
  EXPECT_THAT(titles("a\\b"), ElementsAre(kRoot, kChapterTwo, kBackslash));
  // A word in Cyrillic doesn't narrow the list to nothing: the answer equals the unfiltered one,
  // in the same order. The presentation form on the next line behaves alike.
  EXPECT_THAT(titles("пролог"), ElementsAreArray(all));
  EXPECT_THAT(titles("\xEF\xAC\xAA"), ElementsAreArray(all));  // a Hebrew presentation form
  // An empty book list gives an empty success even when a word is present. It doesn't mean all
  // books.
  EXPECT_TRUE(s.Call<TocTitlesResult>("getTocTitlesForBooks", TocTitlesArgs{{}, std::string("x")}).Rows.empty());

  const auto paths = s.Call<TocPathsForLinesResult>("getTocPathsForLines", LineIdsArgs{{1001, 1008, 1009}});
  // Three lines are answered with only two path rows, so a path is sent once and shared by the
  // lines that need it. The kCycleA path holds each of its two names once, which shows that the
  // walk through the entries ends.
  EXPECT_EQ(paths.Lines.size(), 3u);
  EXPECT_EQ(paths.Paths, (std::vector<TocEntryPathRow>{{kFirstPart, "פרק א חלק ראשון"}, {kCycleA, "מעגל ב מעגל א"}}));
  const auto enclosing = s.Call<EnclosingTocPathResult>("getEnclosingTocPathForLineRanges",
                                                        EnclosingTocPathArgs{{2, 1001, 1004, 1, 1001, 1002, 7}})
                             .Rows;
  EXPECT_EQ(enclosing, (std::vector<EnclosingTocPathRow>{{1, kCreation, "פרק א חלק ראשון"}, {2, kCreation, "פרק א"}}));
}

TEST(TocLinkEndToEnd, LinksAndNavigationOverTheSocket) {
  TocLinkService s(Library(SeforimDbVariant::Modern));
  EXPECT_EQ(s.Call<CommentaryLinksResult>("getCommentaryLinksForSourceLineRange", LineIdsArgs{{1001}}).Rows.size(),
            2u);  // the quotation is hidden on its source side
  const auto groups = s.Call<CommentaryLinkGroups>("getCommentaryLinkGroupsForSourceLineRange",
                                                   CommentaryLinkGroupsArgs{{1001, 1002, 1003}, kCreation});
  EXPECT_EQ(groups.Rows.size(), 4u);
  // The quotation appears under Incoming, separate from the four outgoing groups.
  EXPECT_EQ(groups.Incoming, (std::vector<IncomingLinkGroupRow>{{kSermons, kQuotationType, {1401}, {0}}}));
  // Only membership is checked here; the order of the catalog ids is left open.
  EXPECT_THAT(groups.CatalogCommentaryBookIds, UnorderedElementsAre(kCommentary, kSuperCommentary));
  // With book id 0 the catalog list stays empty, although the same call for kCreation fills it.
  EXPECT_TRUE(s.Call<CommentaryLinkGroups>("getCommentaryLinkGroupsForSourceLineRange",
                                           CommentaryLinkGroupsArgs{{1001}, 0})
                  .CatalogCommentaryBookIds.empty());
  EXPECT_EQ(s.Call<CommentaryLinkGroups>("getCommentaryLinkGroupsForSourceLineRange",
                                         CommentaryLinkGroupsArgs{{1008}, kCreation}),
            CommentaryLinkGroups{});

  // The wire example: the group of book 300 by type 2 is these 61 bytes inside the answer.
  const auto example = s.Client().Call("getCommentaryLinkGroupsForSourceLineRange", CommentaryLinkGroupsArgs{{1009}, 0});
  // Must be fatal, because the search below dereferences Result.
  ASSERT_TRUE(example.Ok && example.Result);
  const Bytes group = {0x84, 0xac, 0x54, 0x61, 0x72, 0x67, 0x65, 0x74, 0x42, 0x6f, 0x6f, 0x6b, 0x49, 0x64, 0xcd, 0x01,
                       0x2c, 0xb0, 0x43, 0x6f, 0x6e, 0x6e, 0x65, 0x63, 0x74, 0x69, 0x6f, 0x6e, 0x54, 0x79, 0x70, 0x65,
                       0x49, 0x64, 0x02, 0xa7, 0x4c, 0x69, 0x6e, 0x65, 0x49, 0x64, 0x73, 0x92, 0x0a, 0x0b, 0xab, 0x4c,
                       0x69, 0x6e, 0x65, 0x49, 0x6e, 0x64, 0x65, 0x78, 0x65, 0x73, 0x92, 0x00, 0x01};
  // Looks for the group as a contiguous run within the answer, since the record around it holds
  // other fields. A change of field order or integer width in the encoding breaks this check even
  // if decoding still works.
  EXPECT_NE(std::search(example.Result->begin(), example.Result->end(), group.begin(), group.end()),
            example.Result->end());

  std::vector<std::int32_t> reverse;
  for (const auto& r :
       s.Call<ReverseBooksResult>("getReverseBooks", ReverseBooksArgs{kCommentary, {1}}).Rows) {
    reverse.push_back(r.SourceBookId);
  }
  // The order is part of the expectation, so a change of the sorting in the reverse query fails
  // here.
  EXPECT_THAT(reverse, ElementsAre(kCompanion, testing::standard_fixture::kBookMountains, kCreation, kNotes));
  EXPECT_EQ(s.Call<ReverseLineDataResult>("getReverseLineData", ReverseLineDataArgs{{1101}, {1}}).Rows.size(), 3u);
  // An empty type list selects nothing; it is not a way to ask for all types.
  EXPECT_TRUE(s.Call<ReverseLineDataResult>("getReverseLineData", ReverseLineDataArgs{{1101}, {}}).Rows.empty());

  // The same target book may fill more than one row, so the rows are counted instead of being
  // looked up by book.
  const auto filter = s.Call<StaticFilterResult>("getStaticFilterBooks", StaticFilterArgs{kCreation, {2}}).Rows;
  EXPECT_EQ(std::count_if(filter.begin(), filter.end(), [](const auto& r) { return r.TargetBookId == kSuperCommentary; }),
            2);

  // The index is the line the reader is on; the answer is the nearest line with commentary in the
  // given direction.
  const auto nav = [&](std::int32_t index, std::optional<std::string> direction) {
    return s.Call<SectionNavResult>("getSectionWithCommentary",
                                    SectionNavArgs{kCreation, kCommentary, index, std::move(direction)})
        .Rows;
  };
  // The starting line itself is excluded. Index 4 has commentary, as the step from 1 to 4 below
  // shows, yet starting at 4 gives 1 backwards and 5 forwards.
  EXPECT_EQ(nav(4, "prev"), (std::vector<SectionNavRow>{{1002, 1}}));
  EXPECT_EQ(nav(4, "Prev"), (std::vector<SectionNavRow>{{1006, 5}}));  // not "prev": forwards
  EXPECT_EQ(nav(4, std::nullopt), (std::vector<SectionNavRow>{{1006, 5}}));
  EXPECT_EQ(nav(1, "next"), (std::vector<SectionNavRow>{{1005, 4}}));
  // The flat list is read as the pairs (2,4), (4,6) and (6,8); the 30 without a partner is
  // ignored.
  const auto section = [&](std::optional<std::string> direction) {
    return s.Call<TocSectionResult>("getTocSectionWithCommentary",
                                    TocSectionArgs{kCreation, kCommentary, {2, 4, 4, 6, 6, 8, 30}, std::move(direction)})
        .Rows;
  };
  // Backwards the last fitting pair wins and its start, 6, is returned. Forwards the answer is 4:
  // indexes 2 and 3 have no commentary, and the end of a pair is exclusive, so index 4 doesn't
  // count for (2,4).
  EXPECT_EQ(section("prev"), (std::vector<TocSectionRow>{{6}}));
  EXPECT_EQ(section("Prev"), (std::vector<TocSectionRow>{{4}}));

  EXPECT_EQ(s.Call<LinkTargetResult>("getLinkTargetForSourceLineAndBook", LinkTargetArgs{1006, kCommentary}).Rows,
            (std::vector<LinkTargetRow>{{1104, 3}}));
  const auto anchors = s.Call<WordLinkAnchorsResult>("getWordLinkAnchorsForLines", LineIdsArgs{{1001}});
  EXPECT_TRUE(anchors.Supported);
  EXPECT_EQ(anchors.Rows.size(), 3u);
  EXPECT_EQ(s.Call<WordLinkTargetsResult>("getWordLinkAnchorTargetsForBook", BookIdArgs{kCreation}).Rows.size(), 2u);
}

TEST(TocLinkEndToEnd, LegacyLibraryAndNoLibrary) {
  {
    // The older variant runs in a scope of its own, so its process and directory are gone before
    // the second service starts.
    TocLinkService s(Library(SeforimDbVariant::Legacy));
    // Missing support is told by the flag within a successful answer, so a client can distinguish
    // it from a library that has no anchors on these lines.
    EXPECT_FALSE(s.Call<WordLinkAnchorsResult>("getWordLinkAnchorsForLines", LineIdsArgs{{1001}}).Supported);
    EXPECT_EQ(s.Call<CommentaryLinksResult>("getCommentaryLinksForSourceLineRange", LineIdsArgs{{1001}}).Rows.size(),
              3u);  // no hidden sides
    // The base-text rule needs book.isBaseBook: a failure envelope, not an empty success.
    EXPECT_FALSE(s.Client().Call("getReverseBooks", ReverseBooksArgs{kCommentary, {1}}).Ok);
    // The failure must also reach the log of the process, not just the client.
    EXPECT_TRUE(s.Process().WaitForOutput("getReverseBooks failed"));
  }
  // Without a library the operations answer with empty successes, unlike the failed query above. A
  // front end can therefore start before a library is chosen.
  TocLinkService s(std::nullopt);
  EXPECT_TRUE(s.Call<TocEntriesResult>("getAllTocEntries", TocByBookArgs{1}).Rows.empty());
  EXPECT_EQ(s.Call<TocPathsForLinesResult>("getTocPathsForLines", LineIdsArgs{{1}}), TocPathsForLinesResult{});
  EXPECT_EQ(s.Call<CommentaryLinkGroups>("getCommentaryLinkGroupsForSourceLineRange", CommentaryLinkGroupsArgs{{1}, 1}),
            CommentaryLinkGroups{});
  // Supported stays true here: it turns false for a library of the older kind, not for an absent
  // one.
  EXPECT_EQ(s.Call<WordLinkAnchorsResult>("getWordLinkAnchorsForLines", LineIdsArgs{{1}}),
            (WordLinkAnchorsResult{true, {}}));
  EXPECT_TRUE(s.Call<WordLinkTargetsResult>("getWordLinkAnchorTargetsForBook", BookIdArgs{1}).Supported);
  EXPECT_TRUE(s.Call<SectionNavResult>("getSectionWithCommentary", SectionNavArgs{}).Rows.empty());
  // The log names the path as unset because the constructor wrote no "Path" setting.
  EXPECT_TRUE(s.Process().WaitForOutput("seforim DB not available (path=<unset>)"));
}

}  // namespace
}  // namespace orv::service

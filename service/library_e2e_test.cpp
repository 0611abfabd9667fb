// End-to-end: the library reads of the real executable over the real socket, with the library chosen
// through the settings tree as a front end would choose it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/settings_tree.h"
#include "schema/host_records.h"
#include "schema/library_records.h"
#include "testing/rpc_client.h"
#include "testing/seforim_db_builder.h"
#include "testing/service_process.h"
#include "testing/temp_dir.h"

namespace orv::service {
namespace {

using namespace orv::schema;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::RpcClient;
using testing::SeforimDbBuilder;
using testing::SeforimDbVariant;
using namespace testing::standard_fixture;

// A service whose settings value Orvanel/Database/Path names the given library (or nothing).
class LibraryService {
 public:
  // Writes the library file and the setting that names it before the process is launched, so the
  // service finds both from its first read on. Without a library neither is written and the path
  // stays unset. Both XDG directories lie in the temporary directory, which keeps the run apart
  // from the user's own settings and data.
  explicit LibraryService(const std::optional<SeforimDbBuilder>& library) {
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
    // The client needs the pipe name of the process, so the process is created first.
    client_ = std::make_unique<RpcClient>(service_->PipeName());
  }
  template <class Result, class Args>
  Result Call(const std::string& op, const Args& args) {
    return RpcClient::ResultOf<Result>(client_->Call(op, args));
  }
  // Sends the operation with no argument record at all, which is how the tests reach the defaults
  // of operations that do take arguments.
  template <class Result>
  Result Call(const std::string& op) {
    return RpcClient::ResultOf<Result>(client_->Call(op));
  }
  // For calls that are expected to fail or that send hand-made argument bytes: the caller gets the
  // envelope itself and can look at Ok and Error, where Call goes straight to the result.
  const RpcClient& Client() const { return *client_; }
  testing::ServiceProcess& Process() { return *service_; }

 private:
  // Members are destroyed in reverse order: the client first, then the process, and the directory
  // with their files last.
  testing::TempDir dir_;
  std::unique_ptr<testing::ServiceProcess> service_;
  std::unique_ptr<RpcClient> client_;
};

// Keeps the order of the rows, so an ElementsAre on the result checks the sort order as well as
// which rows came back.
std::vector<std::int32_t> Ids(const auto& rows) {
  std::vector<std::int32_t> ids;
  for (const auto& r : rows) ids.push_back(r.Id);
  return ids;
}

TEST(LibraryEndToEnd, ModernLibraryOverTheSocket) {
  LibraryService s(SeforimDbBuilder::Standard(SeforimDbVariant::Modern));

  EXPECT_THAT(Ids(s.Call<CategoriesResult>("getAllCategories").Rows), ElementsAre(1, 4, -7, 2, 3, 8, 9));
  // Operations without arguments ignore whatever Args holds, also bytes that decode as nothing.
  EXPECT_EQ(RpcClient::ResultOf<CategoriesResult>(s.Client().Call("getAllCategories", Bytes{0xc1, 0xff})).Rows.size(),
            7u);
  const auto books = s.Call<BooksResult>("getAllBooks").Rows;
  EXPECT_THAT(Ids(books), ElementsAre(kBookLight, kBookWater, kBookMountains, kCommentary, kDinim, kCustomBook,
                                      kOrphanBook, kCycleBook));
  // The last book carries the largest 32-bit integer as its tree order, which no other value can
  // sort behind.
  EXPECT_EQ(books.back().TreeOrder, 2147483647);

  const auto info = s.Call<BookByIdResult>("getBookById", BookByIdArgs{kBookLight}).Book;
  ASSERT_TRUE(info);
  EXPECT_EQ(info->TotalLines, 7);
  EXPECT_FALSE(s.Call<BookByIdResult>("getBookById").Book);  // no Args: book 0

  const auto meta = s.Call<BookMetadataResult>("getBookMetadata", BookMetadataArgs{kBookLight}).Metadata;
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->CollectiveTitle, "אוסף האור");
  EXPECT_THAT(*meta->Topics, ElementsAre("אור", "בריאה"));
  EXPECT_THAT(Ids(s.Call<BookVersionsResult>("getBookVersions", BookVersionsArgs{kBookLight}).Rows),
              ElementsAre(kVersionPrimary, kVersionAlpha, kVersionSecond));
  EXPECT_EQ(s.Call<SchemaMetaValueResult>("getLibraryDbVersion").Rows.at(0).Value, "2026.03.01");
  EXPECT_EQ(s.Call<ConnectionTypesResult>("getAllConnectionTypes").Rows.size(), 3u);
  EXPECT_EQ(s.Call<DefaultCommentatorsResult>("getDefaultCommentators", BookIdArgs{kBookLight}).Rows.size(), 2u);
  EXPECT_EQ(s.Call<BookSourceNameResult>("getBookSourceName", BookIdArgs{kBookLight}).Rows.at(0).SourceName,
            "מקור הדוגמה");
  // The pattern is an SQL LIKE pattern: a lone % matches every title, so all eight books of the
  // fixture come back.
  EXPECT_EQ(s.Call<BookIdsResult>("getBookIdsByTitlePattern", TitlePatternArgs{std::string("%")}).Rows.size(), 8u);
  EXPECT_THAT(Ids(s.Call<BookIdsResult>("getBookIdByExactTitle", ExactTitleArgs{std::string("ספר המים")}).Rows),
              ElementsAre(kBookWater));
  // A nil pattern cannot be bound: a failure envelope, not an empty success.
  const auto nil_pattern = s.Client().Call("getBookIdsByTitlePattern", TitlePatternArgs{std::nullopt});
  EXPECT_FALSE(nil_pattern.Ok);

  // Plain, zstd (1-, 2- and 4-byte dictionary ids) and base64 lines, and the version rules.
  const auto base = s.Call<LinesResult>("getLinesPaged", LinesPagedArgs{kBookLight, -1, 0, 0}).Rows;
  ASSERT_EQ(base.size(), 7u);
  EXPECT_EQ(base[0].Content, "<b>אור גדול</b> עלה על ההרים");
  EXPECT_EQ(base[1].Content, "המים זורמים אל הים בלילה");
  EXPECT_EQ(base[2].Content, "העץ נתן פרי ביום השלישי");
  EXPECT_EQ(base[3].Content, "האבן שוכבת בשדה הגדול");
  EXPECT_EQ(base[4].Content, "הרוח נושבת מן הצפון אל הדרך");
  const auto version = s.Call<LinesResult>("getLinesPaged", LinesPagedArgs{kBookLight, -1, 0, kVersionSecond}).Rows;
  ASSERT_EQ(version.size(), 7u);
  EXPECT_EQ(version[0].Content, "אור חדש עלה");
  EXPECT_EQ(version[1].Content, base[1].Content);  // NULL version content → base text
  EXPECT_EQ(version[2].Content, "");                // no version row → ""
  EXPECT_EQ(version[5].Content, "הקדמת המעתיק");    // NULL heRef → base text
  EXPECT_TRUE(s.Call<LinesResult>("getLinesPaged").Rows.empty());  // Limit 0

  // The range takes in its start and leaves out its end, and the answer has one slot per index.
  // For 0 to 4 that is four slots, with 0 at index 2 where the book has no line.
  EXPECT_EQ(s.Call<LineIdsByRangeResult>("getLineIds", LineIdsByRangeArgs{kBookWater, 0, 4}).Ids,
            (std::vector<std::int32_t>{201, 202, 0, 204}));
  // Indexes outside the book are not cut off but answered with 0: -2 to 5 gives seven slots, of
  // which -2, -1, 2 and 4 are empty.
  EXPECT_EQ(s.Call<LineIdsByRangeResult>("getLineIds", LineIdsByRangeArgs{kBookWater, -2, 5}).Ids,
            (std::vector<std::int32_t>{0, 0, 201, 202, 0, 204, 0}));
  // This range spans 4294967295 indexes, more than a 32-bit integer can count, and must be refused
  // by the size limit instead of wrapping to a small or negative length. The minimum is written as
  // a subtraction because 2147483648 does not fit an int literal.
  const auto huge = s.Client().Call("getLineIds", LineIdsByRangeArgs{kBookWater, -2147483647 - 1, 2147483647});
  EXPECT_FALSE(huge.Ok);
  EXPECT_THAT(huge.Error.value_or(""), HasSubstr("at most 16777216"));
  // Counts follow the line index as well: the gap at index 2 counts 0, so the later counts keep
  // their places.
  EXPECT_EQ(s.Call<LineCharCountsResult>("getLineCharCounts", LineCharCountsArgs{kBookWater}).Counts,
            (std::vector<std::int32_t>{11, 9, 0, 12}));
  // A repeated id gives one row and an unknown id gives none, so the row count can be smaller than
  // the number of ids asked for.
  EXPECT_EQ(s.Call<LineContentsResult>("getLineContents", LineIdsArgs{{104, 104, 999}}).Rows.size(), 1u);
  EXPECT_EQ(s.Call<LineBooksResult>("getBookIdsForLines", LineIdsArgs{{204}}).Rows.at(0).BookId, kBookWater);
  EXPECT_EQ(s.Call<RawLinesResult>("getLineByBookAndLineIndex", LineByIndexArgs{kBookLight, 3}).Rows.at(0).Content,
            "האבן שוכבת בשדה הגדול");
  EXPECT_EQ(s.Call<LineRefResult>("getLineRefAndContent", LineByIndexArgs{kBookLight, 0}).Rows.at(0).HeRef,
            "ספר האור א:א");
  EXPECT_EQ(s.Call<LineIndexResult>("getLineIndexFromLineId", LineIdArgs{204}).Rows.at(0).LineIndex, 3);

  EXPECT_TRUE(s.Call<StartedResult>("dbWarmup").Started);
  // The call only reports that the warm-up started; its end shows in the log. Waiting for that
  // line first also means the search below covers the output of the whole warm-up.
  EXPECT_TRUE(s.Process().WaitForOutput("seforim DB warm-up complete (client-triggered)"));
  EXPECT_EQ(s.Process().Output().find("not available"), std::string::npos);
}

TEST(LibraryEndToEnd, LegacyLibraryOverTheSocket) {
  LibraryService s(SeforimDbBuilder::Standard(SeforimDbVariant::Legacy));
  EXPECT_THAT(Ids(s.Call<BooksResult>("getAllBooks").Rows),
              ElementsAre(kBookLight, kBookWater, kBookMountains, kCommentary, kDinim, kCustomBook, kOrphanBook,
                          kCycleBook));
  // Limit 2 and offset 1 select the lines at index 1 and 2, so the first row is the second line of
  // the book.
  const auto lines = s.Call<LinesResult>("getLinesPaged", LinesPagedArgs{kBookLight, 2, 1, 0}).Rows;
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].Content, "המים זורמים אל הים בלילה");
  const auto meta = s.Call<BookMetadataResult>("getBookMetadata", BookMetadataArgs{kBookLight}).Metadata;
  ASSERT_TRUE(meta);
  // The legacy form has no description, but the license list is still there and empty, so it can
  // be dereferenced.
  EXPECT_FALSE(meta->Description);
  EXPECT_TRUE(meta->Licenses->empty());
  // Absent counts differ from an empty list: they say that this library cannot supply them. The
  // modern library answers the same call with four numbers.
  EXPECT_FALSE(s.Call<LineCharCountsResult>("getLineCharCounts", LineCharCountsArgs{kBookWater}).Counts);
  EXPECT_TRUE(s.Call<BookVersionsResult>("getBookVersions", BookVersionsArgs{kBookLight}).Rows.empty());
}

TEST(LibraryEndToEnd, WithoutALibraryEveryReadAnswersEmpty) {
  LibraryService s(std::nullopt);
  EXPECT_TRUE(s.Call<BooksResult>("getAllBooks").Rows.empty());
  // Checked after the first read, whose failed attempt to open the library is what the log should
  // show.
  EXPECT_TRUE(s.Process().WaitForOutput("seforim DB not available (path=<unset>)"));
  EXPECT_TRUE(s.Call<CategoriesResult>("getAllCategories").Rows.empty());
  EXPECT_FALSE(s.Call<BookByIdResult>("getBookById", BookByIdArgs{1}).Book);
  EXPECT_FALSE(s.Call<BookMetadataResult>("getBookMetadata", BookMetadataArgs{1}).Metadata);
  EXPECT_TRUE(s.Call<LinesResult>("getLinesPaged", LinesPagedArgs{1, 10, 0, 0}).Rows.empty());
  EXPECT_TRUE(s.Call<LineIdsByRangeResult>("getLineIds", LineIdsByRangeArgs{1, 0, 10}).Ids.empty());
  EXPECT_FALSE(s.Call<LineCharCountsResult>("getLineCharCounts", LineCharCountsArgs{1}).Counts);
  // Started is true even here, so it does not tell a client that a library exists.
  EXPECT_TRUE(s.Call<StartedResult>("dbWarmup").Started);
  // An undecodable argument record is still refused.
  EXPECT_FALSE(s.Client().Call("getLinesPaged", Bytes{0x81, 0xa6, 'B', 'o', 'o', 'k', 'I', 'd', 0xc0}).Ok);
}

TEST(LibraryEndToEnd, AFailingReadAnswersTheFailureEnvelope) {
  auto damaged = SeforimDbBuilder::Standard(SeforimDbVariant::Modern);
  // Puts an integer where the reader expects text or a blob, in a single line, so that one read
  // can fail while others of the same book succeed.
  damaged.ExtraSql = {"UPDATE line_content SET content = 42 WHERE id = 103"};
  LibraryService s(damaged);
  const auto answer = s.Client().Call("getLinesPaged", LinesPagedArgs{kBookLight, -1, 0, 0});
  EXPECT_FALSE(answer.Ok);
  EXPECT_NE(answer.Error.value_or("").find("A line's content column holds Int64"), std::string::npos)
      << answer.Error.value_or("");
  EXPECT_TRUE(s.Process().WaitForOutput("getLinesPaged failed"));
  // The other lines of the book still read.
  EXPECT_EQ(s.Call<LinesResult>("getLinesPaged", LinesPagedArgs{kBookLight, 2, 0, 0}).Rows.size(), 2u);
}

}  // namespace
}  // namespace orv::service

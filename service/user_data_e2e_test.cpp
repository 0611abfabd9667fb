// End-to-end: the dictionary, the user's annotations database, the download-folder setting and the
// substring search of the real executable over the real socket.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/settings_tree.h"
#include "schema/dictionary_records.h"
#include "schema/host_records.h"
#include "schema/search_records.h"
#include "schema/user_data_records.h"
#include "testing/dictionary_db_builder.h"
#include "testing/rpc_client.h"
#include "testing/seforim_db_builder.h"
#include "testing/service_process.h"
#include "testing/temp_dir.h"

namespace orv::service {
namespace {

using namespace orv::schema;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::RpcClient;
using namespace testing::dictionary_fixture;

// A service with the standard library chosen through the settings tree and, when asked, the
// standard dictionary under its data root.
class UserDataService {
 public:
  // Everything on disk is in place before the process starts: the library database, the setting
  // that names it, the optional dictionary, then whatever before_start adds or changes. The
  // service reads these at its start, so a new fixture file belongs above the ServiceProcess line,
  // and the client comes last because it needs the running service's pipe name.
  explicit UserDataService(bool with_dictionary, std::map<std::string, std::string> env = {},
                           const std::function<void(const std::filesystem::path&)>& before_start = nullptr) {
    const auto config = dir_ / "config";
    std::filesystem::create_directories(dir_ / "lib");
    testing::SeforimDbBuilder::Standard(testing::SeforimDbVariant::Modern).Write(dir_ / "lib" / "seforim.db");
    // The tree is written under config/orvanel, and XDG_CONFIG_HOME is set to config below, so the
    // service finds the same tree when it resolves its own settings.
    platform::SettingsTree(config / "orvanel" / "registry")
        .Write("Software\\VB and VBA Program Settings\\Orvanel\\Database", "Path",
               platform::SettingValue::String((dir_ / "lib" / "seforim.db").string()));
    if (with_dictionary) testing::DictionaryDbBuilder::Standard().Write(dir_ / "data" / "Dictionary" / "Dictionary.db");
    if (before_start) before_start(dir_.path());
    testing::ServiceOptions o;
    o.executable = ORV_EXE_PATH;
    o.env["XDG_CONFIG_HOME"] = config.string();
    o.env["ORV_DATA_DIR"] = (dir_ / "data").string();
    // Applied after the defaults, so a test can replace them: passing ORV_DATA_DIR here moves the
    // data root away from the temporary folder.
    for (const auto& [name, value] : env) o.env[name] = value;
    service_ = std::make_unique<testing::ServiceProcess>(o);
    client_ = std::make_unique<RpcClient>(service_->PipeName());
  }
  // For requests that are expected to succeed. A test of a refusal goes through Client().Call
  // instead and reads Ok and Error from the response itself.
  template <class Result, class Args>
  Result Call(const std::string& op, const Args& args) {
    return RpcClient::ResultOf<Result>(client_->Call(op, args));
  }
  // Sends the request with no Args at all, which checks that an operation falls back to its
  // default arguments.
  template <class Result>
  Result Call(const std::string& op) {
    return RpcClient::ResultOf<Result>(client_->Call(op));
  }
  const RpcClient& Client() const { return *client_; }
  testing::ServiceProcess& Process() { return *service_; }
  std::filesystem::path Dir() const { return dir_.path(); }

 private:
  // Declared first, so it is destroyed last: the client goes, then the service process, and then
  // the folder that both were using.
  testing::TempDir dir_;
  std::unique_ptr<testing::ServiceProcess> service_;
  std::unique_ptr<RpcClient> client_;
};

// Runs the dictionary lookups against the standard fixture, mostly with a term that has a known
// answer and in places with no Args. A spelling variant counts as an exact match, yet the row that
// comes back carries the main headword.
TEST(UserDataEndToEnd, DictionaryOperations) {
  UserDataService s(true);
  const auto exact = s.Call<DictExactResult>("dictExact", DictTermArgs{kAirVariant});
  EXPECT_TRUE(exact.IsExact);
  ASSERT_EQ(exact.Rows.size(), 1u);
  EXPECT_EQ(exact.Rows[0].Headword, kAir);
  EXPECT_FALSE(s.Call<DictExactResult>("dictExact").IsExact);  // no Args: the empty term

  // A prefix lookup returns the longer headwords and leaves out the term itself, so the three rows
  // are all continuations of kLight.
  std::vector<std::string> prefix;
  for (const auto& r : s.Call<DictSensesResult>("dictPrefix", DictTermArgs{kLight}).Rows) prefix.push_back(r.Headword);
  EXPECT_THAT(prefix, ::testing::Not(::testing::Contains(std::string(kLight))));
  EXPECT_EQ(prefix.size(), 3u);
  EXPECT_THAT(s.Call<DictWordsResult>("dictSynonyms", DictTermArgs{kLight}).Words, ElementsAre(kBrightness));
  EXPECT_THAT(s.Call<DictWordsResult>("dictVariants", DictTermArgs{kAirVariant}).Words, ElementsAre(kAir));
  EXPECT_EQ(s.Call<DictLinksResult>("dictLinks", DictTermArgs{kLight}).Links.size(), 2u);
  EXPECT_EQ(s.Call<DictWordsResult>("dictSpellCandidates", DictTermArgs{"אוב"}).Words.size(), 6u);
  // The first candidate finds nothing and must neither fail the request nor hide the result of the
  // second.
  EXPECT_THAT(s.Call<DictWordsResult>("dictKetivVariants", DictCandidatesArgs{{"x", kPeace}}).Words, ElementsAre(kPeace));
  EXPECT_THAT(s.Call<DictWordsResult>("dictKetivVariants").Words, IsEmpty());

  // The candidates are alternatives for one lookup: the first has no abbreviation entry, so
  // Matched names the second and Rows holds the senses of that one.
  const auto abbrev = s.Call<DictAbbrevResult>("dictAbbrevSenses", DictCandidatesArgs{{"לא", kLightLonger}});
  EXPECT_EQ(abbrev.Matched, kLightLonger);
  EXPECT_EQ(abbrev.Rows.size(), 1u);
  EXPECT_FALSE(s.Call<DictAbbrevResult>("dictAbbrevSenses").Matched);

  // Without Mode: exact.
  const auto pointers = s.Call<DictSeforimHeadwordsResult>("dictSeforimHeadwords",
                                                           DictSeforimHeadwordArgs{kGlossary, kLight, std::nullopt});
  // The handler turns the absent Mode into "exact". Prefix mode below also finds two rows for this
  // term.
  ASSERT_EQ(pointers.Rows.size(), 2u);
  EXPECT_EQ(pointers.Rows[0].Word, kLight);
  EXPECT_EQ(s.Call<DictSeforimHeadwordsResult>("dictSeforimHeadwords",
                                               DictSeforimHeadwordArgs{kGlossary, kLight, std::string("prefix")})
                .Rows.size(),
            2u);
  // The counterpart of the next test: the notice about a missing dictionary must not appear when
  // the file is under the data root.
  EXPECT_EQ(s.Process().Output().find("Dictionary database not found"), std::string::npos);
}

// A missing dictionary is no error for the caller: the requests still get their usual result
// records, with no rows and nothing matched, and only the log tells why.
TEST(UserDataEndToEnd, WithoutADictionaryEveryLookupIsEmpty) {
  UserDataService s(false);
  // The line says where it looked and where a copy is picked up (it said neither).
  EXPECT_TRUE(s.Process().WaitForOutput("Dictionary database not found — dictionary lookups will return empty. "
                                        "Looked for Dictionary/Dictionary.db in "))
      << s.Process().Output();
  EXPECT_TRUE(s.Process().WaitForOutput("/data/Dictionary/Dictionary.db is used from the next start."))
      << s.Process().Output();
  const auto exact = s.Call<DictExactResult>("dictExact", DictTermArgs{kLight});
  EXPECT_FALSE(exact.IsExact);
  EXPECT_THAT(exact.Rows, IsEmpty());
  EXPECT_FALSE(s.Call<DictAbbrevResult>("dictAbbrevSenses", DictCandidatesArgs{{kLight}}).Matched);
}

// Writes and reads annotations through raw SQL with bound values, then checks what the statement
// filter turns away and what a missing parameter reports.
TEST(UserDataEndToEnd, AnnotationStatements) {
  UserDataService s(false);
  // The values fill the four question marks in order. The colour 4294901760 is 0xFFFF0000, too
  // large for a signed 32-bit integer, so it shows that 64-bit values survive the trip; the
  // boolean true is stored as 1, as the query below reads it back.
  const auto insert = RawSqlArgs{
      "INSERT INTO user_highlights (bookId, lineId, startOffset, endOffset, colorArgb, createdAt) VALUES (?, ?, 0, 3, "
      "?, ?)",
      {Value(1), Value(104), Value(std::int64_t{4294901760}), Value(true)}};
  // The same row twice gives ids 1 and 2: nothing treats equal highlights as duplicates, and the
  // numbering starts with a new table.
  EXPECT_EQ(s.Call<ExecuteResult>("userSettingsExecute", insert).LastInsertId, 1);
  EXPECT_EQ(s.Call<ExecuteResult>("userSettingsExecute", insert).LastInsertId, 2);
  EXPECT_TRUE(std::filesystem::exists(s.Dir() / "lib" / "Settings" / "user_settings.db"));

  const auto rows = s.Call<RawRowsResult>(
      "userSettingsQuery", RawSqlArgs{"SELECT id, colorArgb, createdAt FROM user_highlights WHERE lineId = ? ORDER BY id",
                                      {Value(104)}});
  ASSERT_EQ(rows.Rows.size(), 2u);
  // The second row is the second insert, because the query orders by id. Each cell carries its
  // column name, in the order of the select list.
  EXPECT_EQ(rows.Rows[1], (ValueTable{{"id", Value(2)}, {"colorArgb", Value(std::int64_t{4294901760})},
                                      {"createdAt", Value(1)}}));

  // Each statement is paired with its whole error text, compared for equality, so a reworded
  // message has to be changed here too. The fourth hides its table in a nested select and in
  // quotes, and must still be recognised.
  const std::pair<const char*, const char*> refused[] = {
      {"SELECT * FROM user_notes; DELETE FROM user_notes", "only one statement is allowed"},
      {"SELECT * FROM books", "table 'books' is not an annotation table"},
      {"DELETE FROM user_notes", "statement type 'delete' is not allowed here"},
      {"SELECT (SELECT group_concat(sql) FROM \"sqlite_master\")", "table 'sqlite_master' is not an annotation table"},
      {"SELECT fts3_tokenizer('simple') FROM user_notes", "'fts3_tokenizer' is not allowed in an annotation statement"},
  };
  for (const auto& [sql, message] : refused) {
    const auto e = s.Client().Call("userSettingsQuery", RawSqlArgs{sql, {}});
    EXPECT_FALSE(e.Ok) << sql;
    EXPECT_EQ(e.Error, message) << sql;
  }
  // Two placeholders but one value: the value fills the first, and the error must name the second,
  // which is @p1 when counted from zero.
  const auto missing = s.Client().Call("userSettingsQuery",
                                       RawSqlArgs{"SELECT * FROM user_notes WHERE id = ? AND bookId = ?", {Value(1)}});
  EXPECT_FALSE(missing.Ok);
  EXPECT_THAT(missing.Error.value_or(""), HasSubstr("@p1"));
}

// 100 notes, and a count over a six-way cross join of them that would run for days.
void AddHundredNotes(const RpcClient& client) {
  // One statement with a hundred value groups, so the notes arrive in a single request. Their line
  // ids run from 0 to 99, and each group but the first is preceded by a comma.
  std::string sql =
      "INSERT INTO user_notes (bookId, lineId, startOffset, endOffset, note, quote, createdAt, updatedAt) VALUES ";
  for (int i = 0; i < 100; ++i) sql += std::string(i ? "," : "") + "(1, " + std::to_string(i) + ", 0, 1, 'n', 'q', 0, 0)";
  // A fatal assertion leaves this function but not the test that called it; the test is marked as
  // failed and runs on.
  ASSERT_TRUE(client.Call("userSettingsExecute", RawSqlArgs{sql, {}}).Ok);
}
// Six copies of 100 rows give 100^6, or 10^12, combinations to count, so neither test that uses it
// can pass by the query simply finishing in time.
const RawSqlArgs kEndlessQuery{
    "SELECT count(*) FROM user_notes a, user_notes b, user_notes c, user_notes d, user_notes e, user_notes f", {}};

// What the service keeps for its user is that user's alone: its folders 0700 and files 0600, also those an older
// copy left open to others, which are tightened at start (a note was readable by every user).
TEST(UserDataEndToEnd, TheUsersDataIsThatUsersAlone) {
  namespace fs = std::filesystem;
  // Builds the state an older copy would leave, before the service starts. The modes are set
  // explicitly because those given at creation depend on the umask of the test run.
  const auto open_to_all = [](const fs::path& dir) {
    fs::permissions(dir, fs::perms(0755));  // so that another user could reach what lies below
    fs::create_directories(dir / "data" / "OldCache");
    std::ofstream(dir / "data" / "OldCache" / "segment") << "index";
    // An empty file is enough: SQLite takes a file of zero length as an empty database, so the
    // service can still create its tables in it.
    std::ofstream(dir / "lib" / "Settings" / "user_settings.db");  // made by an older copy
    for (const auto& [path, mode] : std::vector<std::pair<fs::path, int>>{
             {dir / "data", 0755}, {dir / "data" / "OldCache", 0755}, {dir / "data" / "OldCache" / "segment", 0644},
             {dir / "lib", 0755}, {dir / "lib" / "Settings", 0755}, {dir / "lib" / "Settings" / "user_settings.db", 0644},
             {dir / "config", 0755}, {dir / "config" / "orvanel", 0755}}) {
      fs::permissions(path, fs::perms(mode));
    }
  };
  // The Settings folder has to exist first, since opening an output stream creates a file but not
  // its parent folders.
  UserDataService s(false, {}, [&](const fs::path& dir) {
    fs::create_directories(dir / "lib" / "Settings");
    open_to_all(dir);
  });
  // A real write after the start shows that the tightened database still works for its owner, and
  // gives the file some private content.
  const auto note = RawSqlArgs{
      "INSERT INTO user_notes (bookId, lineId, startOffset, endOffset, note, quote, createdAt, updatedAt) VALUES "
      "(1, 104, 0, 3, 'private', 'q', 0, 0)",
      {}};
  EXPECT_EQ(s.Call<ExecuteResult>("userSettingsExecute", note).LastInsertId, 1);
  // Gives the nine permission bits, or -1 when the path cannot be examined. No expected mode
  // equals -1, and -1 & 077 is 077, so a missing path fails the checks below as well.
  const auto mode = [](const fs::path& p) {
    struct stat st {};
    return stat(p.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
  };
  EXPECT_EQ(mode(s.Dir() / "data"), 0700);
  EXPECT_EQ(mode(s.Dir() / "lib" / "Settings"), 0700);
  EXPECT_EQ(mode(s.Dir() / "lib" / "Settings" / "user_settings.db"), 0600);
  EXPECT_EQ(mode(s.Dir() / "config" / "orvanel"), 0700);
  EXPECT_EQ(mode(s.Dir() / "lib"), 0755);  // the library's own folder is not the user's data
  // What the service makes afresh has no rights for others either.
  // (Those left open by the older copy are out of others' reach below the data root.)
  for (const auto& entry : fs::recursive_directory_iterator(s.Dir() / "data")) {
    if (entry.path().string().find("/OldCache") != std::string::npos) continue;
    // The mask 077 keeps the bits of group and others: 0700 and 0600 give 0, while 0644 would give
    // 044.
    EXPECT_EQ(mode(entry.path()) & 077, 0) << entry.path() << " " << mode(entry.path());
  }
  // The log must show the mode found before the change, 0644, and not the 0600 that the file has
  // by now.
  EXPECT_TRUE(s.Process().WaitForOutput("Annotations file " + (s.Dir() / "lib" / "Settings" / "user_settings.db").string() +
                                            " was open to other users (mode 0644)"))
      << s.Process().Output();

  // Changing to another uid needs root. The mode checks above have already run, so an ordinary
  // user skips just the attempt to read the files.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to try as another user";
  const pid_t child = fork();
  if (child == 0) {
    // The group is changed before the user, because a process that has given up root may no longer
    // change its group. If either call fails, exit status 3 fails the test rather than letting it
    // pass while still root.
    if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(3);
    int readable = 0;
    // The database is closed by its own mode and its folder's. The old cache segment may still be
    // 0644, but opening it needs search permission on the data root, which is now 0700.
    for (const fs::path& p : {s.Dir() / "lib" / "Settings" / "user_settings.db", s.Dir() / "data" / "OldCache" / "segment"}) {
      const int fd = open(p.c_str(), O_RDONLY);
      if (fd >= 0) ++readable;
      if (fd >= 0) close(fd);
    }
    // Ends the child at once and passes the count to the parent as exit status. Returning instead
    // would run the fixture's destructors in the child, on a service and a folder that belong to
    // the parent.
    _exit(readable);
  }
  int status = 0;
  waitpid(child, &status, 0);
  // The exit status has a meaning only if the child ended normally and not by a signal.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "files another user could read";
}

// A data root that cannot be written is said at start, not only by the local files index's status.
TEST(UserDataEndToEnd, ADataRootThatCannotBeWrittenIsLogged) {
  // Directories cannot be created under /proc even by root, so this data root fails whoever runs
  // the test. The service must still come up, since the fixture connects to it.
  UserDataService s(false, {{"ORV_DATA_DIR", "/proc/orvanel-data"}});
  EXPECT_TRUE(s.Process().WaitForOutput("Data root /proc/orvanel-data cannot be written ("))
      << s.Process().Output();
}

// The endless query is abandoned by its client, and the log must show that the service noticed.
// The debug level is set for the log line awaited here.
TEST(UserDataEndToEnd, AStatementEndsWhenItsClientLeaves) {
  UserDataService s(false, {{"ORV_LOG_LEVEL", "debug"}});
  AddHundredNotes(s.Client());
  {
    // Sent, then the connection closes at once.
    testing::RpcStream gone(s.Process().PipeName(), RpcClient::Request("userSettingsQuery", MsgPack::Ser(kEndlessQuery)));
  }
  EXPECT_TRUE(s.Process().WaitForOutput("Pipe client left before its answer"))
      << s.Process().Output();
  // The service must outlive the abandoned request and still answer its other client.
  EXPECT_TRUE(s.Client().Call("ping").Ok);
}

// The stop has to reach a statement that is still running. The shutdown request travels over the
// fixture's own connection while the query occupies another.
TEST(UserDataEndToEnd, AShutdownDuringALongStatementEndsTheProcess) {
  UserDataService s(false);
  AddHundredNotes(s.Client());
  // Its client stays: only the stop can end it.
  testing::RpcStream waiting(s.Process().PipeName(), RpcClient::Request("userSettingsQuery", MsgPack::Ser(kEndlessQuery)));
  EXPECT_TRUE(s.Call<ShuttingDownResult>("shutdown").ShuttingDown);
  // Exit code 0 means an orderly end, not one forced by a signal or reported as a failure.
  EXPECT_EQ(s.Process().WaitForExit(), 0) << s.Process().Output();
}

// Covers two unrelated operations: the folder setting, through unset, stored and refused values,
// and the substring search with its line ranges.
TEST(UserDataEndToEnd, DownloadFolderSettingAndSubstringSearch) {
  UserDataService s(false);
  EXPECT_EQ(s.Call<StringResult>("getHbLocalFolder").Value, "");
  EXPECT_EQ(s.Call<StringResult>("setHbLocalFolder", StringArg{"/home/u/ספרים"}).Value, "/home/u/ספרים");
  EXPECT_EQ(s.Call<StringResult>("getHbLocalFolder").Value, "/home/u/ספרים");
  // The explicit length 9 keeps the NUL inside the string: seven characters of path, the NUL and
  // the x. Without it the literal would end at "/home/u", which is a valid path.
  const auto nul = s.Client().Call("setHbLocalFolder", StringArg{std::string("/home/u\0x", 9)});
  EXPECT_FALSE(nul.Ok);
  EXPECT_EQ(nul.Error, "invalid path");
  // The refusal comes before anything is stored, so the earlier value is still there.
  EXPECT_EQ(s.Call<StringResult>("getHbLocalFolder").Value, "/home/u/ספרים");

  // Seven values: two ranges, the trailing 9 is ignored.
  const auto r = s.Call<LinesSubstringSearchResult>(
      "linesSubstringSearch", LinesSubstringSearchArgs{"אור", {1, 0, 0, 1, 1, 2147483647, 9}, 0});
  // Stops here when there are no hits, because the checks below read the first element. The four
  // lists run in parallel: position i in each describes the same hit.
  ASSERT_FALSE(r.BookIds.empty());
  EXPECT_EQ(r.BookIds.size(), r.LineIndexes.size());
  EXPECT_EQ(r.BookIds.size(), r.LineIds.size());
  EXPECT_EQ(r.BookIds.size(), r.Counts.size());
  EXPECT_EQ(r.BookIds[0], 1);
  EXPECT_EQ(r.LineIndexes[0], 0);  // "<b>אור גדול</b> ...": the tag is skipped
  EXPECT_GE(r.Counts[0], 1);

  // With no Args there is neither a query nor a range, and the answer is a set of empty lists, not
  // an error.
  const auto none = s.Call<LinesSubstringSearchResult>("linesSubstringSearch");
  EXPECT_THAT(none.BookIds, IsEmpty());
  EXPECT_THAT(none.Counts, IsEmpty());
}

}  // namespace
}  // namespace orv::service

// End-to-end: the full-text operations and streams of the real executable over the real socket — without a library
// and before it is quiet; the builds the service starts (at start, on a reset, when the library changed under it);
// one-shot and streamed searches with their batches, terms, resume points and supersession; the substring search's
// candidate lines; and an index folder named from outside, which the service only reads.
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <utime.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/utf.h"
#include "platform/settings_tree.h"
#include "schema/fts_records.h"
#include "schema/host_control_records.h"
#include "schema/host_records.h"
#include "schema/search_records.h"
#include "testing/rpc_client.h"
#include "testing/seforim_db_builder.h"
#include "testing/service_process.h"
#include "testing/temp_dir.h"

namespace orv::service {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace orv::schema;
using testing::RpcClient;
using testing::RpcStream;

constexpr const char* kDbKey = "Software\\VB and VBA Program Settings\\Orvanel\\Database";

// The library: books 1 and 2 hold 2,400 lines each, every one with "מים" three times; book 3 holds 20 lines without
// that word, the even ones with "שמים" (the letters as part of a word). Line k in library order has id 101 + k.
constexpr int kLinesPerBook = 2400;
constexpr int kWaterLines = 2 * kLinesPerBook;
constexpr int kSkyLines = 20;
constexpr std::int32_t kFirstLineId = 101;
constexpr const char* kWater = "מים";

std::int32_t LineIdOf(int k) { return kFirstLineId + k; }
std::int32_t BookOf(int k) { return k < kLinesPerBook ? 1 : k < kWaterLines ? 2 : 3; }
std::int32_t IndexOf(int k) { return k < kWaterLines ? k % kLinesPerBook : k - kWaterLines; }
int OrdinalOf(std::int32_t line_id) { return line_id - kFirstLineId; }

// Three forms in three stretches, so that a prefix query meets its terms chunk after chunk.
const char* LightOf(int k) { return k < 1600 ? "אור" : k < 3200 ? "אורה" : "אורות"; }

std::string ContentOf(int k) {
  if (k >= kWaterLines) return (k - kWaterLines) % 2 == 0 ? "שמים וארץ" : "ארץ ושמש";
  return std::string("מים ") + LightOf(k) + " מים ארץ מים אחד שנים שלשה ארבעה חמשה ששה שבעה שמונה תשעה עשרה";
}

std::vector<std::int32_t> WaterLineIds(int from = 0) {
  std::vector<std::int32_t> ids;
  for (int k = from; k < kWaterLines; ++k) ids.push_back(LineIdOf(k));
  return ids;
}

void WriteLibrary(const fs::path& db) {
  testing::SeforimDbBuilder b(testing::SeforimDbVariant::Modern);
  b.AddCategory(1, "כללי", 1);
  for (std::int32_t id : {1, 2, 3}) b.AddBook(id, 1, "ספר " + std::to_string(id), id);
  for (int k = 0; k < kWaterLines + kSkyLines; ++k) b.AddLine(LineIdOf(k), BookOf(k), IndexOf(k), ContentOf(k));
  b.Write(db);
}

// Moves the library's files a minute into the past, so the readiness test finds them quiet.
void MakeQuiet(const fs::path& folder) {
  const time_t past = time(nullptr) - 60;
  const utimbuf times{past, past};
  for (const auto& e : fs::directory_iterator(folder)) {
    if (e.path().filename().string().rfind("seforim.db", 0) == 0) ::utime(e.path().c_str(), &times);
  }
}

void Sql(const fs::path& db, const std::string& sql) {
  sqlite3* conn = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &conn), SQLITE_OK);
  const int rc = sqlite3_exec(conn, sql.c_str(), nullptr, nullptr, nullptr);
  sqlite3_close(conn);
  ASSERT_EQ(rc, SQLITE_OK) << sql;
}

template <class Item>
std::vector<Item> Items(const std::vector<RpcEnvelope>& envelopes) {
  std::vector<Item> items;
  for (const auto& e : envelopes) items.push_back(RpcClient::ResultOf<Item>(e));
  return items;
}

// The envelopes of a stream until the service closes it.
template <class Item>
std::vector<Item> ReadToEnd(RpcStream& stream) {
  std::vector<Item> items;
  while (auto e = stream.Next()) items.push_back(RpcClient::ResultOf<Item>(*e));
  return items;
}

std::vector<FtsHit> HitsOf(const std::vector<FtsStreamChunk>& chunks) {
  std::vector<FtsHit> hits;
  for (const auto& c : chunks) hits.insert(hits.end(), c.Results.begin(), c.Results.end());
  return hits;
}

std::vector<std::int32_t> IdsOf(const std::vector<FtsHit>& hits) {
  std::vector<std::int32_t> ids;
  for (const auto& h : hits) ids.push_back(h.LineId);
  return ids;
}

bool AnyDone(const std::vector<FtsStreamChunk>& chunks) {
  for (const auto& c : chunks) {
    if (c.Done) return true;
  }
  return false;
}

// The files of an index folder with their times, leaving out the companions SQLite makes for its readers.
std::map<fs::path, fs::file_time_type> IndexFiles(const fs::path& folder) {
  std::map<fs::path, fs::file_time_type> files;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (name.ends_with("-wal") || name.ends_with("-shm")) continue;
    files[e.path()] = e.last_write_time();
  }
  return files;
}

// The template library, written once and copied into each test's folder.
const fs::path& TemplateLibrary() {
  static const testing::TempDir dir;
  static const fs::path path = [] {
    const fs::path p = dir.path() / "seforim.db";
    WriteLibrary(p);
    return p;
  }();
  return path;
}

class FtsEndToEnd : public ::testing::Test {
 protected:
  // The library in its own folder, chosen in the settings tree; written now, so not quiet unless asked.
  void AddLibrary(bool quiet) {
    fs::create_directories(LibraryFolder());
    fs::copy_file(TemplateLibrary(), Db(), fs::copy_options::overwrite_existing);
    platform::SettingsTree(dir_ / "config" / "orvanel" / "registry")
        .Write(kDbKey, "Path", platform::SettingValue::String(Db().string()));
    if (quiet) MakeQuiet(LibraryFolder());
  }

  // The data root is the test's own, so the default index folder outlives the process when a test needs it.
  void Start(std::map<std::string, std::string> env = {}, const std::string& data = "data") {
    service_.reset();
    fs::create_directories(dir_ / data);
    fs::create_directories(dir_ / "tmp");
    testing::ServiceOptions o;
    o.executable = executable_;
    o.env["XDG_CONFIG_HOME"] = (dir_ / "config").string();
    o.env["ORV_DATA_DIR"] = (dir_ / data).string();
    o.env["TMPDIR"] = (dir_ / "tmp").string();  // the engine's own log
    for (auto& [k, v] : env) o.env[k] = v;
    service_ = std::make_unique<testing::ServiceProcess>(o);
    client_ = std::make_unique<RpcClient>(service_->PipeName());
  }
  void Stop() {
    ::kill(service_->Pid(), SIGTERM);
    ASSERT_EQ(service_->WaitForExit(), 0) << service_->Output();
  }

  template <class Result, class Args>
  Result Call(const std::string& op, const Args& args) {
    return RpcClient::ResultOf<Result>(client_->Call(op, args));
  }
  template <class Result>
  Result Call(const std::string& op) {
    return RpcClient::ResultOf<Result>(client_->Call(op));
  }
  template <class Args>
  RpcStream Open(const std::string& op, const Args& args) {
    return client_->OpenStream(op, args);
  }
  RpcStream Open(const std::string& op) { return client_->OpenStream(op); }

  std::vector<FtsStreamChunk> SearchStream(const FtsSearchStreamArgs& args) {
    auto stream = Open("ftsSearchStream", args);
    return ReadToEnd<FtsStreamChunk>(stream);
  }
  // Follows the progress stream to its terminal status.
  std::vector<FtsIndexStatus> Progress() {
    auto stream = Open("ftsIndexProgressStream");
    return ReadToEnd<FtsIndexStatus>(stream);
  }
  // Waits until the index is built and idle.
  void WaitUntilBuilt() {
    const auto statuses = Progress();
    ASSERT_FALSE(statuses.empty());
    ASSERT_TRUE(statuses.back().IsReady && !statuses.back().IsIndexing) << service_->Output();
  }

  LinesSubstringSearchResult SubstringSearch() {
    // Book 1 lines 0..49, book 2 lines 2390..2399, book 3 whole.
    return Call<LinesSubstringSearchResult>(
        "linesSubstringSearch", LinesSubstringSearchArgs{kWater, {1, 0, 49, 2, 2390, 2399, 3, 0, 99}, 0});
  }

  fs::path LibraryFolder() const { return dir_ / "library"; }
  fs::path Db() const { return LibraryFolder() / "seforim.db"; }
  fs::path DefaultIndex(const std::string& data = "data") const { return dir_ / data / "FtsIndex"; }

  testing::TempDir dir_;
  fs::path executable_ = ORV_EXE_PATH;
  std::unique_ptr<testing::ServiceProcess> service_;
  std::unique_ptr<RpcClient> client_;
};

TEST_F(FtsEndToEnd, WithoutALibraryEverythingSaysTheDatabaseIsMissing) {
  Start();
  const auto status = Call<FtsIndexStatus>("ftsIndexingStatus");
  EXPECT_TRUE(status.DbMissing);
  EXPECT_FALSE(status.IsReady);
  EXPECT_FALSE(status.IsIndexing);

  const auto statuses = Progress();
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_TRUE(statuses[0].DbMissing);

  const auto result = Call<FtsSearchResult>("ftsSearch", FtsSearchArgs{kWater});
  EXPECT_FALSE(result.Ready);
  EXPECT_TRUE(result.Results.empty());
  const auto chunks = SearchStream(FtsSearchStreamArgs{kWater});
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_FALSE(chunks[0].Ready);
  EXPECT_TRUE(chunks[0].Done);
  const FtsSnippetTextsArgs one_line{std::vector<std::int32_t>{LineIdOf(0)}, {}};
  EXPECT_TRUE(Call<std::vector<FtsSnippetText>>("ftsSnippetTexts", one_line).empty());

  EXPECT_TRUE(Call<ResetResult>("ftsResetIndex").Reset);
  EXPECT_FALSE(Call<IndexBuildReasons>("indexBuildReasons").FullTextSearch);
  EXPECT_FALSE(fs::exists(DefaultIndex()));
}

// Before the library is quiet nothing is searchable and the scan answers the substring search; a reset once it is
// quiet builds the index, which then answers the same lines.
TEST_F(FtsEndToEnd, AResetBuildsTheIndexOnceTheLibraryIsQuiet) {
  AddLibrary(false);
  Start();
  auto status = Call<FtsIndexStatus>("ftsIndexingStatus");
  EXPECT_FALSE(status.IsReady);
  EXPECT_FALSE(status.IsIndexing);
  EXPECT_FALSE(status.DbMissing);
  EXPECT_FALSE(status.Failed);
  EXPECT_FALSE(status.BuildReason);
  const auto waiting = Call<FtsSearchResult>("ftsSearch", FtsSearchArgs{kWater});
  EXPECT_FALSE(waiting.Ready);
  EXPECT_TRUE(waiting.Results.empty());
  const auto chunks = SearchStream(FtsSearchStreamArgs{kWater});
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_FALSE(chunks[0].Ready);
  EXPECT_TRUE(chunks[0].Done);
  EXPECT_FALSE(Call<IndexBuildReasons>("indexBuildReasons").FullTextSearch);
  EXPECT_TRUE(service_->WaitForOutput("FTS: waiting for the seforim DB — ")) << service_->Output();

  const auto scanned = SubstringSearch();
  std::vector<std::int32_t> expected;
  for (int k = 0; k < kWaterLines + kSkyLines; ++k) {
    const bool in_range = (BookOf(k) == 1 && IndexOf(k) <= 49) || (BookOf(k) == 2 && IndexOf(k) >= 2390) ||
                          (BookOf(k) == 3 && IndexOf(k) % 2 == 0);
    if (in_range) expected.push_back(LineIdOf(k));
  }
  ASSERT_EQ(scanned.LineIds, expected);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const int k = OrdinalOf(scanned.LineIds[i]);
    EXPECT_EQ(scanned.BookIds[i], BookOf(k));
    EXPECT_EQ(scanned.LineIndexes[i], IndexOf(k));
    EXPECT_EQ(scanned.Counts[i], BookOf(k) == 3 ? 1 : 3);
  }

  MakeQuiet(LibraryFolder());
  EXPECT_TRUE(Call<ResetResult>("ftsResetIndex").Reset);
  const auto statuses = Progress();
  ASSERT_FALSE(statuses.empty());
  for (std::size_t i = 1; i < statuses.size(); ++i) EXPECT_GE(statuses[i].Percentage, statuses[i - 1].Percentage) << i;
  status = statuses.back();
  EXPECT_TRUE(status.IsReady);
  EXPECT_FALSE(status.IsIndexing);
  EXPECT_FALSE(status.Failed);
  ASSERT_TRUE(status.BuildReason);
  EXPECT_EQ(status.BuildReason->Reason, "reset requested");
  const auto reasons = Call<IndexBuildReasons>("indexBuildReasons");
  ASSERT_TRUE(reasons.FullTextSearch);
  EXPECT_EQ(reasons.FullTextSearch->Reason, "reset requested");
  EXPECT_GT(reasons.FullTextSearch->AtUtc.Seconds, 0);
  EXPECT_TRUE(service_->WaitForOutput("FTS build complete — " + DefaultIndex().string())) << service_->Output();
  EXPECT_TRUE(fs::exists(DefaultIndex() / "lines.fts5.db"));

  const auto answered = SubstringSearch();
  EXPECT_EQ(answered.LineIds, scanned.LineIds);
  EXPECT_EQ(answered.BookIds, scanned.BookIds);
  EXPECT_EQ(answered.LineIndexes, scanned.LineIndexes);
  EXPECT_EQ(answered.Counts, scanned.Counts);
}

// Without ORV_DATA_DIR the data root is the user's ($XDG_DATA_HOME/orvanel), even when the program's own folder is
// writable; the engine's own log goes there too, not to $TMPDIR.
TEST_F(FtsEndToEnd, WithoutADataDirEverythingGoesUnderTheUsersDataFolder) {
  fs::create_directories(dir_ / "app");
  executable_ = dir_ / "app" / "orvanel";
  fs::copy_file(ORV_EXE_PATH, executable_);
  AddLibrary(true);
  Start({{"ORV_DATA_DIR", ""}, {"XDG_DATA_HOME", (dir_ / "xdg").string()}});
  WaitUntilBuilt();
  Stop();
  EXPECT_TRUE(fs::is_directory(dir_ / "xdg" / "orvanel" / "FtsIndex"));
  EXPECT_TRUE(fs::is_regular_file(dir_ / "xdg" / "orvanel" / "FtsLib.log"));
  std::vector<fs::path> beside_the_program;
  for (const auto& e : fs::directory_iterator(dir_ / "app")) beside_the_program.push_back(e.path().filename());
  EXPECT_EQ(beside_the_program, std::vector<fs::path>{"orvanel"});
  EXPECT_FALSE(fs::exists(dir_ / "tmp" / "FtsLib.log"));
  EXPECT_TRUE(fs::is_empty(dir_ / "data"));
}

TEST_F(FtsEndToEnd, OneShotSearchesAndSnippetTexts) {
  AddLibrary(true);
  Start();
  WaitUntilBuilt();
  const auto reasons = Call<IndexBuildReasons>("indexBuildReasons");
  ASSERT_TRUE(reasons.FullTextSearch);
  EXPECT_EQ(reasons.FullTextSearch->Reason, "no index yet");

  const auto capped = Call<FtsSearchResult>("ftsSearch", FtsSearchArgs{kWater, 3});
  ASSERT_TRUE(capped.Ready);
  EXPECT_FALSE(capped.Error);
  EXPECT_EQ(IdsOf(capped.Results), (std::vector<std::int32_t>{LineIdOf(0), LineIdOf(1), LineIdOf(2)}));
  EXPECT_EQ(capped.Terms, std::vector<std::string>{kWater});
  // The texts of the batch that held the three hits are not cut with them.
  ASSERT_EQ(capped.SnippetTexts.size(), 100u);
  EXPECT_EQ(capped.SnippetTexts[0].LineId, LineIdOf(0));
  EXPECT_EQ(capped.SnippetTexts[0].Text, ContentOf(0));

  const auto all = Call<FtsSearchResult>("ftsSearch", FtsSearchArgs{kWater, 0});
  ASSERT_TRUE(all.Ready);
  EXPECT_EQ(IdsOf(all.Results), WaterLineIds());

  for (const std::optional<std::string>& blank : {std::optional<std::string>(), std::optional<std::string>("  ")}) {
    const auto none = Call<FtsSearchResult>("ftsSearch", FtsSearchArgs{blank, 3});
    EXPECT_TRUE(none.Ready);
    EXPECT_TRUE(none.Results.empty());
    EXPECT_FALSE(none.Error);
    const auto chunks = SearchStream(FtsSearchStreamArgs{blank});
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_TRUE(chunks[0].Ready);
    EXPECT_TRUE(chunks[0].Done);
    EXPECT_TRUE(chunks[0].Results.empty());
  }

  // The answer is an array of snippet-text maps, empty for two nil lists.
  const auto empty = client_->Call("ftsSnippetTexts", FtsSnippetTextsArgs{});
  ASSERT_TRUE(empty.Ok);
  ASSERT_TRUE(empty.Result);
  EXPECT_EQ(*empty.Result, Bytes{0x90});
  const auto texts = Call<std::vector<FtsSnippetText>>(
      "ftsSnippetTexts", FtsSnippetTextsArgs{std::vector<std::int32_t>{LineIdOf(7), LineIdOf(kWaterLines)},
                                              std::vector<std::int32_t>{LineIdOf(kWaterLines + 3)}});
  ASSERT_EQ(texts.size(), 3u);
  std::map<std::int32_t, FtsSnippetText> by_id;
  for (const auto& t : texts) by_id[t.LineId] = t;
  EXPECT_EQ(by_id[LineIdOf(7)].Text, ContentOf(7));
  EXPECT_EQ(by_id[LineIdOf(kWaterLines)].Text, ContentOf(kWaterLines));
  EXPECT_TRUE(by_id[LineIdOf(7)].Before.empty());
  const auto& short_line = by_id[LineIdOf(kWaterLines + 3)];
  EXPECT_EQ(short_line.Text, ContentOf(kWaterLines + 3));
  EXPECT_NE(short_line.Before.find(ContentOf(kWaterLines + 2)), std::string::npos) << short_line.Before;
  EXPECT_NE(short_line.After.find(ContentOf(kWaterLines + 4)), std::string::npos) << short_line.After;
}

TEST_F(FtsEndToEnd, AStreamedSearchSendsStagesBatchesAndTermsAndResumes) {
  AddLibrary(true);
  Start();
  WaitUntilBuilt();

  const auto chunks = SearchStream(FtsSearchStreamArgs{kWater});
  ASSERT_GE(chunks.size(), 3u);
  EXPECT_EQ(chunks.front().Stage, "validate");
  EXPECT_FALSE(chunks.front().Restarted);
  EXPECT_TRUE(chunks.front().Results.empty());
  EXPECT_TRUE(chunks.back().Done);
  EXPECT_FALSE(chunks.back().Error);
  EXPECT_TRUE(chunks.back().Results.empty());
  // Batches of 256 for the first sixteen, then 512.
  std::vector<std::size_t> sizes;
  for (const auto& c : chunks) {
    EXPECT_TRUE(c.Ready);
    if (!c.Results.empty()) sizes.push_back(c.Results.size());
  }
  std::vector<std::size_t> expected_sizes(16, 256);
  expected_sizes.push_back(512);
  expected_sizes.push_back(kWaterLines - 16 * 256 - 512);
  EXPECT_EQ(sizes, expected_sizes);
  const auto hits = HitsOf(chunks);
  EXPECT_EQ(IdsOf(hits), WaterLineIds());
  for (const auto& h : hits) EXPECT_EQ(h.BookId, BookOf(OrdinalOf(h.LineId))) << h.LineId;
  std::size_t texts = 0;
  for (const auto& c : chunks) texts += c.SnippetTexts.size();
  EXPECT_EQ(texts, 100u);

  // A prefix query numbers its terms as they first match; every mark names a term already sent, and the marked text
  // is that term.
  const auto light = SearchStream(FtsSearchStreamArgs{"אור*"});
  ASSERT_FALSE(light.empty());
  EXPECT_TRUE(light.back().Done);
  std::vector<std::string> terms;
  std::size_t chunks_with_new_terms = 0;
  std::size_t light_hits = 0;
  for (const auto& c : light) {
    if (!c.NewTerms.empty()) ++chunks_with_new_terms;
    terms.insert(terms.end(), c.NewTerms.begin(), c.NewTerms.end());
    for (const auto& h : c.Results) {
      ++light_hits;
      const std::u16string line = base::Utf8ToUtf16(ContentOf(OrdinalOf(h.LineId)));
      ASSERT_EQ(h.SnippetMarks.size() % 3, 0u);
      ASSERT_FALSE(h.SnippetMarks.empty()) << h.LineId;
      for (std::size_t i = 0; i < h.SnippetMarks.size(); i += 3) {
        const auto term_id = h.SnippetMarks[i + 2];
        ASSERT_GE(term_id, 0);
        ASSERT_LT(static_cast<std::size_t>(term_id), terms.size()) << h.LineId;
        const auto marked = line.substr(static_cast<std::size_t>(h.SnippetMarks[i]),
                                        static_cast<std::size_t>(h.SnippetMarks[i + 1]));
        EXPECT_EQ(base::Utf16ToUtf8(marked), terms[static_cast<std::size_t>(term_id)]) << h.LineId;
        EXPECT_EQ(base::Utf16ToUtf8(marked), LightOf(OrdinalOf(h.LineId))) << h.LineId;
      }
    }
  }
  EXPECT_EQ(light_hits, static_cast<std::size_t>(kWaterLines));
  EXPECT_EQ(std::set<std::string>(terms.begin(), terms.end()), (std::set<std::string>{"אור", "אורה", "אורות"}));
  EXPECT_EQ(terms.size(), 3u);  // each sent once
  EXPECT_EQ(chunks_with_new_terms, 3u);

  // Resumed after a line in the middle: only the later hits, without texts.
  FtsSearchStreamArgs resume{kWater};
  resume.ResumeAfterLineId = LineIdOf(2000);
  const auto resumed = SearchStream(resume);
  ASSERT_FALSE(resumed.empty());
  EXPECT_EQ(resumed.front().Stage, "validate");
  EXPECT_FALSE(resumed.front().Restarted);
  EXPECT_TRUE(resumed.back().Done);
  EXPECT_EQ(IdsOf(HitsOf(resumed)), WaterLineIds(2001));

  // After a line the index does not hold: from the beginning, and saying so.
  resume.ResumeAfterLineId = 999'999;
  const auto restarted = SearchStream(resume);
  ASSERT_FALSE(restarted.empty());
  EXPECT_EQ(restarted.front().Stage, "validate");
  EXPECT_TRUE(restarted.front().Restarted);
  EXPECT_TRUE(restarted.back().Done);
  EXPECT_EQ(IdsOf(HitsOf(restarted)), WaterLineIds());

  // A related-form marker without the expansion database: the rewrite stage is reported and the word is searched as
  // typed.
  EXPECT_TRUE(
      service_->WaitForOutput("Search-expansion artifact not installed — queries are searched unexpanded."));
  const auto related = SearchStream(FtsSearchStreamArgs{"מים+"});
  ASSERT_GE(related.size(), 2u);
  EXPECT_EQ(related.front().Stage, "rewrite");
  EXPECT_TRUE(related.front().Results.empty());
  EXPECT_EQ(related[1].Stage, "validate");
  EXPECT_TRUE(related.back().Done);
  EXPECT_EQ(IdsOf(HitsOf(related)), WaterLineIds());
  const auto related_once = Call<FtsSearchResult>("ftsSearch", FtsSearchArgs{"מים+", 5});
  EXPECT_EQ(related_once.Results.size(), 5u);
}

// A stream of every hit is over twice the socket's default send buffer (208 KiB), so a stream the test stops reading
// after its first batch is still running, or stuck on its socket, when the next stream or the reset arrives.
TEST_F(FtsEndToEnd, ANewerStreamOrAResetEndsARunningStreamWithoutItsLastChunk) {
  AddLibrary(true);
  Start();
  WaitUntilBuilt();
  // Reads up to the stream's first batch.
  auto first_batch = [&](RpcStream& stream) {
    std::vector<FtsStreamChunk> chunks;
    while (chunks.empty() || chunks.back().Results.empty()) {
      auto e = stream.Next();
      if (!e) break;
      chunks.push_back(RpcClient::ResultOf<FtsStreamChunk>(*e));
    }
    return chunks;
  };
  auto prefix_of_all = [](std::vector<std::int32_t> ids) {
    const auto all = WaterLineIds();
    return ids.size() < all.size() && std::equal(ids.begin(), ids.end(), all.begin());
  };

  auto first = Open("ftsSearchStream", FtsSearchStreamArgs{kWater});
  auto superseded = first_batch(first);
  ASSERT_FALSE(superseded.empty());
  EXPECT_EQ(superseded.front().Stage, "validate");
  ASSERT_FALSE(superseded.back().Results.empty());
  const auto second = SearchStream(FtsSearchStreamArgs{kWater});
  ASSERT_FALSE(second.empty());
  EXPECT_TRUE(second.back().Done);
  EXPECT_EQ(IdsOf(HitsOf(second)), WaterLineIds());
  for (auto& c : ReadToEnd<FtsStreamChunk>(first)) superseded.push_back(std::move(c));
  EXPECT_FALSE(AnyDone(superseded));
  EXPECT_TRUE(prefix_of_all(IdsOf(HitsOf(superseded))));

  auto third = Open("ftsSearchStream", FtsSearchStreamArgs{kWater});
  auto reset = first_batch(third);
  ASSERT_FALSE(reset.empty());
  ASSERT_FALSE(reset.back().Results.empty());
  EXPECT_TRUE(Call<ResetResult>("ftsResetIndex").Reset);
  // The reset cancels the stream's session before it deletes the folder, and waits a while for a stream stuck on
  // its socket.
  ASSERT_TRUE(service_->WaitForOutput("FTS index reset — rebuilding from scratch")) << service_->Output();
  for (auto& c : ReadToEnd<FtsStreamChunk>(third)) reset.push_back(std::move(c));
  EXPECT_FALSE(AnyDone(reset));
  EXPECT_TRUE(prefix_of_all(IdsOf(HitsOf(reset))));
  EXPECT_EQ(service_->Output().find("FTS streaming search failed"), std::string::npos) << service_->Output();

  WaitUntilBuilt();
  EXPECT_EQ(IdsOf(HitsOf(SearchStream(FtsSearchStreamArgs{kWater}))), WaterLineIds());
}

TEST_F(FtsEndToEnd, AChangedLibraryIsRebuiltByTheWatcher) {
  AddLibrary(true);
  Start({{"ORV_DB_WATCH_SETTLE_MS", "1000"}});
  WaitUntilBuilt();
  ASSERT_TRUE(service_->WaitForOutput("DB change watcher started on " + Db().string())) << service_->Output();

  const std::int32_t added = LineIdOf(kWaterLines + kSkyLines);
  Sql(Db(), "INSERT INTO line (id, bookId, lineIndex, heRef, charCount) VALUES (" + std::to_string(added) +
                ", 3, " + std::to_string(kSkyLines) + ", NULL, 9);"
                "INSERT INTO line_content (id, content) VALUES (" + std::to_string(added) + ", 'מים חדשים');"
                "UPDATE book SET totalLines = totalLines + 1 WHERE id = 3;");
  // Backdated at once, so the settled change is ready to index.
  MakeQuiet(LibraryFolder());
  ASSERT_TRUE(service_->WaitForOutput("FTS index building: changed while running: ")) << service_->Output();
  WaitUntilBuilt();
  const auto reasons = Call<IndexBuildReasons>("indexBuildReasons");
  ASSERT_TRUE(reasons.FullTextSearch);
  EXPECT_EQ(reasons.FullTextSearch->Reason.rfind("changed while running: ", 0), 0u) << reasons.FullTextSearch->Reason;
  auto expected = WaterLineIds();
  expected.push_back(added);
  EXPECT_EQ(IdsOf(Call<FtsSearchResult>("ftsSearch", FtsSearchArgs{kWater}).Results), expected);
}

// A folder named by FTS_INDEX_PATH is searched as it is: the service neither builds nor resets it.
TEST_F(FtsEndToEnd, AnExternalFolderIsServedAndNeverReset) {
  AddLibrary(true);
  Start({}, "builder");
  WaitUntilBuilt();
  Stop();
  const fs::path external = DefaultIndex("builder");
  const auto files = IndexFiles(external);
  ASSERT_TRUE(files.count(external / "lines.fts5.db"));

  Start({{"FTS_INDEX_PATH", external.string()}});
  auto status = Call<FtsIndexStatus>("ftsIndexingStatus");
  EXPECT_TRUE(status.IsReady);
  EXPECT_FALSE(status.IsIndexing);
  EXPECT_FALSE(status.BuildReason);
  EXPECT_EQ(IdsOf(Call<FtsSearchResult>("ftsSearch", FtsSearchArgs{kWater}).Results), WaterLineIds());

  EXPECT_TRUE(Call<ResetResult>("ftsResetIndex").Reset);
  status = Call<FtsIndexStatus>("ftsIndexingStatus");
  EXPECT_TRUE(status.IsReady);
  EXPECT_FALSE(status.IsIndexing);
  EXPECT_EQ(IdsOf(HitsOf(SearchStream(FtsSearchStreamArgs{kWater}))), WaterLineIds());
  EXPECT_FALSE(Call<IndexBuildReasons>("indexBuildReasons").FullTextSearch);
  Stop();
  EXPECT_EQ(IndexFiles(external), files);
  EXPECT_EQ(service_->Output().find("FTS index reset"), std::string::npos) << service_->Output();
  EXPECT_FALSE(fs::exists(DefaultIndex()));

  // A named folder without an index is never built.
  const fs::path empty = dir_ / "empty-index";
  fs::create_directories(empty);
  Start({{"FTS_INDEX_PATH", empty.string()}});
  EXPECT_TRUE(Call<ResetResult>("ftsResetIndex").Reset);
  status = Call<FtsIndexStatus>("ftsIndexingStatus");
  EXPECT_FALSE(status.IsReady);
  EXPECT_FALSE(status.IsIndexing);
  EXPECT_FALSE(Call<FtsSearchResult>("ftsSearch", FtsSearchArgs{kWater}).Ready);
  EXPECT_TRUE(fs::is_empty(empty));
  EXPECT_EQ(service_->Output().find("FTS index building"), std::string::npos) << service_->Output();
}

}  // namespace
}  // namespace orv::service

// End-to-end: HebrewBooks scans through the real executable over the real socket, against a site of the test's own
// over TLS (its download handler, mirror and object store), with the folder set by "setHbLocalFolder": download,
// grant and serve; answers from disk without the network; progress and cancel; one download for two requests;
// the local copies; and the object store's settings file.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "platform/settings_tree.h"
#include "schema/hebrew_books_records.h"
#include "schema/http_records.h"
#include "schema/user_data_records.h"
#include "service/http_test_client.h"
#include "testing/aws_sigv4.h"
#include "testing/eventually.h"
#include "testing/hebrew_books_catalog_fixture.h"
#include "testing/library_release_fixture.h"
#include "testing/rpc_client.h"
#include "testing/seforim_db_builder.h"
#include "testing/service_process.h"
#include "testing/temp_dir.h"
#include "testing/tls_feed_server.h"

namespace orv::service {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using schema::HbDeleteLocalResult;
using schema::HbDownloadArgs;
using schema::HbDownloadResult;
using schema::HbProgressResult;
using testing::RpcClient;

std::string Read(const fs::path& p) { return testing::ReadFileBytes(p); }

void Write(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  testing::WriteFileBytes(p, bytes);
}

// `size` counts the 9 bytes of the header as well, and the same size gives the same bytes, so a
// test can build the expected body anew.
std::string Pdf(std::size_t size) {
  std::string body = "%PDF-1.7\n";
  body.resize(size, 'q');
  return body;
}

testing::FeedResponse PdfAnswer(std::string body) {
  testing::FeedResponse r;
  r.body = std::move(body);
  r.content_type = "application/pdf";
  return r;
}

// LocalFolder is left unset, so the service falls back on the folder saved by "setHbLocalFolder".
HbDownloadArgs Book(const std::string& id, bool online = true) {
  HbDownloadArgs a;
  a.BookId = id;
  a.IsOnline = online;
  return a;
}

template <class F>
::testing::AssertionResult Eventually(F condition) {
  return testing::Eventually(condition, "the download's state");
}

class HebrewBooksEndToEnd : public ::testing::Test {
 protected:
  // Written before any service starts, in the folder that Start() hands over as XDG_CONFIG_HOME:
  // this is how the executable learns the test site's address and which certificate to accept.
  HebrewBooksEndToEnd() {
    const platform::SettingsTree tree(dir_ / "config" / "orvanel" / "registry");
    const char* key = "Software\\VB and VBA Program Settings\\Tamrisk\\UpdateChecker";
    tree.Write(key, "ReleaseFeedUrlHebrewBooksDownloads", platform::SettingValue::String(feed_.BaseUrl()));
    tree.Write(key, "TrustedCertificatesHebrewBooksDownloads", platform::SettingValue::String(feed_.CaFile().string()));
    fs::create_directories(folder_);
  }
  // Left to each test, since some must put files in place first and one starts the service twice.
  // All three folders lie in the temporary one, so the user's own settings, data and trash stay
  // untouched.
  std::unique_ptr<testing::ServiceProcess> Start() const {
    testing::ServiceOptions o;
    o.executable = ORV_EXE_PATH;
    o.env["XDG_CONFIG_HOME"] = (dir_ / "config").string();
    o.env["XDG_DATA_HOME"] = (dir_ / "data").string();
    o.env["ORV_DATA_DIR"] = root_.string();
    return std::make_unique<testing::ServiceProcess>(o);
  }
  static void SetFolder(const RpcClient& client, const fs::path& folder) {
    RpcClient::ResultOf<schema::StringResult>(client.Call("setHbLocalFolder", schema::StringArg{folder.string()}));
  }
  // "restoreHbPdf" takes the same arguments and gives the same result, so only the operation's
  // name differs.
  static HbDownloadResult Trigger(const RpcClient& client, const HbDownloadArgs& args, const char* op = "triggerHbDownload") {
    return RpcClient::ResultOf<HbDownloadResult>(client.Call(op, args));
  }
  static HbProgressResult Progress(const RpcClient& client, const std::string& id) {
    return RpcClient::ResultOf<HbProgressResult>(client.Call("hbDownloadProgress", schema::HbProgressArgs{id}));
  }
  static std::string Handler(const std::string& id) { return "/downloadhandler.ashx?req=" + id; }

  testing::TempDir dir_;
  testing::TlsFeedServer feed_{dir_.path()};
  fs::path root_ = dir_ / "root";
  // Links in the temporary path are resolved here, because the tests compare paths as text.
  fs::path folder_ = fs::canonical(dir_.path()) / "HebrewBooks PDFs";
};

TEST_F(HebrewBooksEndToEnd, ABookIsDownloadedGrantedAndServedAndThenAnsweredFromDisk) {
  const std::string body = Pdf(300000);
  feed_.Route(Handler("55"), PdfAnswer(body));
  testing::FeedResponse missing;
  missing.status = 404;
  feed_.Route(Handler("58"), missing);
  auto service = Start();
  RpcClient client(service->PipeName());
  SetFolder(client, folder_);

  const auto got = Trigger(client, Book("55"));
  ASSERT_FALSE(got.Handle.empty()) << got.Error.value_or("") << " " << got.Detail.value_or("");
  EXPECT_EQ(got.Path, (folder_ / "55.pdf").string());
  EXPECT_EQ(Read(folder_ / "55.pdf"), body);
  const auto port = RpcClient::ResultOf<schema::HttpPortResult>(client.Call("getHttpPort"));
  // The handle alone names the file to the HTTP host; the path is not part of the request.
  const auto served = http_test::Request(port.Port, "GET /file/" + got.Handle + " HTTP/1.1\r\n\r\n");
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(served.body, body);

  // From the folder or the cache, online or not, no request reaches the site.
  Write(root_ / "hb-cache" / "56.pdf", Pdf(1000));
  // Counted after the one download of 55; the same count at the end of these checks proves that
  // none of them went to the site.
  const std::size_t requests = feed_.RequestHeads().size();
  for (const bool online : {true, false}) {
    EXPECT_EQ(Trigger(client, Book("55", online)).Path, (folder_ / "55.pdf").string());
    const auto cached = Trigger(client, Book("56", online));
    EXPECT_EQ(cached.Path, (root_ / "hb-cache" / "56.pdf").string());
    EXPECT_FALSE(cached.Handle.empty());
  }
  // A restore of a book that is on disk answers with its path, just as a trigger does.
  EXPECT_EQ(Trigger(client, Book("55"), "restoreHbPdf").Path, (folder_ / "55.pdf").string());
  // Offline a missing book is not there; a restore asks for a new download.
  const auto offline = Trigger(client, Book("57", false));
  // Neither the folder nor the cache holds 57, and with IsOnline false the download is not tried,
  // so the answer is NoInternet and no path.
  EXPECT_TRUE(offline.NoInternet);
  EXPECT_TRUE(offline.Path.empty());
  const auto restore = Trigger(client, Book("57"), "restoreHbPdf");
  // IsOnline is true here, yet a restore does not download: it tells the client to ask for that
  // itself.
  EXPECT_TRUE(restore.Redownload);
  EXPECT_FALSE(restore.NoInternet);
  EXPECT_EQ(feed_.RequestHeads().size(), requests);

  const auto unknown = Trigger(client, Book("58"));
  EXPECT_TRUE(unknown.NotFound);
  // The detail begins with the kind of failure and the status; only this start is compared, as the
  // address that follows changes with the server's port.
  EXPECT_EQ(unknown.Detail.value_or("").rfind("NotFoundUpstream: HTTP 404 from '", 0), 0u) << unknown.Detail.value_or("");
  const auto invalid = Trigger(client, Book("5x"));
  // A bad id is an error with a text, unlike the 404 above, which sets the NotFound flag.
  EXPECT_EQ(invalid.Error, "invalid book id");
  EXPECT_EQ(invalid.Detail, "InvalidBookId");
}

TEST_F(HebrewBooksEndToEnd, ProgressGrowsDuringASlowBodyAndCancelLeavesNothing) {
  auto slow = PdfAnswer(Pdf(4 << 20));
  // 4 MiB in pieces of 64 KiB are 64 pieces, so the pauses of 60 ms alone would add up to nearly 4
  // seconds. The body is also set to stall after 1 MiB, or 16 pieces, which leaves the download
  // unfinished when the cancel arrives.
  slow.piece = 64 * 1024;
  slow.pause = 60ms;
  slow.stall_after = 1 << 20;
  feed_.Route(Handler("60"), slow);
  auto service = Start();
  RpcClient client(service->PipeName());
  SetFolder(client, folder_);
  // With no download under way, progress is the default result and not an error.
  EXPECT_EQ(Progress(client, "60"), HbProgressResult{});

  // The call returns only when the download has ended, so it needs a thread of its own while this
  // one polls and cancels.
  auto download = std::async(std::launch::async, [&] { return Trigger(client, Book("60")); });
  HbProgressResult first;
  ASSERT_TRUE(Eventually([&] {
    first = Progress(client, "60");
    // Waits for bytes and not just for Active, because the total checked below can be known only
    // once the site has begun to answer.
    return first.Active && first.Received > 0;
  }));
  EXPECT_EQ(first.Total, 4 << 20);
  HbProgressResult later;
  ASSERT_TRUE(Eventually([&] {
    later = Progress(client, "60");
    // Strictly more than the first reading: a counter that is set once and then stands still would
    // fail here.
    return later.Received > first.Received;
  }));
  EXPECT_TRUE(later.Active);
  EXPECT_EQ(later.Total, 4 << 20);

  // Ok means that there was a download to cancel; the same call after it has ended gives false.
  EXPECT_TRUE(RpcClient::ResultOf<HbDeleteLocalResult>(client.Call("cancelHbDownload", schema::HbProgressArgs{"60"})).Ok);
  // Waits for the first call to return, so the checks below see the state after the clean-up. A
  // cancel has its own flag and is not reported as an error.
  const auto cancelled = download.get();
  EXPECT_TRUE(cancelled.Cancelled);
  EXPECT_FALSE(cancelled.Error.has_value());
  EXPECT_EQ(Progress(client, "60"), HbProgressResult{});
  EXPECT_FALSE(RpcClient::ResultOf<HbDeleteLocalResult>(client.Call("cancelHbDownload", schema::HbProgressArgs{"60"})).Ok);
  EXPECT_FALSE(fs::exists(folder_ / "60.pdf"));
  // The unfinished file must go as well, not only the one with the final name.
  EXPECT_FALSE(fs::exists(folder_ / "60.pdf.part"));
  EXPECT_TRUE(service->WaitForOutput("HebrewBooks 60: user cancel — aborting in-flight download"));
}

TEST_F(HebrewBooksEndToEnd, TwoRequestsForOneBookMakeOneDownload) {
  auto serving = PdfAnswer(Pdf(1 << 20));
  // 1 MiB makes 16 pieces, and at 40 ms each the body takes over half a second, long enough for
  // the second request to arrive while the first is being served.
  serving.piece = 64 * 1024;
  serving.pause = 40ms;
  feed_.Route(Handler("61"), serving);
  auto service = Start();
  RpcClient client(service->PipeName());
  SetFolder(client, folder_);
  auto a = std::async(std::launch::async, [&] { return Trigger(client, Book("61")); });
  auto b = std::async(std::launch::async, [&] { return Trigger(client, Book("61")); });
  const auto first = a.get();
  const auto second = b.get();
  EXPECT_EQ(first.Path, (folder_ / "61.pdf").string());
  EXPECT_EQ(second.Path, first.Path);
  // Both callers got the same path, yet the site was asked once: the second shared the first one's
  // download.
  EXPECT_EQ(feed_.Hits(Handler("61")), 1);
  EXPECT_EQ(Read(folder_ / "61.pdf"), Pdf(1 << 20));
}

TEST_F(HebrewBooksEndToEnd, LocalCopiesAreCheckedAndDeleted) {
  auto service = Start();
  RpcClient client(service->PipeName());
  // An empty or blank folder stands for the saved one. Before SetFolder there is none, and the
  // call then answers with a message for the user instead of deleting anything.
  const auto remove = [&](const std::string& id, const std::string& folder, bool to_bin) {
    return RpcClient::ResultOf<HbDeleteLocalResult>(
        client.Call("deleteHbLocalFile", schema::HbDeleteLocalArgs{id, folder, to_bin}));
  };
  // No folder given and none saved.
  EXPECT_EQ(remove("1", "  ", false).Error, "לא הוגדרה תיקיית שמירה");

  Write(folder_ / "1.pdf", "one");
  Write(folder_ / "3.pdf", "three");
  SetFolder(client, folder_);
  const auto check = RpcClient::ResultOf<schema::HbCheckLocalResult>(
      client.Call("checkHbLocalFiles", schema::HbCheckLocalArgs{std::vector<std::string>{"3", "x", "2", "1"}, ""}));
  // The answer keeps the order of the request: "3" before "1". The invalid "x" and the absent "2"
  // are left out without an error.
  EXPECT_EQ(check.ExistingIds, (std::vector<std::string>{"3", "1"}));
  // A request without a list of ids counts as an empty list.
  EXPECT_TRUE(RpcClient::ResultOf<schema::HbCheckLocalResult>(
                  client.Call("checkHbLocalFiles", schema::HbCheckLocalArgs{std::nullopt, std::nullopt}))
                  .ExistingIds.empty());

  EXPECT_EQ(remove("1a", "", false), (HbDeleteLocalResult{false, false, false, "invalid book id"}));
  // A valid id without a file has a flag of its own and no error text, unlike the invalid id
  // above.
  EXPECT_EQ(remove("2", "", false), (HbDeleteLocalResult{false, true, false, std::nullopt}));
  EXPECT_EQ(remove("1", "", false), (HbDeleteLocalResult{true, false, false, std::nullopt}));
  EXPECT_FALSE(fs::exists(folder_ / "1.pdf"));
  // Here the folder is named in the request, and the file goes to the trash instead of being
  // removed for good.
  EXPECT_EQ(remove("3", folder_.string(), true), (HbDeleteLocalResult{true, false, false, std::nullopt}));
  EXPECT_FALSE(fs::exists(folder_ / "3.pdf"));
  // The service's XDG_DATA_HOME is this "data" folder, so its trash lies here: the file under
  // "files", and a record of where it came from under "info".
  const fs::path trash = dir_ / "data" / "Trash";
  EXPECT_EQ(Read(trash / "files" / "3.pdf"), "three");
  const std::string info = Read(trash / "info" / "3.pdf.trashinfo");
  EXPECT_EQ(info.rfind("[Trash Info]\nPath=", 0), 0u) << info;
  // The path must end in the file's old name; the date after it varies and is not compared.
  EXPECT_NE(info.find("/3.pdf\nDeletionDate="), std::string::npos) << info;
}

TEST_F(HebrewBooksEndToEnd, TheObjectStoreIsUsedOnlyFromAPrivateSettingsFile) {
  testing::FeedResponse broken;
  // The download handler fails throughout this test, so the book can come only from the object
  // store.
  broken.status = 500;
  broken.body = "broken";
  feed_.Route(Handler("42"), broken);
  auto stored = PdfAnswer(Pdf(5000));
  // The route serves the scan only to a request signed with the keys that the settings file below
  // holds, so a hit with a wrong signature would not yield the book.
  stored.accept = [](const std::string& head) {
    return testing::SigV4Accepts({"ACCESS-KEY-ID", "SECRET-KEY-VALUE", "auto"}, head);
  };
  feed_.Route("/scans/books/42.pdf", stored);
  const fs::path settings = root_ / "HebrewBooks" / "hb-mirror.json";
  // The book id takes the place of {0}: book 42 becomes "books/42.pdf" in the bucket "scans",
  // which is the route set above.
  Write(settings, R"({"r2Host":"127.0.0.1:)" + std::to_string(feed_.Port()) +
                      R"(","r2Bucket":"scans","r2ObjectKeyFormat":"books/{0}.pdf",
                         "r2AccessKey":"ACCESS-KEY-ID","r2SecretKey":"SECRET-KEY-VALUE"})");

  // Readable by others: not used, a warning that names the file and none of its values.
  fs::permissions(settings, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  {
    // The block ends this process before the second one starts on the same data root, and the
    // second then meets the file with its new permissions.
    auto service = Start();
    RpcClient client(service->PipeName());
    SetFolder(client, folder_);
    const auto refused = Trigger(client, Book("42"));
    // With the store left out, the error is that of the download handler.
    EXPECT_EQ(refused.Error, "HTTP 500");
    EXPECT_EQ(refused.Detail.value_or("").rfind("HttpStatus: HTTP 500 Internal Server Error\n", 0), 0u);
    EXPECT_EQ(feed_.Hits("/scans/books/42.pdf"), 0);
    const std::string output = service->Output();
    EXPECT_NE(output.find(settings.string()), std::string::npos) << output;
    // The bucket's name counts as a value too, not only the keys.
    for (const char* value : {"ACCESS-KEY-ID", "SECRET-KEY-VALUE", "scans"}) {
      EXPECT_EQ(output.find(value), std::string::npos) << value;
    }
  }
  // Readable by its owner alone: the signed request fetches the book.
  fs::permissions(settings, fs::perms::owner_read | fs::perms::owner_write);
  auto service = Start();
  RpcClient client(service->PipeName());
  SetFolder(client, folder_);
  const auto got = Trigger(client, Book("42"));
  EXPECT_EQ(got.Path, (folder_ / "42.pdf").string()) << got.Detail.value_or("");
  EXPECT_EQ(feed_.Hits("/scans/books/42.pdf"), 1);
  // Even when the key is in use, it does not appear in the output.
  EXPECT_EQ(service->Output().find("SECRET-KEY-VALUE"), std::string::npos);
}

// Without a folder no local files are looked for, and a limit of 0 leaves the number of results to
// the service.
schema::HbSearchResult Search(const RpcClient& client, const std::optional<std::string>& query,
                              const std::optional<std::string>& folder = std::nullopt, std::int32_t limit = 0) {
  return RpcClient::ResultOf<schema::HbSearchResult>(client.Call("hbSearch", schema::HbSearchArgs{query, folder, limit}));
}

std::vector<std::int32_t> Ids(const std::vector<schema::HebrewBook>& books) {
  std::vector<std::int32_t> ids;
  for (const auto& b : books) ids.push_back(b.Id);
  return ids;
}

TEST_F(HebrewBooksEndToEnd, TheCatalogueIsSearchedByEveryWord) {
  using namespace testing::hb_catalog_fixture;
  testing::HebrewBooksCatalogFixture::Standard().Write(root_ / "HebrewBooks" / "HebrewBooksCatalog.db");
  Write(folder_ / (std::to_string(kBerachotPlain) + ".pdf"), Pdf(100));
  auto service = Start();
  RpcClient client(service->PipeName());
  const auto pointed = Search(client, "מַסֶּכֶת בְּרָכוֹת");
  // The query carries vowel points and the next one does not; both must find the same book, so the
  // points play no part in the match.
  EXPECT_EQ(Ids(pointed.Books), std::vector<std::int32_t>{kBerachotPlain});
  EXPECT_EQ(Ids(Search(client, "מסכת ברכות").Books), std::vector<std::int32_t>{kBerachotPlain});
  EXPECT_EQ(Ids(Search(client, "משה תלמוד").Books), std::vector<std::int32_t>{kBerachotPlain});
  // The scan lies in folder_, but this search named no folder and none was saved. The search below
  // names it and gets true.
  EXPECT_FALSE(pointed.Books[0].HasLocalFile);
  const auto local = Search(client, "ברכות", folder_.string());
  ASSERT_EQ(local.Books.size(), 1u);
  EXPECT_TRUE(local.Books[0].HasLocalFile);
  const auto all = Search(client, "ספר");
  // No limit was asked for, and the answer stops at 200 books.
  ASSERT_EQ(all.Books.size(), 200u);
  EXPECT_EQ(all.Books.front().Title, std::optional<std::string>("ספר 000"));
  // A missing query finds nothing, rather than the whole catalogue.
  EXPECT_TRUE(Search(client, std::nullopt).Books.empty());
  EXPECT_EQ(service->Output().find("HebrewBooks catalog not found"), std::string::npos);
}

TEST_F(HebrewBooksEndToEnd, WithoutACatalogueSearchesAreEmpty) {
  auto service = Start();
  RpcClient client(service->PipeName());
  // The client sees a normal, empty result; that the catalogue is missing is told only in the
  // service's output.
  EXPECT_TRUE(Search(client, "ספר").Books.empty());
  // The line says where it looked and where a copy is picked up (it said neither).
  EXPECT_TRUE(service->WaitForOutput("HebrewBooks catalog not found — catalog search will return empty. Looked for "
                                     "HebrewBooks/HebrewBooksCatalog.db in " + root_.string()))
      << service->Output();
  EXPECT_TRUE(service->WaitForOutput("; a copy at " + (root_ / "HebrewBooks" / "HebrewBooksCatalog.db").string() +
                                         " is used from the next start."))
      << service->Output();
}

TEST_F(HebrewBooksEndToEnd, EditionsFollowTheChosenLibrary) {
  const fs::path modern = dir_ / "modern" / "seforim.db";
  const fs::path legacy = dir_ / "legacy" / "seforim.db";
  fs::create_directories(modern.parent_path());
  fs::create_directories(legacy.parent_path());
  testing::SeforimDbBuilder::Standard(testing::SeforimDbVariant::Modern).Write(modern);
  testing::SeforimDbBuilder::Standard(testing::SeforimDbVariant::Legacy).Write(legacy);
  // Both libraries get the same catalogue beside them, so a difference in the editions can come
  // only from the seforim.db itself.
  testing::ZodizarCatalogFixture::Standard().Write(modern.parent_path() / "otzar-HB_catalog.db");
  testing::ZodizarCatalogFixture::Standard().Write(legacy.parent_path() / "otzar-HB_catalog.db");
  const platform::SettingsTree tree(dir_ / "config" / "orvanel" / "registry");
  // Changes the setting while the service runs; the next request must follow it without a restart.
  const auto choose = [&](const fs::path& library) {
    tree.Write("Software\\VB and VBA Program Settings\\Orvanel\\Database", "Path",
               platform::SettingValue::String(library.string()));
  };
  choose(modern);
  auto service = Start();
  RpcClient client(service->PipeName());
  const auto editions = [&](std::int32_t book) {
    return RpcClient::ResultOf<schema::HebrewBooksEditionsResult>(
               client.Call("getHebrewBooksEditions", schema::HebrewBooksEditionsArgs{book}))
        .Editions;
  };
  const auto first = editions(1);
  // Checked first and fatally, because first[0] is read below.
  ASSERT_EQ(first.size(), 4u);
  std::vector<std::int32_t> ids;
  for (const auto& e : first) ids.push_back(e.Id);
  EXPECT_EQ(ids, (std::vector<std::int32_t>{11, 12, 13, 14}));  // best and certain, best, certain, by title
  EXPECT_EQ(first[0].PrintingYear, std::optional<std::string>("1850"));
  EXPECT_TRUE(editions(99).empty());
  choose(legacy);  // no "version_line": no editions
  EXPECT_TRUE(editions(1).empty());
  choose(modern);
  // The editions return with the modern library, so the empty answer for the legacy one was not
  // kept.
  EXPECT_EQ(editions(1).size(), 4u);
}

}  // namespace
}  // namespace orv::service

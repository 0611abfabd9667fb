/*
 * Checks which requests the sources yield, in what order and with which exact URLs, headers and
 * signature; no request is sent. The first tests build the sources from settings in memory and
 * drain a sequence through All. The signature is compared with a separate implementation and with
 * a fixed value, under a manual clock. The later tests use a fixture that redirects the data
 * directory and user profile to a temporary place, so that Load can be run on files with chosen
 * contents and permissions.
 */
#include "core/downloads/hebrewbooks/hebrew_books_download_sources.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "base/errors.h"
#include "core/library/app_settings_registry.h"
#include "core/library/user_profile.h"
#include "testing/aws_sigv4.h"
#include "testing/manual_clock.h"
#include "testing/temp_dir.h"

namespace orv::downloads {
namespace {

namespace fs = std::filesystem;
using Sources = HebrewBooksDownloadSources;

constexpr const char* kBase = "https://downloads.example.test";

// Without a clock the sources fall back to the system's, which suits tests that do not look at the
// time stamp.
Sources::Peer TestPeer(std::shared_ptr<base::Clock> clock = nullptr) { return {kBase, "/tmp/ca.pem", std::move(clock)}; }

// Starts a fresh sequence and asks until it is exhausted. An exception from a bad format passes
// through to the test.
std::vector<platform::HttpRequest> All(const Sources& sources, const std::string& id) {
  std::vector<platform::HttpRequest> requests;
  auto sequence = sources.RequestsFor(id);
  while (auto r = sequence.Next()) requests.push_back(*r);
  return requests;
}

// Compares names by exact case and gives "" for a missing header, so a missing one fails a
// comparison with any expected text.
std::string HeaderOf(const platform::HttpRequest& r, const std::string& name) {
  for (const auto& [n, v] : r.headers) {
    if (n == name) return v;
  }
  return "";
}

// Complete for signing but without a mirror, so a sequence over it has two requests: the handler's
// and the store's. The region is left at its default.
Sources::Settings FullR2() {
  Sources::Settings s;
  s.R2Host = "store.example.test";
  s.R2Bucket = "scans";
  s.R2ObjectKeyFormat = "books/{0}.pdf";
  s.R2AccessKey = "AKIDEXAMPLE";
  s.R2SecretKey = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";
  return s;
}

TEST(HebrewBooksDownloadSources, WithoutSettingsOnlyTheDownloadHandlerIsAsked) {
  const Sources sources(Sources::Settings{}, TestPeer());
  const auto requests = All(sources, "123");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].url, std::string(kBase) + "/downloadhandler.ashx?req=123");
  EXPECT_EQ(requests[0].schemes, platform::HttpSchemes::HttpsOnly);
  EXPECT_EQ(requests[0].ca_file, "/tmp/ca.pem");
  // The handler's request carries no signature or other header of its own.
  EXPECT_TRUE(requests[0].headers.empty());
  // A second sequence starts again.
  EXPECT_EQ(All(sources, "7").size(), 1u);
}

TEST(HebrewBooksDownloadSources, MirrorThenSignedStoreInOrder) {
  auto settings = FullR2();
  settings.PublicMirrorUrlFormat = "http://mirror.example.test/pdf/{0}.pdf";
  const Sources sources(settings, TestPeer());
  const auto requests = All(sources, "42");
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].url, "http://mirror.example.test/pdf/42.pdf");
  // Plain http is accepted for the mirror, while the signed request after it stays https only.
  EXPECT_EQ(requests[1].schemes, platform::HttpSchemes::HttpAndHttps);
  EXPECT_EQ(requests[2].url, "https://store.example.test/scans/books/42.pdf");
  EXPECT_EQ(requests[2].schemes, platform::HttpSchemes::HttpsOnly);
  EXPECT_EQ(requests[2].ca_file, "/tmp/ca.pem");

  // Each missing or blank object-store value leaves the signed request out; the region is not needed.
  for (auto drop : {&Sources::Settings::R2Host, &Sources::Settings::R2Bucket, &Sources::Settings::R2ObjectKeyFormat,
                    &Sources::Settings::R2AccessKey, &Sources::Settings::R2SecretKey}) {
    // Starts from the full set each time, so exactly one value is missing. The single request left
    // is the download handler's.
    auto partial = FullR2();
    (partial.*drop).reset();
    // The temporary sources object lives until the end of the full expression, long enough for the
    // sequence inside All that refers to it.
    EXPECT_EQ(All(Sources(partial, TestPeer()), "42").size(), 1u);
  }
  // The same rule reached through the parser: a secret of two blanks counts as absent, so the
  // other four values are not enough.
  EXPECT_EQ(All(Sources(Sources::ParseSettings(R"({"r2Host":"h","r2Bucket":"b","r2ObjectKeyFormat":"{0}",
                                                   "r2AccessKey":"a","r2SecretKey":"  "})"),
                        TestPeer()),
                "42")
                .size(),
            1u);
}

TEST(HebrewBooksDownloadSources, SignedRequestMatchesTheAlgorithmWorkedOutIndependently) {
  auto clock = std::make_shared<testing::ManualClock>();  // 2026-03-01 09:00:00 UTC
  const Sources sources(FullR2(), TestPeer(clock));
  const auto request = sources.SignedR2Request("42");
  EXPECT_EQ(HeaderOf(request, "x-amz-date"), "20260301T090000Z");
  // The SHA-256 of empty input, since the GET has no body.
  EXPECT_EQ(HeaderOf(request, "x-amz-content-sha256"),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // The expected header comes from the test helper and is then pinned to a literal, so an error
  // shared by the helper and the code would still show.
  const testing::SigV4Key key{"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "auto"};
  const std::string expected =
      testing::SigV4Authorization(key, "/scans/books/42.pdf", "store.example.test", "20260301T090000Z");
  EXPECT_EQ(HeaderOf(request, "Authorization"), expected);
  // The same request signed once by hand, step by step after the published algorithm.
  EXPECT_EQ(expected,
            "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20260301/auto/s3/aws4_request, "
            "SignedHeaders=host;x-amz-content-sha256;x-amz-date, "
            "Signature=d47d4168a9b061f72df01f2cf4962290f6bf6a0d84bb25a8b185d5011cc5d3a6");
  // Without "r2Region" the scope names "auto".
  EXPECT_NE(expected.find("Credential=AKIDEXAMPLE/20260301/auto/s3/aws4_request, "), std::string::npos) << expected;
  // The secret never travels.
  for (const auto& [name, value] : request.headers) EXPECT_EQ(value.find("wJalrXUtnFEMI"), std::string::npos);

  // Another region, another day: the scope and the signature follow.
  auto settings = FullR2();
  settings.R2Region = "eu-central-1";
  // 09:00 on 1 March plus 20 hours is 05:00 on 2 March, so the date in the scope changes along
  // with the time.
  clock->Advance(std::chrono::hours(20));
  // Settings are copied when the sources are built, so the new region needs a new object; the
  // clock is shared and would be followed without one.
  const auto later = Sources(settings, TestPeer(clock)).SignedR2Request("42");
  EXPECT_EQ(HeaderOf(later, "x-amz-date"), "20260302T050000Z");
  EXPECT_EQ(HeaderOf(later, "Authorization"),
            testing::SigV4Authorization({key.access_key, key.secret_key, "eu-central-1"}, "/scans/books/42.pdf",
                                        "store.example.test", "20260302T050000Z"));
}

TEST(HebrewBooksDownloadSources, ObjectKeysAndBucketsArePercentEncoded) {
  struct Case {
    const char* bucket;
    const char* key_format;
    const char* url;
  };
  // The bucket is a single segment, so its slash becomes %2F, while slashes in the key stay, even
  // a doubled one. Hebrew letters are encoded byte by byte as UTF-8, two bytes each. In the last
  // case "{{x}}" first becomes "{x}" and only then is encoded.
  const Case cases[] = {
      {"scans", "books/{0}.pdf", "https://store.example.test/scans/books/42.pdf"},
      {"scans", "my books/{0}.pdf", "https://store.example.test/scans/my%20books/42.pdf"},
      {"a/b", "{0}", "https://store.example.test/a%2Fb/42"},
      {"scans", "ספרים//{0}~x.pdf", "https://store.example.test/scans/%D7%A1%D7%A4%D7%A8%D7%99%D7%9D//42~x.pdf"},
      {"scans", "{{x}}/{0}", "https://store.example.test/scans/%7Bx%7D/42"},
  };
  for (const auto& c : cases) {
    auto settings = FullR2();
    settings.R2Bucket = c.bucket;
    settings.R2ObjectKeyFormat = c.key_format;
    EXPECT_EQ(Sources(settings, TestPeer()).SignedR2Request("42").url, c.url) << c.key_format;
  }
  // Space and "?" are encoded, and a trailing slash survives.
  EXPECT_EQ(Sources::EncodePathKeepingSlashes("a b/c?d/"), "a%20b/c%3Fd/");
  // The unreserved characters must come through unchanged, because an encoded form would alter the
  // signed path.
  EXPECT_EQ(Sources::EncodePathKeepingSlashes("-_.~AZaz09"), "-_.~AZaz09");
}

TEST(HebrewBooksDownloadSources, CompositeFormatsKnowOnlyTheFirstArgument) {
  EXPECT_EQ(Sources::ExpandFormat("https://m/{0}.pdf", "12"), "https://m/12.pdf");
  EXPECT_EQ(Sources::ExpandFormat("{0}-{0}", "1"), "1-1");
  // The doubled braces become literal ones around a plain "0"; only the last group is a
  // placeholder.
  EXPECT_EQ(Sources::ExpandFormat("{{0}}/{0}", "1"), "{0}/1");
  EXPECT_EQ(Sources::ExpandFormat("", "1"), "");
  // Format and alignment parts such as ":D5" and ",5" are refused rather than ignored, and so is a
  // blank before the zero. "{{0}" fails at its last character: the first two are a literal brace,
  // which leaves "}" alone.
  for (const char* bad : {"{1}", "{0:D5}", "{0,5}", "{", "}", "{0", "x}y", "{ 0}", "{{0}"}) {
    EXPECT_THROW(Sources::ExpandFormat(bad, "1"), base::FormatError) << bad;
  }
  // A bad mirror format fails when its request is made, after the handler's.
  Sources::Settings settings;
  settings.PublicMirrorUrlFormat = "https://m/{1}";
  const Sources sources(settings, TestPeer());
  auto sequence = sources.RequestsFor("5");
  // The first source is still delivered, so a bad mirror setting does not block the site's own
  // handler.
  EXPECT_TRUE(sequence.Next().has_value());
  EXPECT_THROW(sequence.Next(), base::FormatError);
}

TEST(HebrewBooksDownloadSources, SettingsTakeOnlyStringsThatAreNotBlank) {
  struct Case {
    const char* json;
    std::optional<std::string> mirror;
    std::string region;
  };
  // The first case shows trimming. The others each yield no mirror: a number, a blank string, a
  // key in the wrong case, an array as root, a trailing comma, a comment, empty text and bytes
  // that are not UTF-8. The region then stays "auto".
  const Case cases[] = {
      {R"({"publicMirrorUrlFormat":"  https://m/{0}  ","r2Region":"eu"})", "https://m/{0}", "eu"},
      {R"({"publicMirrorUrlFormat":42})", std::nullopt, "auto"},
      {R"({"publicMirrorUrlFormat":"   ","r2Region":""})", std::nullopt, "auto"},
      {R"({"PublicMirrorUrlFormat":"https://m/{0}"})", std::nullopt, "auto"},
      {R"(["https://m/{0}"])", std::nullopt, "auto"},
      {R"({"publicMirrorUrlFormat":"https://m/{0}",})", std::nullopt, "auto"},
      {"{\"publicMirrorUrlFormat\":\"https://m/{0}\"} // comment", std::nullopt, "auto"},
      {"", std::nullopt, "auto"},
      {"\xff\xfe", std::nullopt, "auto"},
  };
  for (const auto& c : cases) {
    const auto s = Sources::ParseSettings(c.json);
    EXPECT_EQ(s.PublicMirrorUrlFormat, c.mirror) << c.json;
    EXPECT_EQ(s.R2Region, c.region) << c.json;
  }
}

// Redirects process-wide state, the environment and the user profile, and puts it back afterwards.
// Tests using it must therefore not run at the same time within one process.
class HebrewBooksSettingsFile : public ::testing::Test {
 protected:
  HebrewBooksSettingsFile() {
    library::UserProfile::Replace({dir_ / "registry", dir_ / "roaming", dir_ / "local", dir_ / "documents"});
    const char* old = std::getenv("ORV_DATA_DIR");
    // Copied at once, because the setenv below may invalidate the pointer that getenv returned.
    if (old) old_data_dir_ = old;
    setenv("ORV_DATA_DIR", (dir_ / "root").c_str(), 1);
  }
  ~HebrewBooksSettingsFile() override {
    // A variable that was not set before is removed again, as an empty value would not be the same
    // as none.
    old_data_dir_ ? setenv("ORV_DATA_DIR", old_data_dir_->c_str(), 1) : unsetenv("ORV_DATA_DIR");
    library::UserProfile::Replace(library::UserProfile::ForProcessUser());
  }
  // Permissions are set explicitly after the write, so the process's umask does not decide who may
  // read the file. The path is the one Load looks for under the redirected data directory.
  fs::path WriteSettings(const std::string& json, fs::perms perms) const {
    const fs::path file = dir_ / "root" / "HebrewBooks" / "hb-mirror.json";
    fs::create_directories(file.parent_path());
    std::ofstream(file) << json;
    fs::permissions(file, perms);
    return file;
  }

  testing::TempDir dir_;
  std::optional<std::string> old_data_dir_;
};

// The store's values are distinctive words, so a search of the log text would find any of them
// that leaked.
constexpr const char* kFullJson = R"({"publicMirrorUrlFormat":"https://mirror.example.test/{0}",
  "r2Host":"store-host.example.test","r2Bucket":"bucket-name","r2ObjectKeyFormat":"{0}.pdf",
  "r2AccessKey":"ACCESS-KEY-ID","r2SecretKey":"SECRET-KEY-VALUE"})";

TEST_F(HebrewBooksSettingsFile, LoadReadsTheFileBesideTheProgramAndThePeerSettings) {
  // The setting ends in a slash, and the handler's URL expected below has a single one before
  // "downloadhandler.ashx".
  library::AppSettingsRegistry::Set("Tamrisk", "UpdateChecker", "ReleaseFeedUrlHebrewBooksDownloads",
                                    "https://127.0.0.1:9/");
  library::AppSettingsRegistry::Set("Tamrisk", "UpdateChecker", "TrustedCertificatesHebrewBooksDownloads", "/x/ca.pem");
  // Readable by the owner alone, the condition for the object store's keys to be used.
  WriteSettings(kFullJson, fs::perms::owner_read | fs::perms::owner_write);
  std::vector<std::string> logged;
  const auto sources = Sources::Load([&](base::LogLevel, const std::string& t, const std::exception*) {
    logged.push_back(t);
  });
  const auto requests = All(sources, "9");
  // Handler, mirror and signed store: the whole chain is present when the file is complete and
  // private.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].url, "https://127.0.0.1:9/downloadhandler.ashx?req=9");
  EXPECT_EQ(requests[0].ca_file, "/x/ca.pem");
  EXPECT_EQ(requests[2].url, "https://store-host.example.test/bucket-name/9.pdf");
  // A private file gives no reason for a warning.
  EXPECT_TRUE(logged.empty());
}

TEST_F(HebrewBooksSettingsFile, KeysInAFileOthersMayReadAreNotUsedAndNeverLogged) {
  // Either read bit, the group's or that of others, is enough on its own to have the keys dropped.
  for (const auto perms : {fs::perms::owner_read | fs::perms::group_read, fs::perms::owner_read | fs::perms::others_read}) {
    const fs::path file = WriteSettings(kFullJson, perms);
    std::vector<std::pair<base::LogLevel, std::string>> logged;
    const auto sources = Sources::Load([&](base::LogLevel level, const std::string& t, const std::exception*) {
      logged.emplace_back(level, t);
    });
    EXPECT_FALSE(sources.HasSignedSource());
    EXPECT_TRUE(sources.HasMirror());  // the mirror holds no secret
    // Both keys are present, yet there is one warning for the file and not one per key.
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].first, base::LogLevel::Warning);
    EXPECT_NE(logged[0].second.find(file.string()), std::string::npos) << logged[0].second;
    // Host and bucket are checked as well as the two keys: the warning may name the file but none
    // of the store's values.
    for (const char* value : {"store-host", "bucket-name", "ACCESS-KEY-ID", "SECRET-KEY-VALUE"}) {
      EXPECT_EQ(logged[0].second.find(value), std::string::npos) << value;
    }
  }
  // Without keys, nothing is said.
  WriteSettings(R"({"publicMirrorUrlFormat":"https://m/{0}"})", fs::perms::owner_read | fs::perms::others_read);
  int warnings = 0;
  EXPECT_TRUE(Sources::Load([&](auto, const auto&, auto) { ++warnings; }).HasMirror());
  EXPECT_EQ(warnings, 0);
}

TEST_F(HebrewBooksSettingsFile, AMissingOrUnreadableFileLeavesTheHandler) {
  // The fixture creates no settings file, so the search under the redirected directory finds
  // nothing to load.
  EXPECT_EQ(All(Sources::Load(), "1").size(), 1u);
  // No address is set in the redirected profile either, so this is the handler's default one.
  EXPECT_EQ(All(Sources::Load(), "1")[0].url, "https://download.hebrewbooks.org/downloadhandler.ashx?req=1");
  // A folder in the file's place yields no settings text, and Load must neither throw nor add a
  // source.
  fs::create_directories(dir_ / "root" / "HebrewBooks" / "hb-mirror.json");  // a folder, not a file
  EXPECT_EQ(All(Sources::Load(), "1").size(), 1u);
}

}  // namespace
}  // namespace orv::downloads

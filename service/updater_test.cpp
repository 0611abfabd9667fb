/*
 * Runs the updater against a local HTTPS feed and a real updates folder, both supplied by an
 * UpdateWorld that each test creates for itself. A test sets the installed version and the feed's
 * routes first, then runs a pass and checks its result or error text, the log lines, the hits on
 * each route and the files left behind. The version tests call static functions and need no world.
 * The later tests follow an installer from download through verification to being ready, and to
 * its removal once it is outdated or altered.
 */
#include "service/updater.h"

#include <sys/stat.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "base/cancel.h"
#include "service/update_test_fixture.h"
#include "testing/eventually.h"

namespace orv::service {
namespace {

using namespace update_test;
namespace fs = std::filesystem;
using std::chrono::milliseconds;

// Makes a repeatable body of n letters that differs from place to place, so misplaced pieces show
// up in a comparison. The step of 7 gives a, h, o, v, c and runs through all 26 letters before it
// repeats.
std::string Payload(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7) % 26);
  return s;
}

// Runs one pass with a token that can never be stopped and turns its exception into text. A pass
// that throws nothing yields a fixed text, so a comparison with an expected error fails readably.
std::string ErrorOf(Updater& updater) {
  try {
    updater.FindOrDownloadNewerInstallerAsync({});
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(UpdaterVersions, CompareNumericallyWithMissingComponentsAsZero) {
  struct Case {
    const char* a;
    const char* b;
    // The expected sign of comparing a with b. 1.10 beats 1.9 because components are numbers, not
    // text. 2147483647 is the largest component still read as a number; one more makes the pair
    // compare as text. A lone "1" is no version either, so it sorts before "1.0" as a shorter text
    // instead of equalling it.
    int sign;
  } cases[] = {
      {"1.4.3", "1.4.2", 1},  {"v1.4.3", "1.4.2", 1}, {"vv2.0", "1.9", 1},   {"1.2.9", "1.3", -1},
      {"1.3", "1.2.9", 1},    {"1.0.0.0", "2.0.0", -1}, {"1.3", "1.3.0", 0}, {"1.3.0.0", "v1.3", 0},
      {"1.10", "1.9", 1},     {"2147483647.0", "1.0", 1}, {"", "", 0},
      // Not versions: ordinal text, ignoring case.
      {"V1.0", "v1.0", 1},    {"abc", "ABC", 0},      {"1", "1.0", -1},     {"1.0-beta", "1.0", 1},
      {"2147483648.0", "1.0", 1},
  };
  for (const auto& c : cases) {
    // Only the sign of the result is part of the contract, so it is reduced to -1, 0 or 1. Each
    // pair is also compared the other way round, since picking the newest installer needs an order
    // that agrees in both directions.
    const int r = Updater::CompareVersions(c.a, c.b);
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
    const int back = Updater::CompareVersions(c.b, c.a);
    EXPECT_EQ((back > 0) - (back < 0), -c.sign) << c.b << " vs " << c.a;
  }
  // A missing version and an empty one are equal.
  EXPECT_EQ(Updater::CompareVersions(std::nullopt, ""), 0);
}

TEST(UpdaterVersions, TagsAndInstallerNames) {
  // Two to four numeric components, an optional lower-case v and an optional suffix after a
  // hyphen.
  for (const char* good : {"1.0", "v1.4.3", "1.2.3.4", "2.0-beta1", "1.0-rc.2"}) {
    EXPECT_TRUE(Updater::IsVersionTag(good)) << good;
  }
  // The tag becomes part of a file name, so separators and dot-dot must not pass. Also refused are
  // a single component, five components, an empty suffix, a trailing space, a capital V and a
  // number too large for a component.
  for (const char* bad : {"", "v", "1", "1.2.3.4.5", "../1.0", "1.0/../../x", "1.0-", "1.0-a/b", "1.0-..",
                          "1.0 ", "V1.0", "1.0-" "\xd7\x90", "1..0", "99999999999.0"}) {
    EXPECT_FALSE(Updater::IsVersionTag(bad)) << bad;
  }
  EXPECT_EQ(Updater::InstallerName("v1.5"), "TamriskSetup-v1.5.run");
  struct Name {
    const char* file;
    // Empty for a name that is not an installer's. Prefix and extension match in either case, and
    // a suffix such as -x64 is cut, but a hyphen at the very start of the version is kept. Part
    // files and digest files yield nothing, so neither can be mistaken for a finished installer.
    std::optional<std::string> version;
  } names[] = {{"TamriskSetup-1.5.0.run", "1.5.0"},     {"tamrisksetup-1.5.0.RUN", "1.5.0"},
               {"TamriskSetup-1.5.0-x64.run", "1.5.0"}, {"TamriskSetup--1.run", "-1"},
               {"TamriskSetup-1.5.0.run.part", {}},     {"TamriskSetup-1.5.0.run.sha256", {}},
               {"TamriskSetup-1.5.0.exe", {}},          {"last-check.txt", {}}};
  for (const auto& n : names) EXPECT_EQ(Updater::InstallerVersion(n.file), n.version) << n.file;
}

TEST(UpdaterFeed, ReleaseAnswersThatEndAPassWithoutADownload) {
  UpdateWorld world;
  world.SetInstalled("1.4.2");
  const std::string body = Payload(1000);
  struct Case {
    const char* what;
    testing::FeedResponse release;
    std::string error;      // expected error text (prefix), or "" for none
    std::string log_line;   // expected log line, or ""
  } cases[] = {
      {"no release", {404, "{\"message\":\"Not Found\"}", "application/json"}, "no published release (404)", ""},
      {"null", {200, "null", "application/json"}, "the release response was empty", ""},
      {"server error", {500, "oops", "text/plain"}, "Http: response status code does not indicate success: 500", ""},
      {"not json", {200, "<html>", "text/html"}, "Updater: the release response is not JSON", ""},
      {"same version", {200, ReleaseJson("1.4.2", {}), "application/json"}, "",
       "Update check: 1.4.2 is not newer than installed 1.4.2"},
      {"older with more components", {200, ReleaseJson("v1.4.1.9", {}), "application/json"}, "",
       "Update check: v1.4.1.9 is not newer than installed 1.4.2"},
      {"empty tag", {200, "{\"assets\":[]}", "application/json"}, "", "Update check:  is not newer than installed 1.4.2"},
      {"no asset for this variant",
       {200, ReleaseJson("1.5.0", {{"TamriskSetup-1.5.0.exe", 1000, world.feed.BaseUrl() + "/x", Sha256Of(body)},
                                   {"TamriskSetup-1.5.0.run", 0, world.feed.BaseUrl() + "/x", Sha256Of(body)}}),
        "application/json"},
       "", "Update 1.5.0: no installer asset for this variant"},
      {"null assets", {200, "{\"tag_name\":\"1.5.0\",\"assets\":null}", "application/json"}, "",
       "Update 1.5.0: no installer asset for this variant"},
      {"tag that leaves the folder",
       {200, ReleaseJson("1.5/../../../evil", {{"TamriskSetup-1.5/../../../evil.run", 1000, world.feed.BaseUrl() + "/x",
                                                Sha256Of(body)}}),
        "application/json"},
       "Updater: the release tag is not a version: 1.5/../../../evil", ""},
      {"no digest",
       {200, ReleaseJson("1.5.0", {{"TamriskSetup-1.5.0.run", 1000, world.feed.BaseUrl() + "/x", ""}}),
        "application/json"},
       "Updater: the release publishes no SHA-256 digest for TamriskSetup-1.5.0.run", ""},
      {"plain http download",
       {200, ReleaseJson("1.5.0", {{"TamriskSetup-1.5.0.run", 1000, "http://127.0.0.1:1/x", Sha256Of(body)}}),
        "application/json"},
       "Updater: the installer's download address is not https", ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    LogLines log;
    // A new updater and log for each row keep the line counts separate; the world and its folder
    // are shared.
    Updater updater({log.Callback()});
    world.feed.Route(kReleasePath, c.release);
    if (c.error.empty()) {
      // An empty result without an exception is a normal end: there is nothing to install.
      EXPECT_EQ(updater.FindOrDownloadNewerInstallerAsync({}), std::nullopt);
    } else {
      // Only the beginning is compared, as the message may go on after the expected text.
      EXPECT_EQ(ErrorOf(updater).substr(0, c.error.size()), c.error);
    }
    if (!c.log_line.empty()) EXPECT_EQ(log.Count(c.log_line), 1);
    // The rows with a digest or tag problem offer this path, so no hits means they were refused
    // before any download was tried.
    EXPECT_EQ(world.feed.Hits("/x"), 0);
    // Looks for the name anywhere in the file name, which also catches part files and digest
    // files.
    for (const auto& f : world.UpdateFiles()) EXPECT_EQ(f.find("TamriskSetup"), std::string::npos) << f;
    // The running mark must be cleared after a pass that threw as well as after one that returned.
    EXPECT_FALSE(updater.PassRunning());
  }
  // The query itself: the product's user agent and the feed's media type.
  const std::string head = world.feed.LastHead(kReleasePath);
  EXPECT_NE(head.find("GET /repos/Tamrisk/TamriskProject/releases/latest HTTP/1.1"), std::string::npos) << head;
  EXPECT_NE(head.find("User-Agent: Orvanel/1.0"), std::string::npos) << head;
  EXPECT_NE(head.find("Accept: application/vnd.github+json"), std::string::npos) << head;
}

// The world is left without an installed version, so there is nothing to compare a release with
// and the feed is not contacted at all.
TEST(UpdaterFeed, NoInstalledVersionAsksNothing) {
  UpdateWorld world;
  Updater updater;
  EXPECT_EQ(updater.FindOrDownloadNewerInstallerAsync({}), std::nullopt);
  EXPECT_EQ(world.feed.Hits(kReleasePath), 0);
}

TEST(UpdaterFeed, AFeedWithAnUntrustedCertificateIsRefused) {
  UpdateWorld world;
  world.SetInstalled("1.0");
  world.Publish("1.5.0", Payload(100));
  // Replaces the trust setting made for the test feed, after which its certificate no longer
  // passes the check.
  library::AppSettingsRegistry::Set("Tamrisk", "UpdateChecker", "TrustedCertificates", "");
  Updater updater;
  // Only the prefix is fixed; the rest is the HTTP layer's own wording.
  EXPECT_EQ(ErrorOf(updater).substr(0, 6), "Http: ");
  library::AppSettingsRegistry::Set("Tamrisk", "UpdateChecker", "ReleaseFeedUrl",
                                    "http://127.0.0.1:1");
  // The updater was built before the address changed and still reports the new one, so the setting
  // is read during the pass. The scheme is refused before any connection is tried.
  EXPECT_EQ(ErrorOf(updater), "Updater: the release feed address is not https: http://127.0.0.1:1");
}

// Follows one release through its whole life: download with progress, verification, readiness, a
// repeated pass and removal after the product has caught up. The steps build on each other, so
// their order matters.
TEST(UpdaterDownload, DownloadsVerifiesAndReportsProgress) {
  UpdateWorld world;
  world.SetInstalled("1.4.2");
  const std::string body = Payload(400 * 1024);
  // About 1.3 s of transfer: 25 pieces with 50 ms between them.
  const std::string path = world.Publish("v1.4.3", body, {200, "", "application/octet-stream", 16 * 1024, milliseconds(50)});
  LogLines log;
  auto updater = std::make_shared<Updater>(UpdaterOptions{log.Callback()});

  // Guards frames, which the stream's thread fills while the test reads it.
  std::mutex mu;
  std::vector<schema::UpdateProgressFrame> frames;
  std::stop_source stop_stream;
  std::jthread stream([&] {
    updater->StreamProgressAsync(
        [&](const schema::UpdateProgressFrame& f) {
          std::lock_guard lock(mu);
          frames.push_back(f);
        },
        stop_stream.get_token());
  });
  // Waits for the first frame before starting the pass. Otherwise the stream might join in
  // mid-download, and the check that the first frame is the idle one would fail. The lock is
  // released on each turn so that the callback can get in.
  while (true) {
    std::lock_guard lock(mu);
    if (!frames.empty()) break;
  }
  const auto start = std::chrono::steady_clock::now();
  const auto installer = updater->FindOrDownloadNewerInstallerAsync({});
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(installer);
  EXPECT_EQ(*installer, world.Updates() / "TamriskSetup-v1.4.3.run");
  EXPECT_EQ(log.Count("Update v1.4.3: downloading TamriskSetup-v1.4.3.run (409600 bytes)"), 1);
  // The stream runs on its own thread, so the last frame may arrive after the pass has already
  // returned.
  EXPECT_TRUE(testing::Eventually(
      [&] {
        std::lock_guard lock(mu);
        return frames.back() == schema::UpdateProgressFrame{"", 0, 0, "v1.4.3"};
      },
      "the end-of-pass frame"));
  // Ends the stream before the frames are examined, so that none is added after this point.
  stop_stream.request_stop();
  stream.join();

  // The file is the published one, executable, with its digest recorded; nothing else is left.
  std::ifstream in(*installer, std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), body);
  struct stat st {};
  ASSERT_EQ(stat(installer->c_str(), &st), 0);
  // The installer has to be executable by its user; the mask leaves out the file type bits.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_EQ(world.UpdateFiles(),
            (std::vector<std::string>{"TamriskSetup-v1.4.3.run", "TamriskSetup-v1.4.3.run.sha256"}));

  // Frames: the idle snapshot, the download's (tag, growing counts, the size), the end of the pass.
  std::lock_guard lock(mu);
  ASSERT_GE(frames.size(), 3u);
  EXPECT_EQ(frames.front(), schema::UpdateProgressFrame{});
  std::size_t downloading = 0;
  std::int64_t last = -1;
  for (const auto& f : frames) {
    // The idle and end frames carry no downloading version and are left out of the count.
    if (f.DownloadingVersion.empty()) continue;
    ++downloading;
    EXPECT_EQ(f.DownloadingVersion, "v1.4.3");
    EXPECT_EQ(f.Total, static_cast<std::int64_t>(body.size()));
    // Equal counts are allowed, since two frames may be sent without new bytes between them; a
    // falling count is not.
    EXPECT_GE(f.Received, last);
    last = f.Received;
  }
  // At most one frame per 250 ms while bytes flow, plus the one at the start.
  const auto quarter_seconds = std::chrono::duration_cast<milliseconds>(elapsed).count() / 250;
  EXPECT_GE(downloading, 2u);
  // For 1300 ms the division gives 5, so at most 7 frames may appear. The two extra leave room for
  // the starting frame and for the part of a quarter second that the division drops.
  EXPECT_LE(downloading, static_cast<std::size_t>(quarter_seconds) + 2);
  EXPECT_EQ(frames.back(), (schema::UpdateProgressFrame{"", 0, 0, "v1.4.3"}));

  // Ready: the tag as published, letter included.
  const auto ready = Updater::ReadyInstaller();
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->Version, "v1.4.3");
  EXPECT_EQ(Updater::VerifiedReadyInstaller()->Installer, *installer);

  // A second pass finds it complete and downloads nothing.
  EXPECT_EQ(updater->FindOrDownloadNewerInstallerAsync({}), installer);
  EXPECT_EQ(log.Count("Update v1.4.3: installer already downloaded"), 1);
  EXPECT_EQ(world.feed.Hits(path), 1);

  // Once the product is at that version, the installer is no longer ready and the next pass removes it.
  world.SetInstalled("1.4.3");
  // The installed 1.4.3 equals the tag v1.4.3, as the leading v does not count, and an equal
  // version is not newer.
  EXPECT_EQ(Updater::ReadyInstaller(), std::nullopt);
  EXPECT_EQ(updater->FindOrDownloadNewerInstallerAsync({}), std::nullopt);
  // The digest file must go together with its installer.
  EXPECT_TRUE(world.UpdateFiles().empty());
}

// Three faulty downloads and one cancelled one, all served from the same route. Whatever the
// reason, a failed pass must leave neither a part file nor anything that counts as ready.
TEST(UpdaterDownload, MismatchesAndCancellationLeaveNoFileBehind) {
  UpdateWorld world;
  world.SetInstalled("1.0");
  const std::string body = Payload(50 * 1024);
  const std::string name = "TamriskSetup-1.1.run";
  const std::string url = world.feed.BaseUrl() + "/download/1.1";
  world.feed.Route("/download/1.1", {200, body, "application/octet-stream", 4096, milliseconds(2)});
  struct Case {
    const char* what;
    // The size announced by the release, while the body served is 51200 bytes. The first two rows
    // miss it by 10 either way; the third matches it, so that only the digest can tell the file is
    // wrong.
    long long size;
    std::string digest;
    std::string error;
  } cases[] = {
      {"shorter than announced", static_cast<long long>(body.size()) + 10, Sha256Of(body),
       "download incomplete: 51200 of 51210 bytes"},
      {"longer than announced", static_cast<long long>(body.size()) - 10, Sha256Of(body), "download incomplete: "},
      {"another file", static_cast<long long>(body.size()), Sha256Of(body + "x"),
       "Updater: the downloaded installer does not match its published digest"},
  };
  // An older installer of a previous release: removed before the new download starts.
  fs::create_directories(world.Updates());
  // 1.0.5 is newer than the installed 1.0, so it is removed because the release is now 1.1, not
  // because the product has caught up.
  std::ofstream(world.Updates() / "TamriskSetup-1.0.5.run") << "old";
  std::ofstream(world.Updates() / "TamriskSetup-1.0.5.run.sha256") << Sha256Of("old");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    world.feed.Route(kReleasePath, {200, ReleaseJson("1.1", {{name, c.size, url, c.digest}}), "application/json"});
    Updater updater;
    // A download that is too long is matched without its byte counts, because the row gives only
    // the start of the message.
    EXPECT_EQ(ErrorOf(updater).substr(0, c.error.size()), c.error);
    // Covers the older installer and its digest as well as the remains of the failed download.
    EXPECT_TRUE(world.UpdateFiles().empty());
    EXPECT_EQ(Updater::ReadyInstaller(), std::nullopt);
  }

  // Cancelled mid-download: a cancellation, no part file.
  world.feed.Route("/download/1.1", {200, body, "application/octet-stream", 1024, milliseconds(20)});
  world.feed.Route(kReleasePath, {200, ReleaseJson("1.1", {{name, static_cast<long long>(body.size()), url,
                                                            Sha256Of(body)}}),
                                  "application/json"});
  Updater updater;
  std::stop_source cancel;
  // Requests the stop only after some bytes have arrived, so that it falls inside the transfer.
  // The body goes out in 50 pieces with 20 ms between them, about a second, which leaves time for
  // this.
  std::jthread canceller([&] {
    while (updater.ProgressSnapshot().Received == 0) std::this_thread::sleep_for(milliseconds(5));
    cancel.request_stop();
  });
  // A cancellation has its own exception type, which lets the schedule end the pass without
  // logging a failed check.
  EXPECT_THROW(updater.FindOrDownloadNewerInstallerAsync(cancel.get_token()), base::OperationCancelled);
  EXPECT_TRUE(world.UpdateFiles().empty());
  // Progress is back at the idle frame, so a later subscriber does not see a download that has
  // ended.
  EXPECT_EQ(updater.ProgressSnapshot(), schema::UpdateProgressFrame{});
}

TEST(UpdaterReady, OnlyVerifiedNewerInstallersAreReady) {
  UpdateWorld world;
  world.SetInstalled("1.4");
  fs::create_directories(world.Updates());
  // Writes a file into the updates folder and, on request, the digest of that same content beside
  // it, as a finished download would leave them.
  auto put = [&](const std::string& name, const std::string& content, bool digest) {
    std::ofstream(world.Updates() / name) << content;
    if (digest) std::ofstream(world.Updates() / (name + ".sha256")) << Sha256Of(content);
  };
  put("TamriskSetup-1.3.9.run", "a", true);       // older
  put("TamriskSetup-1.6.run", "b", false);        // no recorded digest: never ready
  put("TamriskSetup-1.5-x64.run", "c", true);     // newer, suffix cut
  put("TamriskSetup-1.5.0.1.run", "d", true);     // newest
  put("TamriskSetup-1.7.exe", "e", true);         // not an installer of this platform
  fs::create_directories(world.Updates() / "TamriskSetup-1.8.run");  // a folder
  auto ready = Updater::ReadyInstaller();
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->Version, "1.5.0.1");

  // Turned off: nothing is ready.
  library::AppSettingsRegistry::SetTurnOffUpdates(true);
  EXPECT_EQ(Updater::ReadyInstaller(), std::nullopt);
  // The setting is shared by the whole process and has to be restored for the checks below.
  library::AppSettingsRegistry::SetTurnOffUpdates(false);

  // Changed after the download: refused and removed; the next best one is ready then.
  std::ofstream(world.Updates() / "TamriskSetup-1.5.0.1.run", std::ios::app) << "tampered";
  // The appended bytes no longer match the digest recorded beside the file, and the call throws
  // instead of quietly moving on to another installer.
  EXPECT_THROW(Updater::VerifiedReadyInstaller(), std::runtime_error);
  EXPECT_FALSE(fs::exists(world.Updates() / "TamriskSetup-1.5.0.1.run"));
  // With the altered file gone, a new call falls back to the -x64 file, whose version reads as
  // 1.5. 1.6 is still passed over.
  EXPECT_EQ(Updater::VerifiedReadyInstaller()->Version, "1.5");
}

}  // namespace
}  // namespace orv::service

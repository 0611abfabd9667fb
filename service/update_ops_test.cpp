/*
 * Drives the update operations through a real dispatcher and encoded envelopes, against a private
 * feed, data root and settings tree. The tests follow one path: publish a release, check for it,
 * then install it, with the refusals tried at the stage where each applies. Since settings,
 * profile and session binding are process-wide, every test builds its own world first and leaves
 * it to destructors to restore them.
 */
#include "service/update_ops.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/user_session_launcher.h"
#include "schema/local_file_records.h"
#include "service/dispatcher.h"
#include "service/update_test_fixture.h"
#include "service/user_session_process.h"
#include "testing/eventually.h"
#include "testing/rpc_client.h"

namespace orv::service {
namespace {

using namespace update_test;
namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

// One registered set of update operations with its own updater and log. Several can live side by
// side in a test, as the console copy and the service do, and they then share the settings and the
// downloaded files of the process.
struct Ops {
  // The members are initialised before this body runs, so the updater and the log can already be
  // passed on. An empty launch selects the real launcher.
  explicit Ops(bool service_mode, std::function<void(const fs::path&)> launch = nullptr) {
    auto table = std::make_shared<OperationTable>();
    RegisterUpdateOps(*table, updater, {service_mode, std::move(launch), log.Callback()});
    dispatcher = std::make_shared<Dispatcher>(table);
  }
  // Encodes the request and decodes the reply, so the record's wire form is exercised too. Use it
  // when Ok or Detail matter, and Result when only the record does.
  schema::RpcEnvelope Call(const std::string& op) const {
    return schema::MsgPack::De<schema::RpcEnvelope>(
        dispatcher->DispatchAsync(testing::RpcClient::Request(op, std::nullopt), {}));
  }
  template <class R>
  R Result(const std::string& op) const {
    return testing::RpcClient::ResultOf<R>(Call(op));
  }
  // Declared first and so destroyed last: the registered callback points into this object, and the
  // dispatcher that holds the handlers has to go before it.
  LogLines log;
  std::shared_ptr<Updater> updater = std::make_shared<Updater>();
  std::shared_ptr<Dispatcher> dispatcher;
};

TEST(UpdateOps, CheckForUpdateNowAndStatus) {
  UpdateWorld world;
  world.SetInstalled("2.0");
  world.Publish("2.1", "#!/bin/sh\nexit 0\n");

  // A console copy and a service with updates turned off do not check.
  Ops console(false);
  auto status = console.Result<schema::UpdateStatusResult>("checkForUpdateNow");
  // Release 2.1 is already published, yet Ready is false and Version empty. That shows the refusal
  // came before any download.
  EXPECT_EQ(status, (schema::UpdateStatusResult{false, "", "2.0", "updates are checked only by the installed service"}));
  Ops service(true);
  // Switched after the service was set up, which also proves that the setting is read per call.
  library::AppSettingsRegistry::SetTurnOffUpdates(true);
  status = service.Result<schema::UpdateStatusResult>("checkForUpdateNow");
  EXPECT_EQ(status.CheckError, "automatic updates are turned off");
  library::AppSettingsRegistry::SetTurnOffUpdates(false);
  // Neither refusal may have contacted the feed.
  EXPECT_EQ(world.feed.Hits(kReleasePath), 0);

  // A failed check answers its record, with the diagnostics in the envelope.
  world.feed.Route(kReleasePath, {404, "{}", "application/json"});
  // Takes the envelope rather than the record, because the diagnostics are in Detail while the
  // short message is in CheckError.
  auto envelope = service.Call("checkForUpdateNow");
  ASSERT_TRUE(envelope.Ok);
  // rfind with position 0 can match only at the start, so this is a prefix test; the rest of the
  // text may vary.
  EXPECT_EQ(envelope.Detail.value_or("").rfind("op 'checkForUpdateNow' failed:\n", 0), 0u) << *envelope.Detail;
  EXPECT_EQ(testing::RpcClient::ResultOf<schema::UpdateStatusResult>(envelope).CheckError, "no published release (404)");

  // A successful check downloads the installer; both status operations report it.
  world.Publish("2.1", "#!/bin/sh\nexit 0\n");
  envelope = service.Call("checkForUpdateNow");
  // A clean success carries no diagnostics.
  EXPECT_EQ(envelope.Detail, std::nullopt);
  EXPECT_EQ(testing::RpcClient::ResultOf<schema::UpdateStatusResult>(envelope),
            (schema::UpdateStatusResult{true, "2.1", "2.0", ""}));
  // The console copy never checked, but reports the same installer: readiness comes from shared
  // state, not from the updater that downloaded it.
  EXPECT_EQ(console.Result<schema::UpdateStatusResult>("getUpdateStatus"),
            (schema::UpdateStatusResult{true, "2.1", "2.0", ""}));

  // The progress stream opens with a snapshot at once.
  std::vector<schema::RpcEnvelope> items;
  std::stop_source stop;
  // Asks for a stop as soon as the first frame arrives. Without it the call could go on waiting
  // for progress that never comes.
  const EmitFn emit = [&](const schema::Bytes& bytes) {
    items.push_back(schema::MsgPack::De<schema::RpcEnvelope>(bytes));
    stop.request_stop();
  };
  EXPECT_TRUE(service.dispatcher->TryDispatchStreamAsync(testing::RpcClient::Request("updateProgressStream", std::nullopt),
                                                        emit, stop.get_token()));
  ASSERT_EQ(items.size(), 1u);
  // The last field already names 2.1, the installer fetched above, while the other fields show no
  // download under way.
  EXPECT_EQ(testing::RpcClient::ResultOf<schema::UpdateProgressFrame>(items[0]),
            (schema::UpdateProgressFrame{"", 0, 0, "2.1"}));
}

TEST(UpdateOps, InstallUpdateStartsTheVerifiedInstallerAsTheBoundUser) {
  if (geteuid() != 0) GTEST_SKIP() << "starting a program as another user needs root";
  const passwd* pw = getpwnam("nobody");
  if (!pw) GTEST_SKIP() << "no user 'nobody'";
  const auto user = platform::LookupUser(pw->pw_uid);
  ASSERT_TRUE(user);

  UpdateWorld world;
  world.SetInstalled("2.0");
  // The user must reach the installer and write its marker.
  fs::permissions(world.dir.path(), fs::perms(0755));
  fs::permissions(world.dir / "data", fs::perms(0755));
  const fs::path out = world.dir / "out";
  fs::create_directories(out);
  // The script runs as a different user, who has to create files in here.
  fs::permissions(out, fs::perms(0777));
  const fs::path marker = out / "marker";
  // The user id is written to a temporary name and then renamed within the same directory. The
  // marker thus appears with its content complete, and the test can't read a half-written file.
  world.Publish("2.1", "#!/bin/sh\nid -u > '" + marker.string() + ".tmp' && mv '" + marker.string() + ".tmp' '" +
                           marker.string() + "'\n");

  int launches = 0;
  // The installed service's road: the bound user's identity and desktop session.
  UserSessionProcess::SetClientSession(*user, platform::SessionEnvironment{{{"DISPLAY", ":42"}, {"PATH", "/usr/bin:/bin"}}});
  // The binding is process-wide: leave no desktop session behind for the tests that follow.
  struct ForgetSession {
    const platform::UserAccount& user;
    // Runs on every way out of the test, including a failed ASSERT. The account it refers to is
    // declared earlier and so outlives it.
    ~ForgetSession() { UserSessionProcess::SetClientSession(user, platform::SessionEnvironment{}); }
  } forget{*user};
  // Stands in for the default launcher in order to count the starts, but still builds the request
  // from the bound session and launches a real process.
  Ops service(true, [&](const fs::path& installer) {
    ++launches;
    platform::LaunchDetached(UserSessionProcess::RequestFor(installer, true));
  });

  // Nothing has been downloaded yet, so the launcher must not be reached.
  EXPECT_EQ(service.Result<schema::OpenInDefaultAppResult>("installUpdate"),
            (schema::OpenInDefaultAppResult{false, "no update is ready"}));
  ASSERT_TRUE(service.Result<schema::UpdateStatusResult>("checkForUpdateNow").Ready);
  // Possible only after the check, which brings the installer into this directory; the other user
  // then needs to reach it.
  fs::permissions(world.Updates(), fs::perms(0755));

  EXPECT_EQ(service.Result<schema::OpenInDefaultAppResult>("installUpdate"), (schema::OpenInDefaultAppResult{true, {}}));
  // The launch is detached and returns before the script has finished, hence the polling.
  EXPECT_TRUE(testing::Eventually([&] { return fs::exists(marker); }, "the installer's marker", milliseconds(10)));
  std::ifstream in(marker);
  std::string uid;
  in >> uid;
  // The id printed by the script itself proves which user it ran as.
  EXPECT_EQ(uid, std::to_string(user->uid));
  EXPECT_EQ(launches, 1);

  // A file changed since its download is refused, and not started.
  std::ofstream(world.Updates() / "TamriskSetup-2.1.run", std::ios::app) << "echo more\n";
  const auto refused = service.Result<schema::OpenInDefaultAppResult>("installUpdate");
  EXPECT_FALSE(refused.Ok);
  EXPECT_EQ(refused.Error.value_or(""), "Updater: the installer TamriskSetup-2.1.run no longer matches its published digest");
  // Still 1: the refusal happened before the launcher was called.
  EXPECT_EQ(launches, 1);
  // The altered file also stops counting as ready, so a client no longer offers it.
  EXPECT_FALSE(service.Result<schema::UpdateStatusResult>("getUpdateStatus").Ready);
}

TEST(UpdateOps, AnInstallerThatCannotStartIsReported) {
  UpdateWorld world;
  world.SetInstalled("2.0");
  world.Publish("2.1", "#!/bin/sh\nexit 0\n");
  // The check succeeds and the digest matches, so the only failure left is the launch itself.
  Ops service(true, [](const fs::path&) { throw std::runtime_error("no interactive session to launch into"); });
  ASSERT_TRUE(service.Result<schema::UpdateStatusResult>("checkForUpdateNow").Ready);
  // The exception's text reaches the client unchanged, and Ok stays false.
  EXPECT_EQ(service.Result<schema::OpenInDefaultAppResult>("installUpdate"),
            (schema::OpenInDefaultAppResult{false, "no interactive session to launch into"}));
}

}  // namespace
}  // namespace orv::service

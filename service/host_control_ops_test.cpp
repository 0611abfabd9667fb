/*
 * Drives the library-choice, update-switch and index-reason operations through a real dispatcher,
 * with MessagePack requests and answer envelopes as a client would send and get them. A test first
 * lays out library files and a saved choice under a temporary directory, then calls Build, then
 * asks through Call or Result. Call hands back the raw envelope for failures, while Result expects
 * success and decodes the payload. A switch of library shows up as a stop request on the shared
 * lifetime, which arrives after the answer. One test looks at the picker's command lines directly,
 * without the dispatcher.
 */
#include "service/host_control_ops.h"

#include <sys/stat.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/library/app_settings_registry.h"
#include "core/library/seforim_db_path_resolver.h"
#include "core/library/user_profile.h"
#include "schema/host_control_records.h"
#include "service/dispatcher.h"
#include "testing/seforim_db_builder.h"
#include "testing/temp_dir.h"

namespace orv::service {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using schema::DbPathResult;
using schema::MsgPack;
using schema::RpcEnvelope;

// Gives the full-text index one recorded build cause, so that a single test can tell a filled
// entry of the answer from the empty ones.
struct ReasonedFullText : NotBuiltFullTextIndex {
  std::optional<schema::IndexBuildReason> LastBuildReason() const override {
    schema::IndexBuildReason r;
    r.Reason = "changed while running: seforim DB content changed (tail)";
    return r;
  }
};

// Keeps the settings, libraries and fake programs of a test inside dir_, and holds the objects
// that the registered operations go on using after Build returns.
class HostControlTest : public ::testing::Test {
 protected:
  // The profile is process-wide, so it is replaced before any path is resolved; otherwise the
  // saved choice would land in the real user's settings. The bin folder is made here because an
  // ofstream does not create missing directories.
  void SetUp() override {
    library::UserProfileValues v;
    v.RoamingAppData = dir_ / "config";
    v.LocalAppData = dir_ / "data";
    v.Documents = dir_ / "docs";
    v.SettingsRoot = v.RoamingAppData / "orvanel" / "registry";
    library::UserProfile::Replace(v);
    fs::create_directories(dir_ / "bin");
  }
  // Puts the real profile back, since the replacement is static and would leave later tests
  // pointing into a directory that is gone.
  void TearDown() override { library::UserProfile::Replace(library::UserProfile::ForProcessUser()); }

  // Builds the operations (after the test has chosen a library, as the service resolves it at start).
  void Build(std::shared_ptr<FullTextIndexCoordinator> full_text = std::make_shared<NotBuiltFullTextIndex>()) {
    auto ops = std::make_shared<OperationTable>();
    // The callback records which pair of libraries it was asked about, so a test can check that a
    // switch ran it once and in the order old, new.
    switcher_ = std::make_shared<library::SeforimDbLibrarySwitcher>(
        [this](const std::string& a, const std::string& b) -> std::optional<std::pair<std::string, std::string>> {
          carried_.emplace_back(a, b);
          return std::pair(a + "/ann", b + "/ann");
        });
    // A delay of 100 ms replaces the default 400 ms to keep the waits short. The operations hold
    // lifetime_ by reference; it is declared before dispatcher_ and so is destroyed after it.
    RegisterHostControlOps(*ops, {lifetime_, std::make_shared<SeforimDbService>(), switcher_,
                                  std::make_shared<const platform::NativeFilePicker>((dir_ / "bin").string()),
                                  full_text, std::make_shared<NotBuiltCatalogIndex>(),
                                  std::make_shared<NotBuiltLocalFileIndex>(), 100ms});
    dispatcher_ = std::make_unique<Dispatcher>(ops);
  }
  // Returns the envelope whether or not the operation succeeded, so a test can look at Error and
  // Ok itself.
  RpcEnvelope Call(const std::string& op, std::optional<schema::Bytes> args = std::nullopt) {
    schema::RpcRequest req;
    req.Op = op;
    req.Args = args;
    return MsgPack::De<RpcEnvelope>(dispatcher_->DispatchAsync(MsgPack::Ser(req), {}));
  }
  template <class R>
  R Result(const std::string& op, std::optional<schema::Bytes> args = std::nullopt) {
    const auto e = Call(op, args);
    EXPECT_TRUE(e.Ok) << op << ": " << e.Error.value_or("");
    return MsgPack::De<R>(e.Result);
  }
  // Writes a complete library, not just an empty file, into a folder of its own; two folder names
  // therefore give two distinct choices.
  fs::path Library(const std::string& folder) {
    const auto p = dir_ / folder / "seforim.db";
    fs::create_directories(p.parent_path());
    testing::SeforimDbBuilder::Standard(testing::SeforimDbVariant::Modern).Write(p);
    return p;
  }
  // A stand-in for zenity that prints the given answer and exits with the code.
  void FakePicker(const std::string& answer, int exit_code) {
    const auto script = dir_ / "bin" / "zenity";
    // Each call overwrites the script, which lets one test change the answer between picks. The
    // answer stands between single quotes in the shell line, so it must not contain one. The
    // temporary stream closes at the end of the statement, before the script is made executable
    // and run.
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' '" << answer << "'\nexit " << exit_code << "\n";
    fs::permissions(script, fs::perms::owner_all);
  }
  // Two seconds is an upper bound for the 100 ms delay; the wait ends as soon as the stop is
  // requested.
  bool StopsSoon() { return lifetime_.WaitForStop(2s); }

  testing::TempDir dir_;
  ApplicationLifetime lifetime_;
  std::shared_ptr<library::SeforimDbLibrarySwitcher> switcher_;
  std::unique_ptr<Dispatcher> dispatcher_;
  std::vector<std::pair<std::string, std::string>> carried_;
};

TEST_F(HostControlTest, SetSeforimDbPathRefusesBlankAndMissingPathsAndSwitchesToAnExistingOne) {
  const auto current = Library("current");
  const auto next = Library("next");
  library::SeforimDbPathResolver::SavePath(current.string());
  Build();

  const auto info = Result<DbPathResult>("getSeforimDbPath");
  EXPECT_EQ(info.Path, current.string());
  EXPECT_TRUE(info.IsCustom && info.Exists && info.Readable);
  EXPECT_FALSE(info.ReadBusy || info.UpdateInterrupted || info.Restarting);
  EXPECT_EQ(info.InstanceId, Dispatcher::InstanceId());

  // Blanks and quotes are stripped before the check, so this input counts as empty. The refusal is
  // a successful answer with Error set, not a failed envelope, which is why Result can decode it.
  const auto blank = Result<DbPathResult>("setSeforimDbPath", MsgPack::Ser(schema::DbPathArgs{"  \"\" "}));
  EXPECT_EQ(blank.Error, "empty path");
  EXPECT_EQ(blank.Path, "");
  EXPECT_FALSE(blank.Restarting);
  const auto missing = (dir_ / "none.db").string();
  // The leading blank is trimmed, as the Path checked below shows by being equal to the name
  // without it.
  const auto not_found = Result<DbPathResult>("setSeforimDbPath", MsgPack::Ser(schema::DbPathArgs{" " + missing}));
  EXPECT_EQ(not_found.Error, "file not found");
  EXPECT_EQ(not_found.Path, missing);
  // A NUL would make the system look at the name before it: refused as every operation refuses it.
  const auto nul = Result<DbPathResult>("setSeforimDbPath",
                                        MsgPack::Ser(schema::DbPathArgs{current.string() + std::string("\0zz", 3)}));
  // The tail was built with its length of 3, because a string made from the bare literal would end
  // at the NUL and name the existing library.
  EXPECT_EQ(nul.Error, "invalid path");
  EXPECT_FALSE(nul.Exists || nul.Restarting);
  // Waits three times the restart delay, so a restart scheduled by one of the three refusals would
  // have shown by now.
  EXPECT_FALSE(lifetime_.WaitForStop(300ms));
  EXPECT_EQ(library::SeforimDbPathResolver::GetSavedPath(), current.string());
  // One saved before this refusal existed is no choice at all.
  EXPECT_FALSE(library::SeforimDbPathResolver::FileExists(current.string() + std::string("\0zz", 3)));

  // Quotes around the path are removed, and the bare path is what gets answered and saved.
  const auto switched =
      Result<DbPathResult>("setSeforimDbPath", MsgPack::Ser(schema::DbPathArgs{"\"" + next.string() + "\""}));
  EXPECT_EQ(switched.Path, next.string());
  EXPECT_TRUE(switched.IsCustom && switched.Exists && switched.Restarting);
  EXPECT_FALSE(switched.Error);
  EXPECT_FALSE(lifetime_.StopRequested());  // the answer comes before the restart
  EXPECT_TRUE(StopsSoon());
  EXPECT_EQ(library::SeforimDbPathResolver::GetSavedPath(), next.string());
  // One entry proves that the refused calls did not reach the callback.
  ASSERT_EQ(carried_.size(), 1u);
  EXPECT_EQ(carried_[0], std::pair(current.string(), next.string()));
}

TEST_F(HostControlTest, ClearSeforimDbPathFallsBackToTheDefaultLibraryAndRestarts) {
  const auto chosen = Library("chosen");
  // This is the default place below the redirected LocalAppData, where the lookup ends up once the
  // saved choice is gone.
  const auto own = dir_ / "data" / "Tamrisk" / "books" / "seforim.db";
  fs::create_directories(own.parent_path());
  fs::copy_file(chosen, own);
  library::SeforimDbPathResolver::SavePath(chosen.string());
  Build();
  const auto r = Result<DbPathResult>("clearSeforimDbPath");
  EXPECT_EQ(r.Path, own.string());
  EXPECT_FALSE(r.IsCustom);
  EXPECT_TRUE(r.Exists && r.Restarting);
  EXPECT_TRUE(StopsSoon());
  // The choice is removed, not replaced by the default path, so the setting reads as absent.
  EXPECT_FALSE(library::SeforimDbPathResolver::GetSavedPath());
}

TEST_F(HostControlTest, PickSeforimDbPathThroughTheDesktopPicker) {
  const auto picked = Library("picked");
  // The bin folder is still empty here, so the picker finds no program. That is a failed call, so
  // the envelope is read through Call.
  Build();
  EXPECT_EQ(Call("pickSeforimDbPath").Error, "pickSeforimDbPath: no file picker available");

  // Exit code 1 means that the user closed the dialog: a normal answer with Cancelled set and no
  // restart.
  FakePicker("", 1);
  const auto cancelled = Result<DbPathResult>("pickSeforimDbPath");
  EXPECT_TRUE(cancelled.Cancelled);
  EXPECT_FALSE(cancelled.Restarting);

  // A picked path passes the same existence check as a typed one, and a refusal leaves the service
  // running.
  FakePicker((dir_ / "gone.db").string(), 0);
  EXPECT_EQ(Result<DbPathResult>("pickSeforimDbPath").Error, "file not found");
  EXPECT_FALSE(lifetime_.WaitForStop(300ms));

  FakePicker(picked.string(), 0);
  const auto switched = Result<DbPathResult>("pickSeforimDbPath");
  EXPECT_EQ(switched.Path, picked.string());
  EXPECT_TRUE(switched.Restarting);
  EXPECT_TRUE(StopsSoon());
  EXPECT_EQ(library::SeforimDbPathResolver::GetSavedPath(), picked.string());

  FakePicker("", 3);  // the dialog could not be shown (no display)
  // Unlike code 1, code 3 makes the call itself fail, so a broken dialog is not mistaken for a
  // cancelled one.
  EXPECT_FALSE(Call("pickSeforimDbPath").Ok);
}

TEST_F(HostControlTest, FilePickerCommandLines) {
  // The count of 31 stops right after the last "*.*" and leaves out the closing NULs, so the
  // parser has to accept the end of the string as the end of a pattern.
  const auto filters = platform::NativeFilePicker::ParseSystemFilter(std::string("DB (*.db)\0*.db;*.sqlite\0All\0*.*\0\0", 31));
  ASSERT_EQ(filters.size(), 2u);
  EXPECT_EQ(filters[1].Display, "All");
  // A pattern with letters is listed in lower and upper case, while "*.*" appears once. The empty
  // start folder adds no argument. For zenity the name comes before the patterns, for kdialog
  // after them, with the filters joined by a newline.
  EXPECT_EQ(platform::NativeFilePicker::CommandFor("/usr/bin/zenity", filters, "T", ""),
            (std::vector<std::string>{"/usr/bin/zenity", "--file-selection", "--title=T",
                                      "--file-filter=DB (*.db) | *.db *.DB *.sqlite *.SQLITE", "--file-filter=All | *.*"}));
  EXPECT_EQ(platform::NativeFilePicker::CommandFor("/usr/bin/kdialog", filters, "T", "/home"),
            (std::vector<std::string>{"/usr/bin/kdialog", "--title", "T", "--getopenfilename", "/home",
                                      "*.db *.DB *.sqlite *.SQLITE|DB (*.db)\n*.*|All"}));
}

TEST_F(HostControlTest, TurnOffUpdatesAndIndexBuildReasons) {
  Build(std::make_shared<ReasonedFullText>());
  EXPECT_FALSE(Result<schema::BoolResult>("getTurnOffUpdates").Value);
  EXPECT_TRUE(Result<schema::BoolResult>("setTurnOffUpdates", MsgPack::Ser(schema::BoolArg{true})).Value);
  // The switch is stored as the text "True", so the registry is compared with a string and not a
  // boolean.
  EXPECT_EQ(library::AppSettingsRegistry::Get("Tamrisk", "UpdateChecker", "TurnOffUpdates", ""), "True");
  EXPECT_TRUE(Result<schema::BoolResult>("getTurnOffUpdates").Value);
  // The answer is the new value of the switch, so false here means that updates are on again, not
  // that the call failed.
  EXPECT_FALSE(Result<schema::BoolResult>("setTurnOffUpdates", MsgPack::Ser(schema::BoolArg{false})).Value);

  const auto reasons = Result<schema::IndexBuildReasons>("indexBuildReasons");
  ASSERT_TRUE(reasons.FullTextSearch);
  EXPECT_EQ(reasons.FullTextSearch->Reason, "changed while running: seforim DB content changed (tail)");
  EXPECT_FALSE(reasons.CatalogToc || reasons.LocalFiles);

  // Nothing recorded: a map of three nil values.
  const schema::Bytes none = MsgPack::Ser(schema::IndexBuildReasons{});
  // 0x83 opens a map of three, 0xae and 0xaa open strings of 14 and 10 characters, and 0xc0 is
  // nil. The literal is split before "F" and "C" because a hex escape would swallow those letters
  // as further digits; "L" is no hex digit and needs no split.
  const std::string expected = "\x83\xae" "FullTextSearch\xc0\xaa" "CatalogToc\xc0\xaaLocalFiles\xc0";
  EXPECT_EQ(std::string(none.begin(), none.end()), expected);
}

}  // namespace
}  // namespace orv::service

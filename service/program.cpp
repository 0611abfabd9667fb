#include "service/program.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/library/app_file_locator.h"
#include "core/library/sqlite_connection_factory.h"
#include "platform/process_spawn.h"
#include "service/data_host.h"
#include "service/data_root_lock.h"
#include "service/host.h"
#include "service/pipe_endpoints.h"
#include "service/pipe_server.h"
#include "service/service_registration.h"
#include "service/single_instance.h"
#include "service/user_session_binding.h"
#include "service/windows_service_mode.h"

namespace orv::service {
namespace {

constexpr const char* kHelp =
    "usage: orvanel [--install | --uninstall | --help | --version]\n"
    "\n"
    "Without an option, runs a console copy for this user: the pipe ORV_PIPE_NAME (default Orvanel), whose\n"
    "socket is @orvanel-pipe-<uid>/<name> (and a socket file of its own, below), and the loopback HTTP host,\n"
    "until \"shutdown\", SIGINT or SIGTERM.\n"
    "Started by the system's service manager, it is the installed service (pipe @orvanel-pipe/<name>, and the\n"
    "socket file /run/orvanel/pipe-<name>).\n"
    "\n"
    "  --install     register the installed service OrvanelSvc (as root; the executable and every folder\n"
    "                above it must be writable by root alone)\n"
    "  --uninstall   remove it\n"
    "  --help, -h    this text\n"
    "  --version     the version\n"
    "\n"
    "Data: ORV_DATA_DIR, else $XDG_DATA_HOME/orvanel (~/.local/share/orvanel); settings under\n"
    "$XDG_CONFIG_HOME/orvanel (~/.config/orvanel). The pipe's socket file, the console lock and the scratch space\n"
    "of conversions live in $XDG_RUNTIME_DIR/orvanel, or ~/.cache/orvanel/run without one.\n"
    "Log: standard output; ORV_LOG_LEVEL=debug adds the Debug lines.\n"
    "Exit status: 0 stopped normally; 1 failed to serve, install or uninstall; 2 an unknown argument; 3 not\n"
    "started, because the installed service or another copy serves the pipe or uses the data root.\n";

}  // namespace

int Program::Main(int argc, char** argv) { return Main(argc, argv, DataHostOptions{}); }

int Program::Main(int argc, char** argv, const DataHostOptions& options) {
  // What the service keeps for its user is that user's alone: every file and folder it makes is 0600 / 0700. The
  // programs it starts get the umask it was started with instead (an editor saves the user's files as usual).
  platform::SetChildUmask(umask(077));
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (!args.empty() && args[0] == "--install") return ServiceRegistration::Install();
  if (!args.empty() && args[0] == "--uninstall") return ServiceRegistration::Uninstall();
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (!args.empty() && args[0] == "--version") {
    std::printf("orvanel %s\n", std::string(kVersion).c_str());
    return 0;
  }
  // A mistyped option must not start a service.
  if (!args.empty()) {
    std::fprintf(stderr, "orvanel: unknown argument %s\n", args[0].c_str());
    std::fputs(kHelp, stderr);
    return kUsageError;
  }

  // Index paths with non-ASCII names need a UTF-8 locale in every library that converts paths.
  setenv("LC_ALL", "C.UTF-8", 1);
  PrepareProcessSignals();
  library::SqliteConnectionFactory::ConfigureProcess();

  if (WindowsServiceMode::IsWindowsService()) {
    // The other copies are ended once the user to serve is known, and only that user's (the binding).
    // The service manager's stop arrives as SIGTERM, which the host turns into its orderly stop.
    Host service_host;
    service_host.AddService(std::make_unique<UserSessionBinding>(service_host.Lifetime()));
    service_host.Run();
    return service_host.Lifetime().ExitCode();
  }

  std::string reason;
  if (!SingleInstanceInstalledServiceWins::ConsoleMayRun(reason)) {
    std::fprintf(stderr, "Not starting: %s.\n", reason.c_str());
    return kNotStarted;
  }
  // The pipe's sockets before anything else starts: a copy that cannot serve its pipe says why and starts nothing.
  DataHostOptions console = options;
  if (!console.pipe_endpoints) {
    const base::Logger log("PipeServer");
    std::string failure;
    auto endpoints = PipeEndpoints::Bind(PipeServer::ResolvePipeName(), /*service_mode=*/false, failure, log);
    if (!endpoints) {
      log.Error("{Failure}", fmt::arg("Failure", failure));
      return 1;
    }
    console.pipe_endpoints = std::make_shared<PipeEndpoints>(std::move(*endpoints));
  }
  // A copy on another pipe name does not share this data root's indexes and caches without a word.
  const auto data_root = library::AppFileLocator::DataRoot();
  const DataRootLock data_root_lock(data_root, console.pipe_endpoints->shown);
  if (data_root_lock.HeldByAnother()) {
    std::fprintf(stderr, "Not starting: the data root %s is in use by another copy (%s); give this one its own "
                 "ORV_DATA_DIR.\n", data_root.c_str(), data_root_lock.Holder().c_str());
    return kNotStarted;
  }
  auto host = BuildDataHost(args, console);
  host->Run();
  return host->Lifetime().ExitCode();
}

}  // namespace orv::service

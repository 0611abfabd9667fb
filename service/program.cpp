#include "service/program.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/library/sqlite_connection_factory.h"
#include "service/data_host.h"
#include "service/host.h"
#include "service/service_registration.h"
#include "service/single_instance.h"
#include "service/user_session_binding.h"
#include "service/windows_service_mode.h"

namespace orv::service {

int Program::Main(int argc, char** argv) { return Main(argc, argv, DataHostOptions{}); }

int Program::Main(int argc, char** argv, const DataHostOptions& options) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (!args.empty() && args[0] == "--install") return ServiceRegistration::Install();
  if (!args.empty() && args[0] == "--uninstall") return ServiceRegistration::Uninstall();

  // Index paths with non-ASCII names need a UTF-8 locale in every library that converts paths.
  setenv("LC_ALL", "C.UTF-8", 1);
  PrepareProcessSignals();
  library::SqliteConnectionFactory::ConfigureProcess();

  if (WindowsServiceMode::IsWindowsService()) {
    SingleInstanceInstalledServiceWins::EndOtherCopies();
    // The service manager's stop arrives as SIGTERM, which the host turns into its orderly stop.
    Host service_host;
    service_host.AddService(std::make_unique<UserSessionBinding>(service_host.Lifetime()));
    service_host.Run();
    return 0;
  }

  std::string reason;
  if (!SingleInstanceInstalledServiceWins::ConsoleMayRun(reason)) {
    std::fprintf(stderr, "Not starting: %s.\n", reason.c_str());
    return 0;
  }
  auto host = BuildDataHost(args, options);
  host->Run();
  return 0;
}

}  // namespace orv::service

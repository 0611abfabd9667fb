#pragma once
// Which copy of the service may run: in service mode the installed service ends the other copies
// of this executable; in console mode a copy on the default pipe name gives way to the installed
// service and to another console copy.
#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/service_manager.h"
#include "service/frame_protocol.h"

namespace orv::service {

struct SingleInstanceInstalledServiceWins {
  static constexpr std::string_view kServiceName = "OrvanelSvc";
  static constexpr std::string_view kDefaultPipeName = "Orvanel";
  static constexpr std::string_view kOtherPipePrefix = "Orvanel.";
  static constexpr std::string_view kConsoleMutexName = "Global\\OrvanelService-console-Orvanel";
  // The console mutex of this process's user: kConsoleMutexName + "/" + uid, as a console copy's pipe is its
  // user's own.
  static std::string ConsoleMutexName();

  // Service mode: asks the server of the default pipe to shut down, then ends every other process
  // that runs this same executable file (device and inode), except those serving another product
  // pipe ("Orvanel." + anything). A server of the default pipe gets 10 s before it is killed;
  // other copies are killed at once. Each kill is followed by a wait of up to 5 s.
  static void EndOtherCopies();

  // Console mode: false, with the reason, when this copy must not start. Only the default pipe
  // name is guarded; the console mutex is then held for the rest of the process's life.
  static bool ConsoleMayRun(std::string& reason);
  static bool ConsoleMayRun(const platform::ServiceManager& manager, std::string& reason);

  // Running or starting.
  static bool IsInstalledServiceRunning(const platform::ServiceManager& manager);
  // Starts a stopped service (without waiting); true also when it runs or starts already.
  static bool TryStartInstalledService(const platform::ServiceManager& manager);

  // The pid of the process serving the pipe's socket address, 0 when none answers within 2 s. With send_shutdown,
  // a server other than this process is sent the shutdown frame and given 2 s to answer.
  static pid_t ServerProcessOf(const std::string& address, bool send_shutdown);
  // The product's pipes listening on this machine (network namespace): "Orvanel" and "Orvanel.*", those of the
  // installed service and those of every user's console copy, each with its socket address.
  struct ProductPipe {
    std::string name;
    std::string address;
    bool operator==(const ProductPipe&) const = default;
  };
  static std::vector<ProductPipe> ProductPipes();
  // Their names.
  static std::vector<std::string> PipeNames();
  // {"Op": "shutdown"} as 13 bytes of MessagePack.
  static const Bytes& BuildShutdownFrame();
};

}  // namespace orv::service

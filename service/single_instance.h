#pragma once
// Which copy of the service may run: in service mode the installed service ends the other copies
// of this executable; in console mode a copy on the default pipe name gives way to the installed
// service and to another console copy.
#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "platform/service_manager.h"
#include "service/frame_protocol.h"

namespace orv::service {

struct SingleInstanceInstalledServiceWins {
  static constexpr std::string_view kServiceName = "OrvanelSvc";
  static constexpr std::string_view kDefaultPipeName = "Orvanel";
  static constexpr std::string_view kOtherPipePrefix = "Orvanel.";
  static constexpr std::string_view kConsoleMutexName = "Global\\OrvanelService-console-Orvanel";
  // The console mutex of this process's user: kConsoleMutexName + "/" + uid, as a console copy's pipe is its
  // user's own. Any user can bind an abstract name first, so another user's hold on it stops nobody.
  static std::string ConsoleMutexName();
  // The console lock: a file of this name in the user's private runtime folder (platform/runtime_folder.h).
  static constexpr std::string_view kConsoleLockName = "console-Orvanel.lock";
  // The whole search of the product's pipes (connecting, asking, waiting for the answers) ends within this.
  static constexpr std::chrono::milliseconds kPipeSearchTime{2000};

  // Service mode, once the user to serve is known: asks that user's servers of the default pipe to shut down,
  // then ends every other process of that user that runs this same executable file (device and inode), except
  // those serving another product pipe ("Orvanel." + anything). A server of the default pipe gets 10 s before it
  // is killed; other copies are killed at once. Each kill is followed by a wait of up to 5 s. Other users'
  // copies are never asked nor ended.
  static void EndOtherCopies(uid_t user);

  // Console mode: false, with the reason, when this copy must not start. Only the default pipe
  // name is guarded; the console lock is then held for the rest of the process's life: the lock file in the
  // user's private runtime folder, and the abstract mutex when it is free (for older copies that know only it;
  // held by this user, it refuses; held by another user, it changes nothing).
  static bool ConsoleMayRun(std::string& reason);
  static bool ConsoleMayRun(const platform::ServiceManager& manager, std::string& reason);

  // Running or starting.
  static bool IsInstalledServiceRunning(const platform::ServiceManager& manager);
  // Starts a stopped service (without waiting); true also when it runs or starts already.
  static bool TryStartInstalledService(const platform::ServiceManager& manager);

  // The product's pipes listening on this machine (network namespace): "Orvanel" and "Orvanel.*", those of the
  // installed service and those of every user's console copy, each with its socket address.
  struct ProductPipe {
    std::string name;
    std::string address;
    bool operator==(const ProductPipe&) const = default;
  };
  static std::vector<ProductPipe> ProductPipes();
  // The pipes of the installed service and of the user's console copies.
  static std::vector<ProductPipe> ProductPipesOf(uid_t user);
  // The pid of each pipe's server, 0 where none answers or it runs as another uid than user; all pipes are asked
  // at once and the whole search ends within kPipeSearchTime. A server of a default pipe other than this process
  // is sent the shutdown frame and waited for (within the same time) until it answers or closes.
  static std::vector<pid_t> ServerProcesses(const std::vector<ProductPipe>& pipes, uid_t user,
                                            base::Clock* clock = nullptr);
  // One address, asked the same way (send_shutdown: as a default pipe).
  static pid_t ServerProcessOf(const std::string& address, bool send_shutdown);
  // Their names.
  static std::vector<std::string> PipeNames();
  // {"Op": "shutdown"} as 13 bytes of MessagePack.
  static const Bytes& BuildShutdownFrame();
};

}  // namespace orv::service

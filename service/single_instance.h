#pragma once
// Which copy of the service may run.
#include <string>

namespace orv::service {

struct SingleInstanceInstalledServiceWins {
  // In service mode: ends other copies of this program serving the default pipe.
  static void EndOtherCopies();
  // In console mode: false, with the reason, when this copy must not start.
  static bool ConsoleMayRun(std::string& reason);
};

}  // namespace orv::service

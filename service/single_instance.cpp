#include "service/single_instance.h"

namespace orv::service {

void SingleInstanceInstalledServiceWins::EndOtherCopies() {}

bool SingleInstanceInstalledServiceWins::ConsoleMayRun(std::string& reason) {
  // A second copy on the same pipe name finds the name taken when it binds and stops by itself.
  reason.clear();
  return true;
}

}  // namespace orv::service

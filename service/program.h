#pragma once
// The executable's entry: install, uninstall, service mode or console mode.
#include "service/data_host.h"

namespace orv::service {

struct Program {
  static int Main(int argc, char** argv);
  // The same with the options of the console data host.
  static int Main(int argc, char** argv, const DataHostOptions& options);
};

}  // namespace orv::service

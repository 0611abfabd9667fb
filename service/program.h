#pragma once
// The executable's entry: install, uninstall, service mode or console mode.
#include <string_view>

#include "service/data_host.h"

namespace orv::service {

struct Program {
  static constexpr std::string_view kVersion = "1.0";
  // The exit status of a console copy that gives way to the installed service or another copy.
  static constexpr int kNotStarted = 3;
  // The exit status for an argument that is none of the options.
  static constexpr int kUsageError = 2;

  static int Main(int argc, char** argv);
  // The same with the options of the console data host.
  static int Main(int argc, char** argv, const DataHostOptions& options);
};

}  // namespace orv::service

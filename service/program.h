#pragma once
// The executable's entry: install, uninstall, service mode or console mode.
namespace orv::service {

struct Program {
  static int Main(int argc, char** argv);
};

}  // namespace orv::service

#pragma once
// The command line every tool of this folder keeps: "--help" anywhere, or "-h" first, prints the usage on standard
// output and exits 0; a usage error prints the problem and the usage on standard error and exits 2; a failure exits
// 1 with a message that names the file it concerns.
#include <cstdio>
#include <string_view>

namespace orv::tools {

inline bool HelpAsked(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "-h") return true;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--help") return true;
  }
  return false;
}

// Prints the usage on standard output; returns 0, the status of a help request.
inline int Help(std::string_view usage) {
  std::fwrite(usage.data(), 1, usage.size(), stdout);
  return 0;
}

// Prints "<problem>" (when given) and the usage on standard error; returns 2, the status of a usage error.
inline int UsageError(std::string_view usage, std::string_view problem = {}) {
  if (!problem.empty()) std::fprintf(stderr, "%.*s\n", static_cast<int>(problem.size()), problem.data());
  std::fwrite(usage.data(), 1, usage.size(), stderr);
  return 2;
}

}  // namespace orv::tools

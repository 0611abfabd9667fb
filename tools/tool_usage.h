#pragma once
// The command line every tool of this folder keeps: "--help" anywhere, or "-h" first, prints the usage on standard
// output and exits 0; a usage error (an option the tool does not have, too few or too many arguments) prints the
// problem and the usage on standard error and exits 2; a failure exits 1 with a message that names the file it
// concerns. A tool writes no file that exists already unless given --force, and never one of its own inputs.
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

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

// An argument that looks like an option ("-x", "--x") and is none of the tool's: a usage error. "-" alone is no
// option.
inline bool LooksLikeOption(std::string_view arg) { return arg.size() > 1 && arg[0] == '-'; }

// The first argument that looks like an option and is none of the tool's, or nothing: `flags` stand alone,
// `with_value` take the next argument as their value (which may then look like anything).
inline std::optional<std::string> UnknownOption(int argc, char** argv, std::initializer_list<std::string_view> flags,
                                                std::initializer_list<std::string_view> with_value = {}) {
  const auto among = [](std::string_view arg, std::initializer_list<std::string_view> names) {
    for (const auto name : names) {
      if (arg == name) return true;
    }
    return false;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (among(arg, with_value)) {
      ++i;
    } else if (LooksLikeOption(arg) && !among(arg, flags) && arg != "--help" && arg != "-h") {
      return std::string(arg);
    }
  }
  return std::nullopt;
}

// Why the tool may not write `out`, or nothing when it may: it is one of the inputs (never, whatever --force says),
// or it exists and force is not set.
inline std::optional<std::string> OutputRefusal(const std::string& out, bool force,
                                                const std::vector<std::string>& inputs = {}) {
  std::error_code ec;
  for (const auto& input : inputs) {
    if (!input.empty() && std::filesystem::equivalent(out, input, ec)) return out + " is an input of this run";
  }
  if (!force && std::filesystem::exists(std::filesystem::symlink_status(out, ec))) {
    return out + " exists; give --force to overwrite it";
  }
  return std::nullopt;
}

}  // namespace orv::tools

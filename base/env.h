#pragma once
// Environment variables.
#include <optional>
#include <string>

namespace orv::base {

// The variable's value, or nothing when it is not set.
std::optional<std::string> GetEnv(const char* name);

// The value when it is set and not empty, else the fallback.
std::string GetEnvOr(const char* name, const std::string& fallback);

}  // namespace orv::base

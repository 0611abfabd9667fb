/*
 * Copies environment values into strings of their own, which later changes to the environment
 * leave untouched.
 */
#include "base/env.h"

#include <cstdlib>

namespace orv::base {

std::optional<std::string> GetEnv(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

std::string GetEnvOr(const char* name, const std::string& fallback) {
  auto v = GetEnv(name);
  return v && !v->empty() ? *v : fallback;
}

}  // namespace orv::base

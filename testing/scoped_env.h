#pragma once
// Sets or unsets environment variables for a test and puts back what was there when it ends. Header-only: any
// test may use it.
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orv::testing {

class ScopedEnv {
 public:
  ScopedEnv() = default;
  // One variable; a null value unsets it.
  ScopedEnv(const char* name, const char* value) { value ? Set(name, value) : Unset(name); }
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        unsetenv(it->first.c_str());
      }
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  void Set(const std::string& name, const std::string& value) {
    Save(name);
    setenv(name.c_str(), value.c_str(), 1);
  }
  void Unset(const std::string& name) {
    Save(name);
    unsetenv(name.c_str());
  }

 private:
  void Save(const std::string& name) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace orv::testing

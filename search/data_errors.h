#pragma once
// Failures of the full-text engine's own files: damaged data (the caller rebuilds or falls back) and inputs the
// file formats cannot hold.
#include <stdexcept>
#include <string>

namespace orv::search {

// A file or record that does not hold what its format says (bad magic, counts or offsets out of range).
class InvalidDataError : public std::runtime_error {
 public:
  explicit InvalidDataError(const std::string& message) : std::runtime_error(message) {}
};

// An input the format cannot represent (too long a text, a row id outside its range).
class NotSupportedError : public std::runtime_error {
 public:
  explicit NotSupportedError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace orv::search

#pragma once
// The two failures of viewer requests whose text front ends recognise: an open that failed for a known reason
// ("RoveDizIzurOpenFailed:" + code + ": " + message) and a document that is not open any more, was closed while
// the request waited, or whose file changed on disk ("RoveDizIzurSourceChanged: " + message).
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "base/errors.h"

namespace orv::viewer {

class RoveDizIzurOpenFailedException : public std::runtime_error {
 public:
  RoveDizIzurOpenFailedException(std::string code, std::string_view message, std::exception_ptr inner)
      : std::runtime_error(MessageFor(code, message)), code_(std::move(code)), inner_(std::move(inner)) {}

  // "RoveDizIzurOpenFailed" + ":" + code + ": " + message; the service words its own refusals with it too.
  static std::string MessageFor(std::string_view code, std::string_view message) {
    return "RoveDizIzurOpenFailed:" + std::string(code) + ": " + std::string(message);
  }
  const std::string& Code() const { return code_; }
  const std::exception_ptr& Inner() const { return inner_; }

 private:
  std::string code_;
  std::exception_ptr inner_;
};

class RoveDizIzurSourceChangedException : public base::IoError {
 public:
  explicit RoveDizIzurSourceChangedException(std::string_view message)
      : base::IoError("RoveDizIzurSourceChanged: " + std::string(message)) {}
};

}  // namespace orv::viewer

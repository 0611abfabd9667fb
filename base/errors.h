#pragma once
// The failure categories the project sorts by. Each is a std::runtime_error carrying its message ("Zip: …");
// callers test a category with one dynamic_cast, so no type derives from a category it does not belong to.
// Cancellation is base::OperationCancelled (base/cancel.h), out of memory std::bad_alloc.
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

namespace orv::base {

// Reading or writing a file or stream failed.
class IoError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class FileNotFoundError : public IoError {
 public:
  using IoError::IoError;
};

class DirectoryNotFoundError : public IoError {
 public:
  using IoError::IoError;
};

// The data ended before its format said it would: a fault of the content, not of the device.
class EndOfDataError : public IoError {
 public:
  using IoError::IoError;
};

class AccessDeniedError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An input the code cannot represent or a feature it does not offer.
class NotSupportedError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A file or record that does not hold what its format says (bad magic, counts or offsets out of range).
class InvalidDataError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class XmlError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A text that does not have the form it must have (a number, a date, a colour).
class FormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class IndexOutOfRangeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ArgumentError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An argument outside its range; keeps the argument's name.
class ArgumentOutOfRangeError : public ArgumentError {
 public:
  ArgumentOutOfRangeError(std::string param_name, const std::string& message)
      : ArgumentError(message), param_name_(std::move(param_name)) {}
  const std::string& ParamName() const { return param_name_; }

 private:
  std::string param_name_;
};

class OverflowError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The object is not in a state that allows the call.
class InvalidOperationError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The object was disposed before the call.
class ObjectDisposedError : public InvalidOperationError {
 public:
  using InvalidOperationError::InvalidOperationError;
};

}  // namespace orv::base

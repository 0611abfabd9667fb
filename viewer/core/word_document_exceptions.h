#pragma once
// The errors every format shares: the source file changed on disk since the document was opened, an operation
// reached a document that was closed meanwhile, a file that is stored online only could not be read, and an
// encrypted document.
#include <exception>
#include <string>
#include <utility>

#include "base/errors.h"

namespace orv::viewer {

class WordDocumentSourceChangedException : public base::IoError {
 public:
  explicit WordDocumentSourceChangedException(std::string path)
      : base::IoError("The document changed on disk since it was opened: " + path), path_(std::move(path)) {}
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

class WordDocumentClosedException : public base::IoError {
 public:
  WordDocumentClosedException(const std::string& message, std::exception_ptr inner)
      : base::IoError(message), inner_(std::move(inner)) {}
  // The failure that met the closed document, or null.
  const std::exception_ptr& Inner() const { return inner_; }

 private:
  std::exception_ptr inner_;
};

// An I/O failure on a file that is only a cloud placeholder; the message names the file and says what to do.
class WordDocumentOnlineOnlyException : public base::IoError {
 public:
  WordDocumentOnlineOnlyException(const std::string& message, std::exception_ptr inner)
      : base::IoError(message), inner_(std::move(inner)) {}
  const std::exception_ptr& Inner() const { return inner_; }

 private:
  std::exception_ptr inner_;
};

// A document the viewer cannot read because it is encrypted (thrown by the formats that detect it).
class WordDocumentEncryptedException : public base::NotSupportedError {
 public:
  using base::NotSupportedError::NotSupportedError;
};

}  // namespace orv::viewer

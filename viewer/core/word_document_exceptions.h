#pragma once
// The errors every format shares: the source file changed on disk since the document was opened, an operation
// reached a document that was closed meanwhile, and a password-protected file that no format can read.
#include <exception>
#include <string>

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

// A password-protected (encrypted) document: the formats refuse it, and the opener reports it as such.
class WordDocumentEncryptedException : public base::NotSupportedError {
 public:
  using base::NotSupportedError::NotSupportedError;
};

}  // namespace orv::viewer

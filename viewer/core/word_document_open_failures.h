#pragma once
// Sorts the failure of an open into the few codes front ends tell apart (encrypted, damaged, online only, not
// found, not supported, access denied); 0 leaves the failure as it is.
#include <cstdint>
#include <exception>
#include <string_view>

namespace orv::viewer {

class WordDocumentOpenFailures {
 public:
  static constexpr std::int32_t kNotClassified = 0;
  static constexpr std::int32_t kEncrypted = 1;
  static constexpr std::int32_t kCorrupt = 2;
  static constexpr std::int32_t kOnlineOnly = 3;
  static constexpr std::int32_t kNotFound = 4;
  static constexpr std::int32_t kUnsupported = 5;
  static constexpr std::int32_t kAccessDenied = 6;

  // First match wins: exactly WordDocumentEncryptedException 1; exactly WordDocumentOnlineOnlyException 3;
  // FileNotFoundError (or derived) or exactly DirectoryNotFoundError 4; AccessDeniedError (or derived) 6;
  // NotSupportedError (or derived) 5; exactly InvalidDataError, EndOfDataError (or derived), exactly XmlError,
  // FormatError (or derived), exactly IndexOutOfRangeError, ArgumentOutOfRangeError (or derived), exactly
  // OverflowError 2; else 0. A std::system_error of the generic or system category counts as the category
  // ThrowFileError gives its errno.
  static std::int32_t Classify(const std::exception& error);
  static std::int32_t Classify(const std::exception_ptr& error);

  // "encrypted", "corrupt", "online-only", "not-found", "unsupported", "access-denied"; empty for 0 and others.
  static std::string_view CodeText(std::int32_t code);
};

}  // namespace orv::viewer

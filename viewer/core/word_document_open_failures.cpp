/*
 * Turns a caught exception into a failure code by its dynamic type, and a code into a short text.
 * The exception_ptr overload rethrows to reach the object and hands it to the reference overload.
 * That one sends a std::system_error through ThrowFileError first and sorts the exception thrown
 * there; other errors go straight to ClassifyCategory.
 */
#include "viewer/core/word_document_open_failures.h"

#include <system_error>
#include <typeinfo>

#include "base/errors.h"
#include "viewer/core/file_stamp.h"
#include "viewer/core/word_document_exceptions.h"
#include "viewer/core/word_document_xml.h"

namespace orv::viewer {
namespace {

template <class T>
bool Is(const std::exception& e) {
  return dynamic_cast<const T*>(&e) != nullptr;
}

template <class T>
bool Exactly(const std::exception& e) {
  // typeid of a polymorphic reference gives the dynamic type, so a class derived from T does not
  // match here, unlike in Is.
  return typeid(e) == typeid(T);
}

std::int32_t ClassifyCategory(const std::exception& e) {
  using W = WordDocumentOpenFailures;
  if (Exactly<WordDocumentEncryptedException>(e)) return W::kEncrypted;
  if (Exactly<WordDocumentOnlineOnlyException>(e)) return W::kOnlineOnly;
  if (Is<base::FileNotFoundError>(e) || Exactly<base::DirectoryNotFoundError>(e)) return W::kNotFound;
  if (Is<base::AccessDeniedError>(e)) return W::kAccessDenied;
  if (Is<base::NotSupportedError>(e)) return W::kUnsupported;
  // A part that is not well-formed XML is the XML syntax error of the open; any other failure to read the file
  // (an I/O error) leaves nothing readable either.
  if (Exactly<base::InvalidDataError>(e) || Is<base::EndOfDataError>(e) || Exactly<base::XmlError>(e) ||
      Exactly<WordXmlMalformedError>(e) || Exactly<base::IoError>(e) ||
      Is<base::FormatError>(e) || Exactly<base::IndexOutOfRangeError>(e) || Is<base::ArgumentOutOfRangeError>(e) ||
      Exactly<base::OverflowError>(e)) {
    return W::kCorrupt;
  }
  return W::kNotClassified;
}

}  // namespace

std::int32_t WordDocumentOpenFailures::Classify(const std::exception& error) {
  if (const auto* system = dynamic_cast<const std::system_error*>(&error)) {
    const std::error_category& category = system->code().category();
    // The number of another category, such as a future error, is no errno and would be mapped to
    // an unrelated file error.
    if (category != std::generic_category() && category != std::system_category()) return kNotClassified;
    try {
      ThrowFileError(system->code().value(), system->what());
    } catch (const std::exception& mapped) {
      // The mapped exception goes to ClassifyCategory, not back to Classify, so the mapping
      // happens at most once.
      return ClassifyCategory(mapped);
    }
  }
  return ClassifyCategory(error);
}

std::int32_t WordDocumentOpenFailures::Classify(const std::exception_ptr& error) {
  // Rethrowing a null exception_ptr is undefined, so null must be answered before the try.
  if (!error) return kNotClassified;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return Classify(e);
  } catch (...) {
    // Reached by thrown values that are not a std::exception, such as an int.
    return kNotClassified;
  }
}

std::string_view WordDocumentOpenFailures::CodeText(std::int32_t code) {
  switch (code) {
    case kEncrypted: return "encrypted";
    case kCorrupt: return "corrupt";
    case kOnlineOnly: return "online-only";
    case kNotFound: return "not-found";
    case kUnsupported: return "unsupported";
    case kAccessDenied: return "access-denied";
    default: return {};
  }
}

}  // namespace orv::viewer

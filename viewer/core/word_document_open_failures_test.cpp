/*
 * Runs a table of exceptions through Classify and compares the codes, then checks the text of
 * every code. The table enters by the exception_ptr overload, which passes real exceptions on to
 * the reference overload, so both are exercised. Expected codes are written as plain numbers, so
 * renumbering a constant fails the test.
 */
#include "viewer/core/word_document_open_failures.h"

#include <gtest/gtest.h>

#include <future>
#include <new>
#include <system_error>

#include "base/cancel.h"
#include "base/errors.h"
#include "viewer/core/word_document_exceptions.h"
#include "viewer/core/word_document_xml.h"

namespace orv::viewer {
namespace {

// A type derived from a category that is matched only exactly.
class DerivedInvalidData : public base::InvalidDataError {
 public:
  using base::InvalidDataError::InvalidDataError;
};

TEST(WordDocumentOpenFailuresTest, ClassifiesEveryCategory) {
  struct Case {
    const char* name;
    std::exception_ptr error;
    std::int32_t code;
  };
  // The generic lambda keeps the concrete type of its argument. Taking a std::exception by value
  // would slice the object, and the type tests would then see only the base.
  const auto make = [](auto e) { return std::make_exception_ptr(e); };
  // The derived invalid data row gives 0 because its base is matched only exactly. The errno rows
  // use both the generic and the system category, while the future error has a category of its own
  // and stays 0. The last two rows hold no std::exception at all and end in the exception_ptr
  // overload.
  const Case cases[] = {
      {"encrypted", make(WordDocumentEncryptedException("e")), 1},
      {"online only", make(WordDocumentOnlineOnlyException("o", nullptr)), 3},
      {"file not found", make(base::FileNotFoundError("f")), 4},
      {"directory not found", make(base::DirectoryNotFoundError("d")), 4},
      {"access denied", make(base::AccessDeniedError("a")), 6},
      {"not supported", make(base::NotSupportedError("n")), 5},
      {"invalid data", make(base::InvalidDataError("i")), 2},
      {"end of data", make(base::EndOfDataError("eod")), 2},
      {"xml", make(base::XmlError("x")), 2},
      {"format", make(base::FormatError("fmt")), 2},
      {"index out of range", make(base::IndexOutOfRangeError("r")), 2},
      {"argument out of range", make(base::ArgumentOutOfRangeError("count", "r")), 2},
      {"overflow", make(base::OverflowError("o")), 2},
      {"derived invalid data", make(DerivedInvalidData("i")), 0},
      {"io", make(base::IoError("io")), 2},
      {"malformed part", make(WordXmlMalformedError("_rels/.rels", base::XmlError("x"))), 2},
      {"source changed", make(WordDocumentSourceChangedException("/a.docx")), 0},
      {"closed", make(WordDocumentClosedException("c", nullptr)), 0},
      {"argument", make(base::ArgumentError("a")), 0},
      {"invalid operation", make(base::InvalidOperationError("i")), 0},
      {"disposed", make(base::ObjectDisposedError("d")), 0},
      {"cancelled", make(base::OperationCancelled()), 0},
      {"out of memory", make(std::bad_alloc()), 0},
      {"plain", make(std::runtime_error("r")), 0},
      {"ENOENT", make(std::system_error(ENOENT, std::generic_category(), "open")), 4},
      {"ENOTDIR", make(std::system_error(ENOTDIR, std::system_category(), "open")), 4},
      {"EACCES", make(std::system_error(EACCES, std::generic_category(), "open")), 6},
      {"EIO", make(std::system_error(EIO, std::generic_category(), "read")), 2},
      {"not an errno", make(std::system_error(std::make_error_code(std::future_errc::no_state))), 0},
      {"null", nullptr, 0},
      {"not an exception", make(42), 0},
  };
  // The name is printed on failure, since an exception_ptr says nothing readable about its
  // content.
  for (const Case& c : cases) EXPECT_EQ(WordDocumentOpenFailures::Classify(c.error), c.code) << c.name;

  // The index is the code: 0 and 7 lie on either side of the named codes 1 to 6 and must give an
  // empty text.
  const char* texts[] = {"", "encrypted", "corrupt", "online-only", "not-found", "unsupported", "access-denied", ""};
  for (std::int32_t code = 0; code <= 7; ++code) EXPECT_EQ(WordDocumentOpenFailures::CodeText(code), texts[code]);
}

}  // namespace
}  // namespace orv::viewer

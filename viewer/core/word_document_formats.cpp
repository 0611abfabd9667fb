/*
 * Fills every slot of a default-made format table with something callable, so a caller need not
 * test for an empty std::function. The open slots hold lambdas that throw when they are called,
 * not when the table is built, so constructing the table cannot fail for want of a format.
 * Assigning a real function to a slot replaces its lambda.
 */
#include "viewer/core/word_document_formats.h"

#include "base/errors.h"

namespace orv::viewer {
namespace {

WordDocumentOpen NotYet(const char* message) {
  // The lambda keeps the pointer and not the text, so the message must outlive the table; string
  // literals do.
  return [message](const std::string&, const WordIndexPolicy*, WordDocumentIndexProgressReceiver,
                   std::stop_token) -> std::unique_ptr<IWordWindowedDocument> {
    throw base::NotSupportedError(message);
  };
}

WordDocumentFlaggedOpen NotYet(const char* plain, const char* flagged) {
  return [plain, flagged](const std::string&, bool flag, const WordIndexPolicy*, WordDocumentIndexProgressReceiver,
                          std::stop_token) -> std::unique_ptr<IWordWindowedDocument> {
    throw base::NotSupportedError(flag ? flagged : plain);
  };
}

}  // namespace

WordDocumentFormats::WordDocumentFormats()
    : OpenText(NotYet("Plain-text documents cannot be opened yet.", "Web archive documents cannot be opened yet.")),
      OpenRtf(NotYet("RTF documents cannot be opened yet.")),
      OpenDocx(NotYet("DOCX documents cannot be opened yet.")),
      OpenOdt(NotYet("OpenDocument documents cannot be opened yet.", "OpenDocument documents cannot be opened yet.")),
      OpenDoc(NotYet("Word 97-2003 documents cannot be opened yet.")),
      IsOpenDocumentTextPackage([](ISeekableReadStream&) { return false; }),
      IsFlatOpenDocumentText([](ISeekableReadStream&) { return false; }),
      DocumentTitle([](const IWordWindowedDocument&) { return std::optional<std::string>(); }) {}

}  // namespace orv::viewer

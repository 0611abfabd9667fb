#include "viewer/doc/doc_binary_container.h"

#include "base/errors.h"
#include "viewer/core/word_document_exceptions.h"

namespace orv::viewer {

DocBinaryContainer::DocBinaryContainer(ISeekableReadStream& file)
    : compound_file_(std::make_unique<CompoundFileReader>(file)) {
  ThrowWhenEncryptedPackage(*compound_file_);
  word_document_ = compound_file_->OpenRootStream("WordDocument");
  if (!word_document_) throw base::InvalidDataError("No WordDocument stream \u2014 not a Word binary file.");
  fib_ = std::make_unique<DocBinaryFileInformationBlock>(*word_document_);
  table_stream_ = compound_file_->OpenRootStream(fib_->TableStreamName());
  if (!table_stream_) throw base::InvalidDataError("Table stream " + fib_->TableStreamName() + " is missing.");
}

void DocBinaryContainer::ThrowWhenEncryptedPackage(const CompoundFileReader& compound_file) {
  if (compound_file.FindRootChild("EncryptedPackage") && compound_file.FindRootChild("EncryptionInfo")) {
    throw WordDocumentEncryptedException("Encrypted (password-protected) Word 2007+ documents are not supported.");
  }
}

}  // namespace orv::viewer

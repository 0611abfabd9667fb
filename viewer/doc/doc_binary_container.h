#pragma once
// Opens a .doc as far as its text: the compound file, the refusal of encrypted Word 2007+ packages, the
// "WordDocument" stream, its file information block and the table stream it names. The document reads the rest
// through these. Streams hold non-owning references to the file stream, which stays the caller's.
#include <memory>

#include "viewer/core/seekable_read_stream.h"
#include "viewer/doc/compound_file_reader.h"
#include "viewer/doc/doc_binary_file_information_block.h"

namespace orv::viewer {

class DocBinaryContainer {
 public:
  // Throws the refusals of the compound file and the FIB, WordDocumentEncryptedException for an encrypted
  // package, and InvalidDataError when the WordDocument or the table stream is missing.
  explicit DocBinaryContainer(ISeekableReadStream& file);

  // WordDocumentEncryptedException when the root holds both "EncryptedPackage" and "EncryptionInfo".
  static void ThrowWhenEncryptedPackage(const CompoundFileReader& compound_file);

  CompoundFileReader& CompoundFile() { return *compound_file_; }
  ISeekableReadStream& WordDocumentStream() { return *word_document_; }
  ISeekableReadStream& TableStream() { return *table_stream_; }
  const DocBinaryFileInformationBlock& Fib() const { return *fib_; }

 private:
  std::unique_ptr<CompoundFileReader> compound_file_;
  std::unique_ptr<ISeekableReadStream> word_document_;
  std::unique_ptr<DocBinaryFileInformationBlock> fib_;
  std::unique_ptr<ISeekableReadStream> table_stream_;
};

}  // namespace orv::viewer

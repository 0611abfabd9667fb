#pragma once
// Turns a file path into an open windowed document: recognises the format from the first four bytes (and, for a
// few cases, the extension), hands the file to that format's open, replaces an I/O failure on a file stored
// online only by a message that says so, and explains why an unrecognised file cannot be opened. Keeps no state
// of its own, so opens may run on several threads at once.
#include <exception>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "viewer/core/word_document_exceptions.h"
#include "viewer/core/word_document_formats.h"

namespace orv::viewer {

enum class WordDocumentFormat {
  Docx,
  WordBinary,
  WebArchive,
  Rtf,
  OpenDocumentPackage,
  FlatOpenDocument,
  Unrecognised,
  Text
};

class WordWindowedDocumentOpener {
 public:
  static constexpr std::size_t kHeaderBlockBytes = 4096;
  // Whether a file is only a placeholder of a cloud store; the probe of the platform by default.
  using LocalityProbe = std::function<bool(const std::string& path)>;

  explicit WordWindowedDocumentOpener(WordDocumentFormats formats, LocalityProbe isNotFullyLocal = IsNotFullyLocal);

  // Detects the format and opens the file with that format's open (policy null: WordIndexPolicy::Default()). An
  // I/O failure other than a source change on a file that is not fully local becomes
  // WordDocumentOnlineOnlyException; an unrecognised file fails with DescribeUnknown's exception.
  std::unique_ptr<IWordWindowedDocument> Open(const std::string& path, const WordIndexPolicy* policy,
                                              WordDocumentIndexProgressReceiver progress,
                                              std::stop_token cancel) const;

  // ".txt" is text whatever it holds; then "PK" (an OpenDocument text package, else DOCX), "<" or a UTF-8 byte
  // order mark when the file is a flat OpenDocument text, D0 CF 11 E0, "MIME", "{\"; then ".mht" and ".mhtml";
  // then a file whose header block (within its first 4 KiB) holds "MIME-Version:" and a multipart or text/html
  // Content-Type is a web archive; else Unrecognised. Missing bytes of a short file read as zero.
  WordDocumentFormat DetectFormat(const std::string& path) const;

  // The not-supported error of a known old or foreign format (Word 1.x and 2.0, Word 2003 XML, HTML pages), else
  // InvalidDataError "Not a Word, RTF, text or OpenDocument file (no known signature).", from the first 4 KiB.
  static std::exception_ptr DescribeUnknown(const std::string& path);

  // Linux files carry no cloud-placeholder attributes: always false.
  static bool IsNotFullyLocal(const std::string& path);

  // The online-only error for a failure of the file at path.
  static WordDocumentOnlineOnlyException OnlineOnly(const std::string& path, const std::exception& error,
                                                    std::exception_ptr inner);

  const WordDocumentFormats& Formats() const { return formats_; }

 private:
  std::unique_ptr<IWordWindowedDocument> OpenByFormat(const std::string& path, const WordIndexPolicy* policy,
                                                      WordDocumentIndexProgressReceiver progress,
                                                      std::stop_token cancel) const;

  WordDocumentFormats formats_;
  LocalityProbe is_not_fully_local_;
};

}  // namespace orv::viewer

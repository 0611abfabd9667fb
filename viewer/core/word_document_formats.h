#pragma once
// The open operations of the document formats, as the opener reaches them. The formats build on the viewer core,
// so the core cannot call them: the composition root fills this table. A default-made table opens nothing: each
// open slot throws NotSupportedError "… documents cannot be opened yet.", the two OpenDocument tests answer false
// and DocumentTitle gives none.
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "viewer/core/seekable_read_stream.h"
#include "viewer/core/word_document_index_policy.h"
#include "viewer/core/word_document_index_progress.h"
#include "viewer/core/word_windowed_document.h"

namespace orv::viewer {

// (path, policy or null for WordIndexPolicy::Default(), progress receiver or empty, cancellation) → a ready
// document whose file handle is already released.
using WordDocumentOpen = std::function<std::unique_ptr<IWordWindowedDocument>(
    const std::string& path, const WordIndexPolicy* policy, WordDocumentIndexProgressReceiver progress,
    std::stop_token cancel)>;
// The same with the format's one flag (webArchive for text, flatFile for OpenDocument).
using WordDocumentFlaggedOpen = std::function<std::unique_ptr<IWordWindowedDocument>(
    const std::string& path, bool flag, const WordIndexPolicy* policy, WordDocumentIndexProgressReceiver progress,
    std::stop_token cancel)>;
// Looks at a file's content from where it lies; rewinds the stream to 0 itself.
using WordDocumentContentTest = std::function<bool(ISeekableReadStream& stream)>;

struct WordDocumentFormats {
  WordDocumentFormats();

  WordDocumentFlaggedOpen OpenText;  // flag: webArchive (a MIME web archive instead of plain text)
  WordDocumentOpen OpenRtf;
  WordDocumentOpen OpenDocx;
  WordDocumentFlaggedOpen OpenOdt;  // flag: flatFile (a flat XML file instead of a package)
  WordDocumentOpen OpenDoc;         // Word 97-2003 compound files
  // A zip package whose media type is that of an OpenDocument text or text template.
  WordDocumentContentTest IsOpenDocumentTextPackage;
  // An XML file whose root is the OpenDocument office document with a text media type.
  WordDocumentContentTest IsFlatOpenDocumentText;
  // The document's own title (text and web-archive documents), none for every other document.
  std::function<std::optional<std::string>(const IWordWindowedDocument& document)> DocumentTitle;
};

}  // namespace orv::viewer

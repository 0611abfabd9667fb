/*
 * Finds out what kind of document a path holds and passes it to the matching function of the
 * format table. Open wraps the whole course: OpenByFormat calls DetectFormat, dispatches on its
 * result, and for an unrecognised file throws what DescribeUnknown makes of the first bytes. A
 * failure in that course comes back to Open, which decides whether it is shown as an online-only
 * error. The format's open gets the path and not the detection stream, so no read position carries
 * over.
 */
#include "viewer/core/word_windowed_document_opener.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/errors.h"
#include "viewer/core/word_document_exceptions.h"
#include "viewer/core/word_document_file_stream.h"

namespace orv::viewer {
namespace {

std::string LowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The extension of the file name, dot included, lower-cased; empty when there is none.
std::string LowerExtension(const std::string& path) {
  // In "/a.b/readme" the last dot lies before the last slash, so it belongs to a directory and the
  // result is empty.
  const std::size_t slash = path.find_last_of('/');
  const std::size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return LowerAscii(std::string_view(path).substr(dot));
}

std::string FileName(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsIoFailure(const std::exception& error) {
  // Tested first so that a changed source is not taken for an I/O failure, whatever its exception
  // type derives from.
  if (dynamic_cast<const WordDocumentSourceChangedException*>(&error)) return false;
  return dynamic_cast<const base::IoError*>(&error) || dynamic_cast<const std::system_error*>(&error);
}

// A MIME message's header block (before the first empty line, within the bytes given) that holds "MIME-Version:"
// and a multipart or text/html Content-Type: a web archive whatever its first line ("From: <Saved by ...>").
bool HasWebArchiveHeaders(std::string_view text) {
  bool version = false;
  bool page_type = false;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) break;  // the block does not end within the bytes read
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The empty line ends the headers, so both flags must be set by here; the two fields may come
    // in either order.
    if (line.empty()) return version && page_type;
    // A folded line such as a boundary parameter can lack a colon and would then end the scan
    // below as a non-header.
    if (line.front() == ' ' || line.front() == '\t') continue;  // a folded continuation
    const std::size_t colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos) return false;
    const std::string name = LowerAscii(line.substr(0, colon));
    if (name.find_first_of(" \t") != std::string::npos) return false;  // not a header line
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    if (name == "mime-version") version = true;
    if (name == "content-type") {
      // Parameters and case do not count: "Text/HTML ; charset=utf-8" becomes "text/html". A later
      // Content-Type line overrides an earlier one.
      std::string media = LowerAscii(value.substr(0, value.find(';')));
      while (!media.empty() && (media.back() == ' ' || media.back() == '\t')) media.pop_back();
      page_type = media.rfind("multipart/", 0) == 0 || media == "text/html";
    }
  }
  return false;
}

// Namespace of WordprocessingML 2003, without its scheme.
constexpr std::string_view kWord2003XmlNamespace = "schemas.microsoft.com/office/word/2003/wordml";

}  // namespace

WordWindowedDocumentOpener::WordWindowedDocumentOpener(WordDocumentFormats formats, LocalityProbe isNotFullyLocal)
    : formats_(std::move(formats)), is_not_fully_local_(std::move(isNotFullyLocal)) {}

std::unique_ptr<IWordWindowedDocument> WordWindowedDocumentOpener::Open(const std::string& path,
                                                                        const WordIndexPolicy* policy,
                                                                        WordDocumentIndexProgressReceiver progress,
                                                                        std::stop_token cancel) const {
  try {
    // Detection runs inside the try as well, so a placeholder that already fails on its first
    // bytes gets the same message.
    return OpenByFormat(path, policy, std::move(progress), std::move(cancel));
  } catch (const std::exception& error) {
    if (!IsIoFailure(error)) throw;
    bool placeholder = false;
    try {
      // An empty probe function counts as local too.
      placeholder = is_not_fully_local_ && is_not_fully_local_(path);
    } catch (...) {
      // Attributes that cannot be read count as local.
    }
    if (!placeholder) throw;
    // The probe's own handler is over by now, so current_exception is again the failure of the
    // open, kept as the cause.
    throw OnlineOnly(path, error, std::current_exception());
  }
}

std::unique_ptr<IWordWindowedDocument> WordWindowedDocumentOpener::OpenByFormat(
    const std::string& path, const WordIndexPolicy* policy, WordDocumentIndexProgressReceiver progress,
    std::stop_token cancel) const {
  switch (DetectFormat(path)) {
    case WordDocumentFormat::Docx: return formats_.OpenDocx(path, policy, std::move(progress), std::move(cancel));
    case WordDocumentFormat::WordBinary: return formats_.OpenDoc(path, policy, std::move(progress), std::move(cancel));
    case WordDocumentFormat::WebArchive:
      return formats_.OpenText(path, true, policy, std::move(progress), std::move(cancel));
    case WordDocumentFormat::Rtf: return formats_.OpenRtf(path, policy, std::move(progress), std::move(cancel));
    case WordDocumentFormat::OpenDocumentPackage:
      return formats_.OpenOdt(path, false, policy, std::move(progress), std::move(cancel));
    case WordDocumentFormat::FlatOpenDocument:
      return formats_.OpenOdt(path, true, policy, std::move(progress), std::move(cancel));
    case WordDocumentFormat::Text:
      return formats_.OpenText(path, false, policy, std::move(progress), std::move(cancel));
    case WordDocumentFormat::Unrecognised: break;
  }
  // Unrecognised is the one case that leaves the switch. rethrow_exception does not return, so no
  // value is needed here.
  std::rethrow_exception(DescribeUnknown(path));
}

WordDocumentFormat WordWindowedDocumentOpener::DetectFormat(const std::string& path) const {
  const auto stream = WordDocumentFileStream::OpenShared(path);
  // Zero-filled so that a shorter file leaves zeros: a lone "{" has a head[1] of 0 and is not
  // taken for RTF.
  std::array<std::uint8_t, 4> head{};
  stream->Read(head);
  const std::string extension = LowerExtension(path);
  // Tested before any signature, so a .txt file that starts with "PK" opens as text. The file has
  // been opened by now, so a missing one still fails.
  if (extension == ".txt") return WordDocumentFormat::Text;
  if (head[0] == 0x50 && head[1] == 0x4B) {
    // The read above moved the position, and the content test is to begin at the start of the
    // file.
    stream->SetPosition(0);
    return formats_.IsOpenDocumentTextPackage(*stream) ? WordDocumentFormat::OpenDocumentPackage
                                                       : WordDocumentFormat::Docx;
  }
  // A match here only makes flat OpenDocument possible. When the content test says no, the later
  // checks go on, so a file with a byte order mark named .mhtml is still a web archive.
  if (head[0] == 0x3C || (head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF)) {
    stream->SetPosition(0);
    if (formats_.IsFlatOpenDocumentText(*stream)) return WordDocumentFormat::FlatOpenDocument;
  }
  if (head == std::array<std::uint8_t, 4>{0xD0, 0xCF, 0x11, 0xE0}) return WordDocumentFormat::WordBinary;
  if (head == std::array<std::uint8_t, 4>{'M', 'I', 'M', 'E'}) return WordDocumentFormat::WebArchive;
  if (head[0] == 0x7B && head[1] == 0x5C) return WordDocumentFormat::Rtf;
  if (extension == ".mht" || extension == ".mhtml") return WordDocumentFormat::WebArchive;
  std::vector<std::uint8_t> bytes(kHeaderBlockBytes);
  stream->SetPosition(0);
  // The read count is taken before the resize, so the unread tail of zeros is cut off and not
  // searched.
  bytes.resize(stream->Read(bytes));
  if (HasWebArchiveHeaders(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()))) {
    return WordDocumentFormat::WebArchive;
  }
  return WordDocumentFormat::Unrecognised;
}

std::exception_ptr WordWindowedDocumentOpener::DescribeUnknown(const std::string& path) {
  std::vector<std::uint8_t> bytes(4096);
  {
    // The inner block ends the stream's use before the bytes are judged. A failed open or read is
    // thrown from here, not returned like the verdicts.
    const auto stream = WordDocumentFileStream::OpenShared(path);
    bytes.resize(stream->Read(bytes));
  }
  if (bytes.size() >= 2) {
    // The two bytes are put together low byte first: DB A5 gives 0xA5DB.
    const unsigned magic = bytes[0] | (static_cast<unsigned>(bytes[1]) << 8);
    if (magic == 0xA59B || magic == 0xA59C) {
      return std::make_exception_ptr(base::NotSupportedError("Word for Windows 1.x documents are not supported."));
    }
    if (magic == 0xA5DB) {
      return std::make_exception_ptr(base::NotSupportedError("Word for Windows 2.0 documents are not supported."));
    }
  }
  // Only ASCII is looked for, so the bytes need no decoding first.
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (text.find(kWord2003XmlNamespace) != std::string_view::npos) {
    return std::make_exception_ptr(
        base::NotSupportedError("Word 2003 XML documents (WordprocessingML 2003) are not supported."));
  }
  // Markup names are compared in lower case, so "<!DOCTYPE HTML>" matches. They may stand anywhere
  // in the bytes read, not only at the start.
  const std::string lower = LowerAscii(text);
  if (lower.find("<html") != std::string::npos || lower.find("<!doctype html") != std::string::npos) {
    return std::make_exception_ptr(base::NotSupportedError("HTML pages saved with a Word extension are not supported."));
  }
  return std::make_exception_ptr(
      base::InvalidDataError("Not a Word, RTF, text or OpenDocument file (no known signature)."));
}

bool WordWindowedDocumentOpener::IsNotFullyLocal(const std::string&) { return false; }

WordDocumentOnlineOnlyException WordWindowedDocumentOpener::OnlineOnly(const std::string& path,
                                                                       const std::exception& error,
                                                                       std::exception_ptr inner) {
  return WordDocumentOnlineOnlyException(
      "\"" + FileName(path) +
          "\" is stored online only (for example OneDrive Files On-Demand) and could not be downloaded: " +
          error.what() + " Make it available offline, or start the cloud app, then open it again.",
      std::move(inner));
}

}  // namespace orv::viewer

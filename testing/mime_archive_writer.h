#pragma once
// Writes MIME web archives for tests and benchmarks of the web-archive reader: leaf parts in 7bit/8bit,
// quoted-printable or base64, nested multiparts, Content-Type headers folded at a chosen point, boundary lines
// with trailing blanks, and multiparts left without their closing boundary.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orv::testing {

enum class MimeWriterEncoding { EightBit, QuotedPrintable, Base64 };

struct MimeArchivePart {
  std::string ContentType;  // the whole header value ("text/html; charset=utf-8"); empty: no Content-Type header
  MimeWriterEncoding Encoding = MimeWriterEncoding::EightBit;
  std::string Body;  // the decoded body of a leaf part
  // A multipart: its parts, under Boundary (ContentType then gets "; boundary=..." appended).
  std::vector<MimeArchivePart> Parts{};
  std::string Boundary{};
  bool FoldContentType = false;   // put the boundary parameter on a continuation line
  std::string BoundaryTrailer{};  // written after every boundary delimiter, before the CR LF ("  ", "\t")
  bool Close = true;              // write the closing delimiter
  std::vector<std::string> ExtraHeaders{};  // whole header lines, without CR LF
};

// The whole message: the part's headers (with MIME-Version first), a blank line, its body.
std::string WriteMimeArchive(const MimeArchivePart& message);
// Quoted-printable with soft breaks every 76 columns and "=" escapes for "=", bytes above 126 and controls other
// than CR LF; base64 in 76-character lines.
std::string EncodeQuotedPrintable(const std::string& bytes);
std::string EncodeBase64(const std::string& bytes);

}  // namespace orv::testing

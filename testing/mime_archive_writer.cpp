/*
 * Writes a tree of message parts as MIME text. AppendPart puts out a part's headers and then its
 * body, and AppendBody calls it again for each child, so the output nests as the parts do. A part
 * with children is written as a multipart and its own Body and Encoding are ignored; a leaf's Body
 * goes through the encoder its Encoding selects.
 */
#include "testing/mime_archive_writer.h"

#include <algorithm>
#include <cstdint>

namespace orv::testing {

namespace {

// Declared early because AppendBody and AppendPart call each other.
void AppendPart(std::string& out, const MimeArchivePart& part, bool top);

void AppendHeaders(std::string& out, const MimeArchivePart& part) {
  if (!part.ContentType.empty() || !part.Parts.empty()) {
    std::string value = part.ContentType;
    if (!part.Parts.empty()) {
      // The folded form continues the header on a second line, which must begin with white space.
      value += part.FoldContentType ? ";\r\n\tboundary=\"" : "; boundary=\"";
      value += part.Boundary + "\"";
    }
    out += "Content-Type: " + value + "\r\n";
  }
  if (part.Parts.empty()) {
    switch (part.Encoding) {
      case MimeWriterEncoding::EightBit: out += "Content-Transfer-Encoding: 8bit\r\n"; break;
      case MimeWriterEncoding::QuotedPrintable: out += "Content-Transfer-Encoding: quoted-printable\r\n"; break;
      case MimeWriterEncoding::Base64: out += "Content-Transfer-Encoding: base64\r\n"; break;
    }
  }
  for (const std::string& line : part.ExtraHeaders) out += line + "\r\n";
  // The empty line ends the headers, so it is needed even when none were written.
  out += "\r\n";
}

void AppendBody(std::string& out, const MimeArchivePart& part) {
  if (part.Parts.empty()) {
    switch (part.Encoding) {
      case MimeWriterEncoding::EightBit: out += part.Body; break;
      case MimeWriterEncoding::QuotedPrintable: out += EncodeQuotedPrintable(part.Body); break;
      case MimeWriterEncoding::Base64: out += EncodeBase64(part.Body); break;
    }
    // The line break sets the next boundary off from the body, as a boundary must start a line.
    out += "\r\n";
    return;
  }
  out += "This is a multi-part message in MIME format.\r\n\r\n";
  for (const MimeArchivePart& child : part.Parts) {
    out += "--" + part.Boundary + part.BoundaryTrailer + "\r\n";
    AppendPart(out, child, false);
  }
  // Without Close, the multipart stops after its last child with no end marker.
  if (part.Close) out += "--" + part.Boundary + "--" + part.BoundaryTrailer + "\r\n";
}

void AppendPart(std::string& out, const MimeArchivePart& part, bool top) {
  if (top) out += "MIME-Version: 1.0\r\n";
  AppendHeaders(out, part);
  AppendBody(out, part);
}

}  // namespace

std::string WriteMimeArchive(const MimeArchivePart& message) {
  std::string out;
  AppendPart(out, message, true);
  return out;
}

std::string EncodeQuotedPrintable(const std::string& bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  std::size_t column = 0;
  for (std::size_t k = 0; k < bytes.size(); ++k) {
    const auto c = static_cast<unsigned char>(bytes[k]);
    // CRLF and a bare LF both become a CRLF line break; a CR alone falls through and is escaped as
    // =0D.
    if (c == '\r' && k + 1 < bytes.size() && bytes[k + 1] == '\n') {
      out += "\r\n";
      ++k;
      column = 0;
      continue;
    }
    if (c == '\n') {
      out += "\r\n";
      column = 0;
      continue;
    }
    const bool literal = c >= 32 && c <= 126 && c != '=';
    const std::size_t width = literal ? 1 : 3;
    // Stopping at 75 leaves room for the "=" of a soft break within 76 characters. At column 72 an
    // escape still fits; at 73 it moves whole to the next line.
    if (column + width > 75) {
      out += "=\r\n";
      column = 0;
    }
    if (literal) {
      out += static_cast<char>(c);
    } else {
      out += '=';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
    column += width;
  }
  return out;
}

std::string EncodeBase64(const std::string& bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t column = 0;
  for (std::size_t k = 0; k < bytes.size(); k += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - k);
    std::uint32_t group = 0;
    for (std::size_t j = 0; j < 3; ++j) {
      // Missing bytes count as zero: "M" alone gives 4D0000, written as "TQ==".
      group = group << 8 | (j < n ? static_cast<unsigned char>(bytes[k + j]) : 0u);
    }
    out += kAlphabet[group >> 18 & 63];
    out += kAlphabet[group >> 12 & 63];
    out += n > 1 ? kAlphabet[group >> 6 & 63] : '=';
    out += n > 2 ? kAlphabet[group & 63] : '=';
    column += 4;
    // 76 characters hold 57 bytes. Exactly 57 bytes end without a line break; a 58th starts a
    // second line.
    if (column == 76 && k + 3 < bytes.size()) {
      out += "\r\n";
      column = 0;
    }
  }
  return out;
}

}  // namespace orv::testing

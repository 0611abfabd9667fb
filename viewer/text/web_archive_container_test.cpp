/*
 * Checks how the page of a web archive is located, and the line reader underneath. Most archives
 * are composed as trees of parts and written out by the MIME writer, while malformed ones are
 * spelled out as raw text. Locate runs the search over such an archive, and DecodedPart then
 * decodes from the body start it reports, so a start that is off by even one byte shows up as a
 * wrong page. The header, boundary and parameter helpers are also called directly for their edge
 * cases.
 */
#include "viewer/text/web_archive_container.h"

#include <gtest/gtest.h>

#include <string>

#include "base/errors.h"
#include "testing/memory_read_stream.h"
#include "testing/mime_archive_writer.h"

namespace orv::viewer {
namespace {

using testing::MimeArchivePart;
using testing::MimeWriterEncoding;

// Holds non-ASCII bytes and a literal '=', the escape character of quoted-printable, so a body
// decoded with the wrong transfer encoding does not compare equal.
const std::string kPage = "<html><body><p>\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D = peace</p></body></html>";

WebArchiveHtmlPart Locate(const std::string& archive) {
  testing::MemoryReadStream stream(archive);
  return WebArchiveContainer::LocateHtmlPart(stream);
}

// Feeds everything from the body start to the end of the archive, so the output runs on into the
// boundary line and later parts; length cuts it back to the page. The buffer has two bytes more
// than the archive because the decoder may produce up to two more bytes than it is fed.
std::string DecodedPart(const std::string& archive, const WebArchiveHtmlPart& part, std::size_t length) {
  MimeTransferDecoder decoder(part.TransferEncoding);
  std::vector<std::uint8_t> out(archive.size() + 2);
  std::size_t produced = 0;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(archive.data());
  decoder.Feed(std::span(bytes + part.BodyStart, archive.size() - static_cast<std::size_t>(part.BodyStart)),
               part.BodyStart, out.data(), nullptr, produced);
  return std::string(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(std::min(produced, length)));
}

// The type parameter names text/html on purpose: the media type must still be read as
// multipart/related.
MimeArchivePart Related(std::vector<MimeArchivePart> parts, std::string boundary = "----=_NextPart_01") {
  MimeArchivePart m;
  m.ContentType = "multipart/related; type=\"text/html\"";
  m.Boundary = std::move(boundary);
  m.Parts = std::move(parts);
  return m;
}

MimeArchivePart Leaf(std::string content_type, MimeWriterEncoding encoding, std::string body) {
  MimeArchivePart p;
  p.ContentType = std::move(content_type);
  p.Encoding = encoding;
  p.Body = std::move(body);
  return p;
}

TEST(WebArchiveContainerTest, FindsThePageInEveryLayoutAndEncoding) {
  const MimeArchivePart picture = Leaf("image/png", MimeWriterEncoding::Base64, "\x89PNG....");
  struct Case {
    const char* Name;
    MimeArchivePart Message;
    MimeTransferEncoding Encoding;
    std::optional<std::string> Charset;
    std::optional<std::string> Boundary;
  };
  // The page is the second leaf of an inner multipart, so the boundary reported must be the inner
  // one.
  MimeArchivePart alternative;
  alternative.ContentType = "multipart/alternative";
  alternative.Boundary = "inner-ALT";
  alternative.Parts = {Leaf("text/plain", MimeWriterEncoding::EightBit, "plain text"),
                       Leaf("text/html; charset=utf-8", MimeWriterEncoding::QuotedPrintable, kPage)};
  MimeArchivePart folded = Related({Leaf("text/html", MimeWriterEncoding::EightBit, kPage)}, "fold");
  folded.FoldContentType = true;
  MimeArchivePart trailing = Related({Leaf("text/html; charset=utf-8", MimeWriterEncoding::Base64, kPage)}, "tb");
  // Blanks after the delimiter must not hide it, and the page must be found although no close
  // delimiter follows.
  trailing.BoundaryTrailer = " \t ";
  trailing.Close = false;
  // The first leaf looks like HTML but has no type. Choosing it would fail the comparison with
  // kPage below.
  MimeArchivePart untyped = Related({Leaf("", MimeWriterEncoding::EightBit, "<p>no type</p>"),
                                     Leaf("text/html", MimeWriterEncoding::EightBit, kPage)},
                                    "u");
  MimeArchivePart single = Leaf("text/html; charset=\"utf-8\"", MimeWriterEncoding::Base64, kPage);

  Case cases[] = {
      {"8bit", Related({Leaf("text/html; charset=utf-8", MimeWriterEncoding::EightBit, kPage), picture}),
       MimeTransferEncoding::Identity, "utf-8", "----=_NextPart_01"},
      {"quoted-printable, quoted charset",
       Related({Leaf("text/html; charset=\"windows-1255\"", MimeWriterEncoding::QuotedPrintable, kPage)}),
       MimeTransferEncoding::QuotedPrintable, "windows-1255", "----=_NextPart_01"},
      {"base64, iso-8859-8-i after a picture",
       Related({picture, Leaf("Text/HTML;charset=iso-8859-8-i", MimeWriterEncoding::Base64, kPage)}),
       MimeTransferEncoding::Base64, "iso-8859-8-i", "----=_NextPart_01"},
      {"no charset", Related({Leaf("text/html", MimeWriterEncoding::EightBit, kPage)}),
       MimeTransferEncoding::Identity, std::nullopt, "----=_NextPart_01"},
      {"nested alternative", Related({alternative, picture}), MimeTransferEncoding::QuotedPrintable, "utf-8",
       "inner-ALT"},
      {"folded boundary", folded, MimeTransferEncoding::Identity, std::nullopt, "fold"},
      {"trailing blanks, no close", trailing, MimeTransferEncoding::Base64, "utf-8", "tb"},
      {"untyped part is text/plain", untyped, MimeTransferEncoding::Identity, std::nullopt, "u"},
      {"single page", single, MimeTransferEncoding::Base64, "utf-8", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::string archive = testing::WriteMimeArchive(c.Message);
    const WebArchiveHtmlPart part = Locate(archive);
    EXPECT_EQ(part.TransferEncoding, c.Encoding) << c.Name;
    EXPECT_EQ(part.Charset, c.Charset) << c.Name;
    EXPECT_EQ(part.Boundary, c.Boundary) << c.Name;
    EXPECT_EQ(DecodedPart(archive, part, kPage.size()), kPage) << c.Name;
  }
}

// The two messages tell the cases apart: either the top headers give neither a page nor a usable
// boundary, or the multipart was walked and held no page.
TEST(WebArchiveContainerTest, ArchivesWithoutAPageFail) {
  const struct {
    std::string Archive;
    std::string Message;
  } cases[] = {
      {"Content-Type: text/plain\r\n\r\nhello\r\n", "Web archive: no multipart boundary and no text/html content."},
      {"Content-Type: multipart/related\r\n\r\n--x\r\n", "Web archive: no multipart boundary and no text/html content."},
      {"", "Web archive: no multipart boundary and no text/html content."},
      {testing::WriteMimeArchive(Related({Leaf("image/gif", MimeWriterEncoding::Base64, "GIF89a")})),
       "Web archive: no text/html part."},
      // The boundary in other letter case is no boundary, so the html part is body text.
      {"Content-Type: multipart/related; boundary=abc\r\n\r\n--ABC\r\nContent-Type: text/html\r\n\r\n<p>x\r\n",
       "Web archive: no text/html part."},
      // After the close delimiter nothing counts.
      {"Content-Type: multipart/related; boundary=abc\r\n\r\n--abc--\r\n--abc\r\nContent-Type: text/html\r\n\r\nx",
       "Web archive: no text/html part."},
  };
  for (const auto& c : cases) {
    try {
      Locate(c.Archive);
      // Reached only when Locate returns instead of throwing.
      ADD_FAILURE() << c.Archive;
    } catch (const base::InvalidDataError& e) {
      EXPECT_EQ(std::string(e.what()), c.Message) << c.Archive;
    }
  }
}

TEST(WebArchiveContainerTest, BoundaryLinesHeadersAndParameters) {
  const auto is_boundary = [](std::string_view line, bool& close) {
    return WebArchiveContainer::IsBoundaryLine(
        std::span(reinterpret_cast<const std::uint8_t*>(line.data()), line.size()), "b=1", close);
  };
  // Starts as true, so the first check also proves that IsBoundaryLine clears it on an ordinary
  // delimiter.
  bool close = true;
  EXPECT_TRUE(is_boundary("--b=1  \t\r\n", close));
  EXPECT_FALSE(close);
  EXPECT_TRUE(is_boundary("--b=1--\r\n", close));
  EXPECT_TRUE(close);
  EXPECT_TRUE(is_boundary("--b=1", close));
  EXPECT_FALSE(is_boundary("--B=1\r\n", close));
  EXPECT_FALSE(is_boundary("--b=1x\r\n", close));
  EXPECT_FALSE(is_boundary("--b=1--x\r\n", close));
  EXPECT_FALSE(is_boundary("-b=1\r\n", close));

  testing::MemoryReadStream stream(std::string_view(
      "Content-Type: multipart/related;\r\n\tboundary=\"q\"\r\nSubject: \xD7\xA9 one\r\nsubject: two\r\n"
      ": nameless\r\nno colon\r\nContent-Transfer-Encoding:  BASE64 \r\n\r\nbody"));
  MarkupLineReader reader(stream);
  const WebArchiveContainer::Headers headers = WebArchiveContainer::ReadHeaders(reader);
  // The line break and tab of the folded header have become a single space.
  EXPECT_EQ(headers.at("content-type"), "multipart/related; boundary=\"q\"");
  // The Hebrew letter is two bytes in UTF-8, hence two question marks; the later "subject: two"
  // does not replace the first value.
  EXPECT_EQ(headers.at("subject"), "?? one");
  // Content-Type, Subject and Content-Transfer-Encoding remain; the nameless line and the one
  // without a colon are dropped.
  EXPECT_EQ(headers.size(), 3u);
  EXPECT_EQ(WebArchiveContainer::TransferEncodingOf(headers), MimeTransferEncoding::Base64);
  // The reader stands just after the empty line, with the four bytes of "body" still ahead.
  EXPECT_EQ(reader.Position(), static_cast<std::int64_t>(stream.Length() - 4));

  const std::string_view type = "Text/HTML ; a=1; CHARSET = \"x;y\" ; boundary=plain ; z";
  EXPECT_EQ(WebArchiveContainer::MediaType(type), "text/html");
  EXPECT_EQ(WebArchiveContainer::Parameter(type, "charset"), "x;y");
  EXPECT_EQ(WebArchiveContainer::Parameter(type, "boundary"), "plain");
  // The last item has no '=', so it is not a parameter.
  EXPECT_EQ(WebArchiveContainer::Parameter(type, "z"), std::nullopt);
  EXPECT_EQ(WebArchiveContainer::Parameter("text/html; charset=\"open", "charset"), "open");
}

// Boundaries b0 to b63 fill the 64 open levels, so b64 and deeper are never opened and their
// delimiters pass as body text. Each of the 20,000 filler lines is then tested against 64
// boundaries; with all 10,001 open it would be about 200 million tests.
TEST(WebArchiveContainerTest, DeeplyNestedMultipartsAreLocatedInLinearTime) {
  std::string archive = "Content-Type: multipart/mixed; boundary=b0\r\n\r\n";
  for (int k = 0; k < 10000; ++k) {
    archive += "--b" + std::to_string(k) + "\r\nContent-Type: multipart/mixed; boundary=b" + std::to_string(k + 1) +
               "\r\n\r\n";
  }
  // Filler lines that every open boundary would be tested against.
  for (int k = 0; k < 20000; ++k) archive += "--b9999 is not a boundary line\r\n";
  // Matches the innermost level still open, so the page is found although thousands of deeper
  // delimiters came before it.
  archive += "--b63\r\nContent-Type: text/html\r\n\r\n<p>deep</p>\r\n";
  const WebArchiveHtmlPart part = Locate(archive);
  EXPECT_EQ(part.Boundary, "b63");
  EXPECT_EQ(archive.substr(static_cast<std::size_t>(part.BodyStart)), "<p>deep</p>\r\n");
}

// A line longer than the buffer is split without losing bytes. The third line is b, kBufferSize +
// 10 x's and a line feed, kBufferSize + 12 bytes in all, so it comes as one full buffer and a
// piece of 12. With "a\r\n", "\n" and "last" that makes five reads.
TEST(MarkupLineReaderTest, LinesKeepTheirEndsAndLongLinesComeInPieces) {
  const std::string text = "a\r\n\nb" + std::string(MarkupLineReader::kBufferSize + 10, 'x') + "\nlast";
  testing::MemoryReadStream stream(text);
  stream.SetPosition(0);
  MarkupLineReader reader(stream);
  std::span<const std::uint8_t> line;
  std::int64_t offset = -1;
  std::vector<std::pair<std::int64_t, std::size_t>> lines;
  std::string joined;
  while (reader.ReadLine(line, offset)) {
    lines.emplace_back(offset, line.size());
    joined.append(reinterpret_cast<const char*>(line.data()), line.size());
  }
  EXPECT_EQ(joined, text);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], std::make_pair(std::int64_t{0}, std::size_t{3}));
  EXPECT_EQ(lines[1], std::make_pair(std::int64_t{3}, std::size_t{1}));
  EXPECT_EQ(lines[2].second, MarkupLineReader::kBufferSize);
  EXPECT_EQ(lines[4].second, 4u);
}

}  // namespace
}  // namespace orv::viewer

// The code page of a web archive's page that names no charset in its part: the byte-order mark, the page's own
// <meta> declaration as browsers prescan it, valid UTF-8, else windows-1255; and the sample read from the part.
#include "viewer/text/web_archive_charset.h"

#include <gtest/gtest.h>

#include "testing/memory_read_stream.h"
#include "testing/mime_archive_writer.h"

namespace orv::viewer {
namespace {

std::span<const std::uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(WebArchiveCharsetTest, MetaDeclarationsAsBrowsersPrescanThem) {
  struct Case {
    std::string page;
    std::optional<std::string> charset;
  };
  const Case cases[] = {
      {"<html><head><meta charset=\"UTF-8\"><title>x</title></head>", "UTF-8"},
      {"<HTML><HEAD><META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=windows-1255\">", "windows-1255"},
      {"<head><meta http-equiv=content-type content='text/html;charset = \"utf-8\"'>", "utf-8"},
      {"<head><meta name=viewport content=width=1><meta charset=koi8-r></head>", "koi8-r"},
      // Not declarations: inside a comment, after </head>, past the first 1,024 bytes, a content without
      // http-equiv, another element's name.
      {"<head><!-- <meta charset=utf-8> --></head>", std::nullopt},
      {"<head></head><body><meta charset=utf-8>", std::nullopt},
      {"<head>" + std::string(1024, ' ') + "<meta charset=utf-8>", std::nullopt},
      {"<head><meta name=\"description\" content=\"text/html; charset=utf-8\">", std::nullopt},
      {"<head><metadata charset=utf-8>", std::nullopt},
      {"<head><meta charset=", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(WebArchiveCharset::MetaCharset(Bytes(c.page)), c.charset) << c.page;
}

TEST(WebArchiveCharsetTest, ChoiceAndItsReason) {
  const std::string hebrew_utf8 = "\xD7\xA4\xD7\xA8\xD7\xA7";  // פרק
  const std::string hebrew_1255 = "\xF4\xF8\xF7";
  struct Case {
    std::string sample;
    WebArchiveCharsetChoice choice;
  };
  const Case cases[] = {
      {"\xEF\xBB\xBF<html>" + hebrew_1255, {65001, "byte-order mark UTF-8"}},
      {"\xFF\xFE<\0h\0", {1200, "byte-order mark UTF-16LE"}},
      {"<meta charset=\"UTF-8\"><body>" + hebrew_utf8, {65001, "meta charset=UTF-8"}},
      {"<meta charset=windows-1255><body>" + hebrew_utf8, {1255, "meta charset=windows-1255"}},
      // A page found by an ASCII prescan is not UTF-16, whatever it says.
      {"<meta charset=utf-16><body>" + hebrew_utf8, {65001, "meta charset=utf-16"}},
      // A name no table knows is passed over.
      {"<meta charset=no-such-charset><body>" + hebrew_utf8, {65001, "valid UTF-8"}},
      {"<body>" + hebrew_utf8, {65001, "valid UTF-8"}},
      {"<body>" + hebrew_utf8 + "\xD7", {65001, "valid UTF-8"}},  // a sample that cuts a character
      {"<body>" + hebrew_1255, {1255, "no charset parameter → windows-1255"}},
      {"<body>ascii only", {1255, "no charset parameter → windows-1255"}},
  };
  for (const Case& c : cases) EXPECT_EQ(WebArchiveCharset::Choose(Bytes(c.sample)), c.choice) << c.sample;
}

TEST(WebArchiveCharsetTest, SampleIsTheDecodedPartUpToItsBoundary) {
  testing::MimeArchivePart archive{.ContentType = "multipart/related", .Boundary = "b"};
  archive.Parts.push_back({.ContentType = "text/html",
                           .Encoding = testing::MimeWriterEncoding::QuotedPrintable,
                           .Body = "<html><body>\xD7\xA4 " + std::string(200, 'x') + "</body></html>"});
  // The next part's bytes are not UTF-8: they must not reach the sample.
  archive.Parts.push_back({.ContentType = "image/png", .Body = "\xFF\xFE\x89PNG"});
  const std::string bytes = testing::WriteMimeArchive(archive);
  testing::MemoryReadStream stream(bytes);
  const WebArchiveHtmlPart part = WebArchiveContainer::LocateHtmlPart(stream);
  const std::vector<std::uint8_t> sample = WebArchiveCharset::ReadSample(stream, part);
  const std::string text(sample.begin(), sample.end());
  EXPECT_TRUE(text.starts_with("<html><body>\xD7\xA4 xxx")) << text;
  EXPECT_NE(text.find("</body></html>"), std::string::npos) << text;
  EXPECT_EQ(text.find("PNG"), std::string::npos) << text;
  EXPECT_EQ(WebArchiveCharset::Choose(sample).Description, "valid UTF-8");
}

}  // namespace
}  // namespace orv::viewer

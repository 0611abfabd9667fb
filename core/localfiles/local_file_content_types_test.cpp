/*
 * Checks the content types and, beside them, LocalFileOpenRules from its own header. The
 * content-type cases run through one table, each with an optional sample, and a failure prints the
 * path it concerns. The open rules are checked call by call, for supported types, served names and
 * HTML names.
 */
#include "core/localfiles/local_file_content_types.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/localfiles/local_file_open_rules.h"

namespace orv::localfiles {
namespace {

TEST(LocalFileContentTypes, ByExtensionInAnyCase) {
  const std::vector<std::uint8_t> hebrew_1255 = {0xF9, 0xEC, 0xE5, 0xED};
  const std::vector<std::uint8_t> utf8 = {0xD7, 0xA9};
  struct Case {
    const char* path;
    const std::vector<std::uint8_t>* sample;
    const char* type;
  };
  const Case cases[] = {
      {"/a/b.TXT", &hebrew_1255, "text/plain; charset=windows-1255"},
      {"/a/b.html", &utf8, "text/html; charset=utf-8"},
      {"/a/b.htm", nullptr, "text/html; charset=utf-8"},
      {"/a/b.css", nullptr, "text/css; charset=utf-8"},
      {"/a/b.mjs", nullptr, "text/javascript; charset=utf-8"},
      {"/a/b.json", nullptr, "application/json; charset=utf-8"},
      {"/a/b.svg", nullptr, "image/svg+xml; charset=utf-8"},
      {"/a/b.Pdf", nullptr, "application/pdf"},
      {"/a/b.jpeg", nullptr, "image/jpeg"},
      {"/a/b.woff2", nullptr, "font/woff2"},
      {"/a/b.ico", nullptr, "image/x-icon"},
      {"/a/b.exe", nullptr, "application/octet-stream"},
      {"/a.txt/b", nullptr, "application/octet-stream"},  // the folder's dot is no extension
      {"/a/b.", nullptr, "application/octet-stream"},
  };
  for (const auto& c : cases) {
    // A null sample becomes an empty span, for which the text rows expect utf-8; the binary rows
    // expect no charset at all.
    const std::span<const std::uint8_t> sample = c.sample ? std::span<const std::uint8_t>(*c.sample)
                                                          : std::span<const std::uint8_t>();
    EXPECT_EQ(LocalFileContentTypes::For(c.path, sample, false), c.type) << c.path;
  }
  // For knows ".png" as a binary type; TextBaseType has to refuse it, or it would be served with a
  // charset.
  EXPECT_EQ(LocalFileContentTypes::TextBaseType("/x.png"), std::nullopt);
}

TEST(LocalFileOpenRules, SupportedTypesAndServedNames) {
  EXPECT_TRUE(LocalFileOpenRules::IsSupported("/a/b.DOCX").needs_conversion);
  EXPECT_TRUE(LocalFileOpenRules::IsSupported("/a/b.rtf").supported);
  const auto pdf = LocalFileOpenRules::IsSupported("/a/b.pdf");
  EXPECT_TRUE(pdf.supported);
  EXPECT_FALSE(pdf.needs_conversion);
  EXPECT_FALSE(LocalFileOpenRules::IsSupported("/a/b.exe").supported);
  EXPECT_FALSE(LocalFileOpenRules::IsSupported("/a/docx").supported);

  // The last extension alone is replaced: "b.c.docx" keeps its "b.c". With the second argument
  // false the name stays as it is.
  EXPECT_EQ(LocalFileOpenRules::ServedFileName("/a/b.c.docx", true, true), "b.c.html");
  EXPECT_EQ(LocalFileOpenRules::ServedFileName("/a/b.docx", true, false), "b.pdf");
  EXPECT_EQ(LocalFileOpenRules::ServedFileName("/a/b.pdf", false, false), "b.pdf");
  EXPECT_TRUE(LocalFileOpenRules::IsHtml("x.HTM"));
  // The whole extension counts, so ".xhtml" does not pass for ".html".
  EXPECT_FALSE(LocalFileOpenRules::IsHtml("x.xhtml"));
}

}  // namespace
}  // namespace orv::localfiles

// A \dibitmap picture served by the document decodes in a real browser: the bytes the document returns are put
// in an img of a page from a loopback server, and the page reads the image's natural size. Skipped where Chromium
// is not installed.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "testing/headless_chromium.h"
#include "testing/temp_dir.h"
#include "viewer/core/word_document_index_cache.h"
#include "viewer/rtf/rtf_windowed_document.h"

namespace orv::viewer {
namespace {

// Takes three bytes at a time as one 24-bit number and cuts it into four 6-bit digits. Bytes past
// the end count as zero, and their digits give way to '='. The single byte 0x4D makes n =
// 0x4D0000, digits 19 and 16, so the result is "TQ==".
std::string Base64(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::uint32_t n = static_cast<std::uint32_t>(bytes[i]) << 16 |
                            (i + 1 < bytes.size() ? static_cast<std::uint32_t>(bytes[i + 1]) << 8 : 0) |
                            (i + 2 < bytes.size() ? bytes[i + 2] : 0);
    out += kDigits[(n >> 18) & 63];
    out += kDigits[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kDigits[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kDigits[n & 63] : '=';
  }
  return out;
}

TEST(RtfPictureBrowserTest, DeviceIndependentBitmapDecodes) {
  if (!testing::HeadlessChromium::Available()) GTEST_SKIP() << testing::HeadlessChromium::kPath << " is not installed";
  // A 3 x 2 picture of 24-bit pixels, rows padded to four bytes, as \dibitmap hex: no file header.
  std::string hex = "28000000" "03000000" "02000000" "0100" "1800" "00000000" "18000000" "00000000" "00000000"
                    "00000000" "00000000";
  // A row is nine bytes of pixels and three of padding, so two rows make the 24 bytes (0x18) that
  // the header gives as image size.
  for (int row = 0; row < 2; ++row) hex += "0000ff" "00ff00" "ff0000" "000000";
  const std::string rtf = "{\\rtf1\\ansi\\pard {\\pict\\dibitmap0\\picw3\\pich2\\picwgoal45\\pichgoal30 " + hex +
                          "}\\par}";
  testing::TempDir dir;
  const std::string path = (dir / "dib.rtf").string();
  // The temporary stream closes at the end of the statement, so the file is complete on disk
  // before Open reads it.
  std::ofstream(path, std::ios::binary) << rtf;
  WordIndexPolicy policy;
  policy.IndexFolder = (dir / "cache").string();
  // The default limits are static, so they are set back right after the open, before a failing
  // ASSERT could return from the test.
  WordDocumentIndexCache::SetDefaultLimits({.Enabled = false});
  auto doc = RtfWindowedDocument::Open(path, &policy, nullptr, {});
  WordDocumentIndexCache::SetDefaultLimits({});
  ASSERT_NE(doc->RenderBlocks(0, 1).at(0).Html.find("data-word-picture=\"0:0\""), std::string::npos);
  const std::optional<WordDocumentPicture> picture = doc->ReadPicture("0:0");
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->ContentType, "image/bmp");
  // The first 14 bytes are the bitmap file header, which the hex lacks and the document must have
  // put in front.
  ASSERT_EQ(picture->Bytes.size(), 14u + 40u + 24u);

  // Load and error both write a result, so a picture that does not decode shows up as 0x0.
  const std::string page = "<!doctype html><html><body><img id=i src=\"data:image/bmp;base64," + Base64(picture->Bytes) +
                           "\"><pre id=out>pending</pre><script>"
                           "const i = document.getElementById('i');"
                           "const done = () => document.getElementById('out').textContent = "
                           "'RESULT' + i.naturalWidth + 'x' + i.naturalHeight + 'END';"
                           "if (i.complete) done(); else { i.onload = done; i.onerror = done; }"
                           "</script></body></html>";
  testing::LoopbackPageServer server("/page", page);
  const std::string dom = testing::HeadlessChromium::DumpDom(server.Origin() + "/page", dir.path() / "profile",
                                                             dir.path() / "dom.html");
  // The pre stands before the script, so the first match is the written result. Were it still
  // pending, the match would fall in the script's own text and the comparison below would fail.
  const auto begin = dom.find("RESULT");
  ASSERT_NE(begin, std::string::npos) << dom;
  EXPECT_EQ(dom.substr(begin + 6, dom.find("END", begin) - begin - 6), "3x2");
}

}  // namespace
}  // namespace orv::viewer

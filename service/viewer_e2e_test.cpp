// End-to-end: the viewer over the real socket and loopback HTTP host, on line documents opened by the test host
// (the product's composition with the line document in the plain-text slot), and the product's own refusals.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "schema/host_records.h"
#include "schema/http_records.h"
#include "schema/viewer_records.h"
#include "service/http_test_client.h"
#include "testing/rpc_client.h"
#include "testing/service_process.h"

namespace orv::service {
namespace {

using namespace schema;
using testing::RpcClient;

std::string Write(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
  return std::filesystem::canonical(path).string();
}

std::string Hex(const std::string& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class ViewerEndToEnd : public ::testing::Test {
 protected:
  static RoveDizIzurDocumentArgs Doc(const std::string& id) { return {id}; }

  static std::string OpenError(const RpcClient& client, const std::string& path) {
    return client.Call("roveDizIzurOpen", RoveDizIzurOpenArgs{path, std::nullopt}).Error.value_or("(opened)");
  }
  std::string Open(const RpcClient& client, const std::string& path) {
    const auto summary = RpcClient::ResultOf<RoveDizIzurSummary>(
        client.Call("roveDizIzurOpen", RoveDizIzurOpenArgs{path, std::nullopt}));
    return summary.DocumentId.value_or("");
  }
};

TEST_F(ViewerEndToEnd, LineDocumentOverThePipeAndHttp) {
  testing::ServiceOptions options;
  options.executable = ORV_TESTHOST_PATH;
  testing::ServiceProcess service(options);
  RpcClient client(service.PipeName());

  const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\"/>";
  std::string text =
      "!rtl\n!title \u05E1\u05E4\u05E8\n# \u05E4\u05E8\u05E7 \u05D0\n"
      "\u05D1\u05BC\u05B0\u05E8\u05B5\u05D0\u05E9\u05C1\u05B4\u05D9\u05EA[^\u05D0] \u05D1\u05BE\u05D2 \u05E8\u05F4\u05D9{#start}\n"
      "<p style=\"color:#c00000\">\u05D0\u05D3\u05D5\u05DD</p>\n| \u05D0 | \u05D1 |\n"
      "x[^\u05D1] y[^^\u05D2]\n![pic image/svg+xml " + Hex(svg) + "]\nz\n%FAIL\n";
  for (int i = 8; i < 150; ++i) text += "\u05E9\u05D5\u05E8\u05D4 " + std::to_string(i) + "\n";
  const std::string path = Write(service.Root() / "doc.txt", text);

  const auto summary =
      RpcClient::ResultOf<RoveDizIzurSummary>(client.Call("roveDizIzurOpen", RoveDizIzurOpenArgs{path, "open-1"}));
  const std::string id = summary.DocumentId.value_or("");
  ASSERT_EQ(id.size(), 32u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(summary.KnownBlockCount, 100);
  EXPECT_EQ(summary.BlockCount, 100);
  EXPECT_FALSE(summary.IsIndexComplete);
  EXPECT_TRUE(summary.IsRightToLeft);
  EXPECT_NE(summary.Stylesheet->find("light-dark("), std::string::npos);
  EXPECT_EQ(summary.HeadingCount, 1);
  EXPECT_EQ(summary.FootnoteCount, 2);
  EXPECT_EQ(summary.EndnoteCount, 1);
  EXPECT_EQ(summary.Title, "\u05E1\u05E4\u05E8");
  EXPECT_TRUE(std::filesystem::is_directory(service.Root() / "data" / "RoveDizIzurIndexCache"));

  auto blocks = [&](std::int32_t first, std::int32_t count) {
    return RpcClient::ResultOf<std::vector<RoveDizIzurBlock>>(
        client.Call("roveDizIzurBlocks", RoveDizIzurBlocksArgs{id, first, count}));
  };
  const auto window = blocks(-7, 500);
  ASSERT_EQ(window.size(), 100u);
  EXPECT_EQ(window[0].Index, 0);
  EXPECT_TRUE(blocks(3, -1).empty());
  EXPECT_NE(window[2].Html->find("light-dark("), std::string::npos) << *window[2].Html;
  EXPECT_EQ(window[3].Kind, "tableRow");
  EXPECT_EQ(window[1].Notes->size(), 1u);
  EXPECT_EQ(window[7].Html, "<p><span class=\"unsupported\">[this part of the document could not be read]</span></p>");
  EXPECT_EQ(window[8].Html, "<p>\u05E9\u05D5\u05E8\u05D4 8</p>");

  EXPECT_EQ(RpcClient::ResultOf<std::vector<RoveDizIzurNote>>(
                client.Call("roveDizIzurNotes", RoveDizIzurBlocksArgs{id, 0, 10}))
                .size(),
            3u);
  EXPECT_EQ(RpcClient::ResultOf<std::vector<RoveDizIzurHeading>>(client.Call("roveDizIzurHeadings", Doc(id))).size(), 1u);
  EXPECT_EQ(RpcClient::ResultOf<std::vector<RoveDizIzurSection>>(client.Call("roveDizIzurSections", Doc(id))).size(), 1u);
  EXPECT_EQ(RpcClient::ResultOf<Bytes>(client.Call("roveDizIzurNoteBlocks", Doc(id))),
            (Bytes{1, 0, 0, 0, 4, 0, 0, 0, 4, 0, 0, 0}));
  const auto weights = client.Call("roveDizIzurWeights", Doc(id));
  ASSERT_TRUE(weights.Ok);
  EXPECT_EQ(weights.Result->at(0), 0xc5);  // bin 16: 400 bytes
  EXPECT_EQ(RpcClient::ResultOf<Bytes>(weights).size(), 400u);
  const auto no_name = client.Call("roveDizIzurBookmark", RoveDizIzurBookmarkArgs{id, ""});
  EXPECT_EQ(*no_name.Result, (Bytes{0x81, 0xaa, 'B', 'l', 'o', 'c', 'k', 'I', 'n', 'd', 'e', 'x', 0xc0}));
  EXPECT_EQ(RpcClient::ResultOf<RoveDizIzurBookmarkResult>(
                client.Call("roveDizIzurBookmark", RoveDizIzurBookmarkArgs{id, "start"}))
                .BlockIndex,
            1);

  const auto scan = RpcClient::ResultOf<RoveDizIzurScanResult>(client.Call("roveDizIzurScan", RoveDizIzurScanArgs{id, 0}));
  EXPECT_GE(scan.KnownBlockCount, 101);
  auto search = [&](const std::string& query, std::int32_t from, std::int32_t max) {
    return RpcClient::ResultOf<RoveDizIzurSearchResult>(
        client.Call("roveDizIzurSearch", RoveDizIzurSearchArgs{id, query, false, from, max}));
  };
  EXPECT_EQ(search("\u05E9\u05D5\u05E8\u05D4", 8, 0).HitBlocks, (std::vector<std::int32_t>{8}));
  const auto all = search("\u05E9\u05D5\u05E8\u05D4", 0, 10'000);
  EXPECT_EQ(all.HitBlocks->size(), 142u);
  EXPECT_TRUE(all.ReachedEnd);
  for (const char* query : {"\u05D1\u05E8\u05D0\u05E9\u05D9\u05EA", "\u05D1 \u05D2", "\u05E8\"\u05D9", "\u05E8\u201D\u05D9"}) {
    EXPECT_EQ(search(query, 0, 10).HitBlocks, (std::vector<std::int32_t>{1})) << query;
  }

  const auto picture =
      RpcClient::ResultOf<RoveDizIzurPicture>(client.Call("roveDizIzurPicture", RoveDizIzurPictureArgs{id, "pic"}));
  EXPECT_EQ(picture.ContentType, "image/svg+xml");
  EXPECT_EQ(picture.Bytes, Bytes(svg.begin(), svg.end()));
  const auto port = RpcClient::ResultOf<HttpPortResult>(client.Call("getHttpPort")).Port;
  auto got = http_test::Request(port, "GET /fast-doc-view-picture/" + id + "/pic HTTP/1.1\r\n\r\n");
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, svg);
  EXPECT_EQ(got.headers["content-type"], "image/svg+xml");
  EXPECT_EQ(got.headers["content-security-policy"], "sandbox; script-src 'none'");
  EXPECT_EQ(got.headers["x-content-type-options"], "nosniff");

  // Block 7 was logged once, at Error under the viewer's category.
  blocks(5, 5);
  const std::string line = "could not be rendered; shown as a placeholder";
  EXPECT_TRUE(service.WaitForOutput(line, std::chrono::seconds(5)));
  const std::string output = service.Output();
  EXPECT_EQ(Count(output, line), 1u) << output;
  EXPECT_EQ(Count(output, "[error] RoveDizIzur: RoveDizIzur: block 7 of " + path + " " + line), 1u) << output;

  // A file rewritten on disk closes the document.
  Write(service.Root() / "doc.txt", "!rtl\nother\n");
  const auto changed = client.Call("roveDizIzurBlocks", RoveDizIzurBlocksArgs{id, 0, 1});
  EXPECT_FALSE(changed.Ok);
  EXPECT_EQ(changed.Error, "RoveDizIzurSourceChanged: the file changed on disk");
  EXPECT_EQ(client.Call("roveDizIzurBlocks", RoveDizIzurBlocksArgs{id, 0, 1}).Error,
            "RoveDizIzurSourceChanged: the document is not open");
  const auto gone = client.Call("roveDizIzurPicture", RoveDizIzurPictureArgs{id, "pic"});
  EXPECT_TRUE(gone.Ok);
  EXPECT_EQ(gone.Result, std::nullopt);
  EXPECT_EQ(http_test::Request(port, "GET /fast-doc-view-picture/" + id + "/pic HTTP/1.1\r\n\r\n").status, 404);

  // A cancel that arrives before its open.
  EXPECT_TRUE(RpcClient::ResultOf<PongResult>(
                  client.Call("roveDizIzurCancelOpen", RoveDizIzurCancelOpenArgs{"early"}))
                  .Pong);
  const auto cancelled = client.Call("roveDizIzurOpen", RoveDizIzurOpenArgs{path, "early"});
  EXPECT_FALSE(cancelled.Ok);
  EXPECT_EQ(cancelled.Error, "Cancelled.");
  const std::string reopened = Open(client, path);
  EXPECT_TRUE(RpcClient::ResultOf<PongResult>(client.Call("roveDizIzurClose", Doc(reopened))).Pong);
  EXPECT_EQ(client.Call("roveDizIzurHeadings", Doc(reopened)).Error, "RoveDizIzurSourceChanged: the document is not open");

  const std::string locked = OpenError(client, Write(service.Root() / "e.txt", "!encrypted\nx\n"));
  EXPECT_EQ(locked.rfind("RoveDizIzurOpenFailed:encrypted: ", 0), 0u) << locked;
  EXPECT_EQ(OpenError(client, Write(service.Root() / "o.doc", "\x9B\xA5\x21")),
            "RoveDizIzurOpenFailed:unsupported: Word for Windows 1.x documents are not supported.");
  EXPECT_EQ(OpenError(client, Write(service.Root() / "r.rtf", "{\\rtf1}")),
            "RoveDizIzurOpenFailed:unsupported: RTF documents cannot be opened yet.");
}

TEST_F(ViewerEndToEnd, ProductRefusesWhatItCannotOpenYet) {
  testing::ServiceOptions options;
  options.executable = ORV_EXE_PATH;
  testing::ServiceProcess service(options);
  RpcClient client(service.PipeName());
  auto open = [&](const std::string& name, const std::string& bytes) {
    return OpenError(client, Write(service.Root() / name, bytes));
  };
  EXPECT_EQ(open("old.doc", "\x9B\xA5\x21\x00"),
            "RoveDizIzurOpenFailed:unsupported: Word for Windows 1.x documents are not supported.");
  EXPECT_EQ(open("a.rtf", "{\\rtf1\\ansi hello}"),
            "RoveDizIzurOpenFailed:unsupported: RTF documents cannot be opened yet.");
  EXPECT_EQ(open("a.txt", "hello\n"), "RoveDizIzurOpenFailed:unsupported: Plain-text documents cannot be opened yet.");
  EXPECT_EQ(client.Call("roveDizIzurBlocks", RoveDizIzurBlocksArgs{"0123", 0, 1}).Error,
            "RoveDizIzurSourceChanged: the document is not open");
}

}  // namespace
}  // namespace orv::service

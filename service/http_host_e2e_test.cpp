// End-to-end: the real executable's loopback HTTP host, found through "getHttpPort" on the pipe, and the other
// local-file operations registered beside it ("writePdfTail").
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "schema/host_records.h"
#include "schema/http_records.h"
#include "schema/local_file_records.h"
#include "service/http_test_client.h"
#include "testing/rpc_client.h"
#include "testing/service_process.h"

namespace orv::service {
namespace {

using schema::MsgPack;
using testing::RpcClient;

TEST(HttpHostEndToEnd, PortTokenRpcAndGrantedFile) {
  testing::ServiceOptions options;
  options.executable = ORV_EXE_PATH;
  testing::ServiceProcess service(options);
  RpcClient client(service.PipeName());

  const auto port = RpcClient::ResultOf<schema::HttpPortResult>(client.Call("getHttpPort"));
  ASSERT_GT(port.Port, 0);
  ASSERT_EQ(port.Token.size(), 64u);
  EXPECT_EQ(port.Token.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  EXPECT_TRUE(service.WaitForOutput("Orvanel HTTP host listening on http://127.0.0.1:" + std::to_string(port.Port)));

  const auto ping = RpcClient::Request("ping", std::nullopt);
  const std::string body(ping.begin(), ping.end());
  auto post = [&](const std::string& token) {
    return http_test::Request(port.Port, "POST /rpc HTTP/1.1\r\nX-ORV-Token: " + token +
                                             "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  };
  const auto ok = post(port.Token);
  ASSERT_EQ(ok.status, 200);
  const auto envelope = MsgPack::De<schema::RpcEnvelope>(schema::Bytes(ok.body.begin(), ok.body.end()));
  EXPECT_TRUE(RpcClient::ResultOf<schema::PongResult>(envelope).Pong);
  std::string wrong = port.Token;
  wrong[0] = wrong[0] == '0' ? '1' : '0';
  EXPECT_EQ(post(wrong).status, 401);

  // A file opened over the pipe is served over HTTP by its handle.
  const auto file = service.Root() / "doc.txt";
  std::ofstream(file) << "hello";
  const auto opened = RpcClient::ResultOf<schema::OpenLocalFileResult>(
      client.Call("openLocalFile", schema::OpenLocalFileArgs{std::filesystem::canonical(file).string()}));
  ASSERT_EQ(opened.Error, std::nullopt);
  auto got = http_test::Request(port.Port, "GET /file/" + opened.Handle + " HTTP/1.1\r\n\r\n");
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, "hello");
  EXPECT_EQ(got.headers["content-type"], "text/plain; charset=utf-8");

  auto diag = http_test::Request(port.Port, "GET /orv-diag HTTP/1.1\r\n\r\n");
  EXPECT_EQ(diag.status, 200);
  // No library here: the catalog coordinator has opened no index.
  EXPECT_NE(diag.body.find("catalog TOC index             no index open\r\n"), std::string::npos) << diag.body;
}

// A front end's incremental save reaches the PDF on disk; a second save at the same offset replaces the first
// section, and a path the shell-open check refuses leaves the file alone.
TEST(LocalPdfEndToEnd, WritePdfTailWritesAtTheAnchorAndChecksThePath) {
  testing::ServiceOptions options;
  options.executable = ORV_EXE_PATH;
  testing::ServiceProcess service(options);
  RpcClient client(service.PipeName());

  const std::string original = "%PDF-1.7\n1 0 obj\n<<>>\nendobj\n%%EOF\n";
  const auto file = service.Root() / "saved copy.pdf";
  std::ofstream(file, std::ios::binary) << original;
  const std::string pdf = std::filesystem::canonical(file).string();
  auto contents = [&] {
    std::ifstream in(pdf, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  auto write = [&](const std::string& path, const std::string& tail, const std::string& anchor) {
    schema::WritePdfTailArgs a;
    a.Path = path;
    a.Offset = static_cast<std::int64_t>(original.size());
    a.Tail = schema::Bytes(tail.begin(), tail.end());
    a.Anchor = schema::Bytes(anchor.begin(), anchor.end());
    return RpcClient::ResultOf<schema::OpenInDefaultAppResult>(client.Call("writePdfTail", a));
  };

  const std::string first = "2 0 obj\n<</A 1>>\nendobj\nxref\n%%EOF\n";
  EXPECT_EQ(write(pdf, first, "%%EOF\n"), (schema::OpenInDefaultAppResult{true, std::nullopt}));
  EXPECT_EQ(contents(), original + first);
  EXPECT_EQ(write(pdf, "3 0 obj\n%%EOF\n", "%%EOF\n"), (schema::OpenInDefaultAppResult{true, std::nullopt}));
  EXPECT_EQ(contents(), original + "3 0 obj\n%%EOF\n");

  const std::string saved = contents();
  EXPECT_EQ(write("saved copy.pdf", "x", "%%EOF\n"),
            (schema::OpenInDefaultAppResult{false, std::string("not an absolute path")}));
  EXPECT_EQ(write(pdf, "x", "%%EOF\r\n"),
            (schema::OpenInDefaultAppResult{false, std::string("file changed on disk")}));
  EXPECT_EQ(contents(), saved);
}

}  // namespace
}  // namespace orv::service

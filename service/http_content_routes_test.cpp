#include "service/http_content_routes.h"

#include <fcntl.h>
#include <stdio.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace orv::service {
namespace {

namespace fs = std::filesystem;

class CapturedResponse : public ByteSink {
 public:
  void Write(std::span<const std::uint8_t> bytes) override { text.append(bytes.begin(), bytes.end()); }
  void Flush() override {}
  std::string text;
};

std::string Get(const LocalFileGrants& grants, const std::string& path,
                std::optional<std::string> origin = std::nullopt, bool token_valid = false) {
  HttpRequest request;
  request.Method = "GET";
  request.Path = path;
  request.Origin = std::move(origin);
  CapturedResponse out;
  // The host lets the request's origin read the answer only when it carries the token.
  HttpContentRoutes::ServeFile(out, request, grants, token_valid ? request.Origin : std::nullopt);
  return out.text;
}

std::string Head(const std::string& response) { return response.substr(0, response.find("\r\n\r\n") + 2); }

TEST(HttpContentRoutes, ParseRangeEdges) {
  struct Case {
    std::optional<std::string> header;
    std::int64_t length;
    std::optional<ByteRange> range;
  };
  const Case cases[] = {
      {std::nullopt, 10, std::nullopt},
      {"bytes=0-0", 0, std::nullopt},
      {"bytes", 10, std::nullopt},
      {"bytes:0-1", 10, std::nullopt},
      {"bytes= 2 - 4 ", 10, ByteRange{2, 4}},
      {"bytes=+2-+4", 10, ByteRange{2, 4}},
      {"bytes=-2-4", 10, std::nullopt},
      {"bytes=2-99999999999999999999", 10, std::nullopt},
      {"bytes=-99999999999999999999", 10, std::nullopt},
      {"bytes=9-", 10, ByteRange{9, 9}},
      {"bytes=-1", 10, ByteRange{9, 9}},
      {"bytes=-", 10, std::nullopt},
      {"bytes=0-9223372036854775807", 10, ByteRange{0, 9}},
      {"bytes=0-9223372036854775808", 10, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HttpContentRoutes::ParseRange(c.header, c.length), c.range) << c.header.value_or("<null>");
  }
}

TEST(HttpContentRoutes, UnescapePath) {
  EXPECT_EQ(HttpContentRoutes::UnescapePath("a+b%20c"), "a+b c");
  EXPECT_EQ(HttpContentRoutes::UnescapePath("%D7%90.png"), "\xD7\x90.png");
  EXPECT_EQ(HttpContentRoutes::UnescapePath("plain"), "plain");
  EXPECT_EQ(HttpContentRoutes::UnescapePath("bad%2"), "bad%2");
  EXPECT_EQ(HttpContentRoutes::UnescapePath("bad%zz"), "bad%zz");
  EXPECT_EQ(HttpContentRoutes::UnescapePath("%FF"), "%FF");  // not UTF-8 once decoded
}

TEST(HttpContentRoutes, ALinkSwappedInWhileServingNeverLeadsOutOfTheGrant) {
  testing::TempDir dir;
  const fs::path docs = dir / "docs";
  fs::create_directories(docs);
  std::ofstream(dir / "secret.txt") << "SECRET";
  std::ofstream(docs / "page.html") << "<p>inside</p>";
  fs::create_symlink("../secret.txt", docs / "other.html");
  LocalFileGrants grants;
  const std::string folder = grants.GrantFolder(docs.string());

  // page.html changes places with the link to the outside file as fast as it can, so every request races a swap.
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    const std::string a = (docs / "page.html").string(), b = (docs / "other.html").string();
    while (!stop) renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
  });
  int served = 0;
  for (int i = 0; i < 4000; ++i) {
    const std::string answer = Get(grants, "/file/" + folder + "/page.html");
    ASSERT_EQ(answer.find("SECRET"), std::string::npos) << "request " << i;
    served += answer.starts_with("HTTP/1.1 200");
  }
  stop = true;
  swapper.join();
  EXPECT_GT(served, 0);  // the file inside is still served whenever it is in its place

  // The single-file grant: a link put in the granted file's place is not the file granted.
  std::ofstream(docs / "doc.txt") << "granted";
  const std::string file = grants.Grant((docs / "doc.txt").string());
  EXPECT_TRUE(Get(grants, "/file/" + file).starts_with("HTTP/1.1 200"));
  fs::remove(docs / "doc.txt");
  fs::create_symlink(dir / "secret.txt", docs / "doc.txt");
  EXPECT_TRUE(Get(grants, "/file/" + file).starts_with("HTTP/1.1 404"));
}

// A page opened from a folder is outside content that may read nothing beside it: nothing hidden is served from a
// folder grant, HTML and SVG run sandboxed in an opaque origin, and no file answer lets another origin read it
// unless the request carries the host's token (a front end's own view).
TEST(HttpContentRoutes, AFolderGrantServesNothingHiddenAndNoPageReadsWhatItIsNotGiven) {
  testing::TempDir dir;
  const fs::path home = dir / "home";
  fs::create_directories(home / ".ssh");
  fs::create_directories(home / "sub" / ".git");
  std::ofstream(home / "page.html") << "<p>saved</p>";
  std::ofstream(home / "logo.svg") << "<svg xmlns='http://www.w3.org/2000/svg'/>";
  std::ofstream(home / "notes.txt") << "notes";
  std::ofstream(home / ".ssh" / "id_rsa") << "KEY";
  std::ofstream(home / ".env") << "KEY";
  std::ofstream(home / "sub" / ".git" / "config") << "KEY";
  fs::create_symlink(".ssh", home / "keys");  // a plain name inside that leads into a hidden folder
  LocalFileGrants grants;
  const std::string folder = grants.GrantFolder(home.string());
  for (const char* hidden : {"/.ssh/id_rsa", "/.env", "/sub/.git/config", "/keys/id_rsa", "/%2Essh/id_rsa",
                             "/sub/../.ssh/id_rsa", "/./.env"}) {
    const std::string answer = Get(grants, "/file/" + folder + hidden, "http://evil.example");
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 404")) << hidden << ": " << answer;
    EXPECT_EQ(answer.find("KEY"), std::string::npos) << hidden;
    EXPECT_EQ(answer.find("Access-Control-Allow-Origin"), std::string::npos) << hidden;
  }

  const struct {
    const char* name;
    bool sandboxed;
  } served[] = {{"page.html", true}, {"logo.svg", true}, {"notes.txt", false}};
  for (const auto& f : served) {
    const std::string head = Head(Get(grants, "/file/" + folder + "/" + f.name, "http://evil.example"));
    EXPECT_TRUE(head.starts_with("HTTP/1.1 200")) << head;
    EXPECT_EQ(head.find("\r\nContent-Security-Policy: sandbox allow-scripts\r\n") != std::string::npos, f.sandboxed) << head;
    EXPECT_NE(head.find("\r\nX-Content-Type-Options: nosniff\r\n"), std::string::npos) << head;
    EXPECT_EQ(head.find("Access-Control-Allow-Origin"), std::string::npos) << head;  // was the echoed origin or "*"
  }
  const std::string file = grants.Grant((home / "page.html").string());
  EXPECT_NE(Head(Get(grants, "/file/" + file)).find("Content-Security-Policy: sandbox allow-scripts"), std::string::npos);
  EXPECT_EQ(Get(grants, "/file/" + file, std::nullopt).find("Access-Control-Allow-Origin"), std::string::npos);

  // The host's token lets a front end's own view, at another origin, read a file: its origin alone, never "*".
  const std::string head = Head(Get(grants, "/file/" + file, "http://127.0.0.1:5000", true));
  EXPECT_NE(head.find("\r\nAccess-Control-Allow-Origin: http://127.0.0.1:5000\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nAccess-Control-Expose-Headers: Content-Range, Accept-Ranges, Content-Length\r\n"),
            std::string::npos);
  EXPECT_EQ(Head(Get(grants, "/file/" + file, std::nullopt, true)).find("Access-Control-Allow-Origin"), std::string::npos);
}

}  // namespace
}  // namespace orv::service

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

std::string Get(const LocalFileGrants& grants, const std::string& path) {
  HttpRequest request;
  request.Method = "GET";
  request.Path = path;
  CapturedResponse out;
  HttpContentRoutes::ServeFile(out, request, grants);
  return out.text;
}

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

}  // namespace
}  // namespace orv::service

/*
 * Drives the two readers and the response writers in memory, with no socket. Text is cut into
 * reads of a chosen size and fed to the head reader, and the outcome comes back as one string, so
 * success, a silent close and the protocol errors can be compared in a single table. Responses go
 * to a sink that keeps its writes apart, which lets the tests pin the number of writes as well as
 * the exact bytes.
 */
#include "service/http_protocol.h"

#include <gtest/gtest.h>

namespace orv::service {
namespace {

HttpBytes B(std::string_view s) { return HttpBytes(s.begin(), s.end()); }

// Records every write separately, so the tests see how many writes a response takes.
struct RecordingSink : ByteSink {
  std::vector<std::string> writes;
  int flushes = 0;
  void Write(std::span<const std::uint8_t> bytes) override { writes.emplace_back(bytes.begin(), bytes.end()); }
  void Flush() override { ++flushes; }
  std::string All() const {
    std::string s;
    for (const auto& w : writes) s += w;
    return s;
  }
};

// Feeds the text in reads of the given size; the request, or the error text.
std::string Read(const std::string& text, std::size_t chunk, HttpRequest* out = nullptr) {
  HttpHeadReader reader;
  try {
    for (std::size_t pos = 0; pos < text.size(); pos += chunk) {
      // The loop ends with the read that completes the head, so text after that read is not fed.
      // Body bytes reach BodyPrefix only if they share that read.
      if (reader.Feed(B(std::string_view(text).substr(pos, chunk)))) {
        HttpRequest r = reader.Take();
        if (out) *out = r;
        return "ok";
      }
    }
    // Returns only when nothing was fed. After a partial head it throws, and the catch below turns
    // the message into the result.
    reader.OnEof();
    return "eof-empty";
  } catch (const HttpProtocolError& e) {
    return e.what();
  }
}

// The head is 144 bytes long, so the 21st read of 7 bytes completes it at byte 147 and carries
// exactly "abc" along. The small reads also split names and line ends. The line without a colon
// and the one without a name are passed over instead of failing the request.
TEST(HttpHeadReader, RequestLineAndHeaders) {
  HttpRequest r;
  ASSERT_EQ(Read("POST /rpc?x=1 HTTP/1.1\r\ncontent-length: 3\r\nORIGIN:  http://a \r\nX-ORV-Token: T1\r\n"
                 "x-orv-token: T2\r\nRange: bytes=0-0\r\n bogus\r\n:novalue\r\nHost: h\r\n\r\nabcdef",
                 7, &r),
            "ok");
  EXPECT_EQ(r.Method, "POST");
  EXPECT_EQ(r.Path, "/rpc?x=1");
  EXPECT_EQ(r.Origin, "http://a");
  EXPECT_EQ(r.Token, "T2");  // the last one counts
  EXPECT_EQ(r.Range, "bytes=0-0");
  EXPECT_EQ(r.ContentLength, 3);
  EXPECT_EQ(r.BodyPrefix, B("abc"));  // bytes beyond Content-Length are dropped

  // Reads of one byte spread the closing CR LF CR LF over four Feed calls, so the end must be
  // found across reads.
  ASSERT_EQ(Read("GET /x\r\nOrigin:\r\n\r\n", 1, &r), "ok");  // two words, no version
  EXPECT_EQ(r.Path, "/x");
  // A header with no value is present but empty, which differs from nullopt. Cors treats the two
  // alike.
  EXPECT_EQ(r.Origin, "");
  EXPECT_EQ(HttpProtocol::Cors(r.Origin), "");  // no origin allowed: no grant
  ASSERT_EQ(Read("GET  /x HTTP/1.1\r\n\r\n", 100, &r), "ok");
  EXPECT_EQ(r.Path, "");  // two spaces: an empty path
  // The two bytes are one letter in UTF-8, but the replacement works byte by byte and so gives two
  // question marks.
  ASSERT_EQ(Read("GET /\xD7\x90 HTTP/1.1\r\n\r\n", 100, &r), "ok");
  EXPECT_EQ(r.Path, "/??");
  // A bare LF ends no line.
  ASSERT_EQ(Read("GET /a\nOrigin: o\r\n\r\n", 100, &r), "ok");
  EXPECT_EQ(r.Path, "/a\nOrigin:");
  EXPECT_EQ(r.Origin, std::nullopt);
}

TEST(HttpHeadReader, FailuresAndLimits) {
  struct Case {
    std::string text;
    std::size_t chunk;
    std::string result;
  };
  // The request line takes 17 bytes with its CR LF, "A: " takes 3 and the terminator 4, so the
  // filler of 32744 brings the head to exactly 32768, the largest size accepted.
  const std::string big_head = "GET /x HTTP/1.1\r\nA: " + std::string(32768 - 17 - 3 - 4, 'a') + "\r\n\r\n";
  ASSERT_EQ(big_head.size(), 32768u);
  // Text, read size and expected result. A Content-Length that is no number does not fail the
  // head, while a negative one or one above 67108864 does. In the row with the added "x", the
  // terminator is broken up and the text grows to 32771 bytes: four reads of 8192 fill the limit
  // exactly without completing the head, and the fifth goes over it.
  const Case cases[] = {
      {"", 10, "eof-empty"},
      {"GET / HTTP/1.1\r\n", 10, "Unexpected EOF in HTTP headers"},
      {"GET\r\n\r\n", 10, "Malformed HTTP request line"},
      {"POST / HTTP/1.1\r\nContent-Length: abc\r\n\r\n", 10, "ok"},
      {"POST / HTTP/1.1\r\nContent-Length: 67108864\r\n\r\n", 10, "ok"},
      {"POST / HTTP/1.1\r\nContent-Length: 67108865\r\n\r\n", 10, "Bad Content-Length: 67108865"},
      {"POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 10, "Bad Content-Length: -1"},
      {"POST / HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: -7\r\n\r\n", 10, "Bad Content-Length: -7"},
      {big_head, 8192, "ok"},
      {big_head.substr(0, 32766) + "x\r\n\r\n", 8192, "HTTP headers too large"},
      // The read that completes the head brings body bytes that lift the total over the limit.
      {big_head + "b", 32769, "HTTP headers too large"},
  };
  for (const auto& c : cases) {
    // The failure message shows just the first 60 characters, since some heads are 32 KiB long.
    EXPECT_EQ(Read(c.text, c.chunk), c.result) << c.text.substr(0, 60);
  }
}

TEST(HttpBodyReader, PrefixThenReadsThenEof) {
  HttpRequest r;
  // One read takes in the whole text, so "ab" becomes the prefix and 3 of the 5 body bytes are
  // left to read.
  ASSERT_EQ(Read("POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nab", 100, &r), "ok");
  HttpBodyReader body(r);
  ASSERT_FALSE(body.Complete());
  ASSERT_EQ(body.Space().size(), 3u);
  body.Space()[0] = 'c';
  body.Commit(1);
  // At this point 3 of 5 bytes are filled. The throw leaves the reader's state as it was, so the
  // test can go on filling the same body.
  EXPECT_THROW(body.OnEof(), HttpProtocolError);
  body.Space()[0] = 'd';
  body.Space()[1] = 'e';
  body.Commit(2);
  EXPECT_TRUE(body.Complete());
  // The reader fills the request it was given by reference, so the request must outlive the
  // reader.
  EXPECT_EQ(r.Body, B("abcde"));
}

TEST(HttpProtocol, ResponseHeadsAreExact) {
  RecordingSink s;
  HttpProtocol::WriteStatus(s, 404, "Not Found", std::nullopt);
  EXPECT_EQ(s.All(),
            "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(s.writes.size(), 1u);
  EXPECT_EQ(s.flushes, 1);

  RecordingSink b;
  // A body goes out as a second write after the head. With an empty body, as below, that write is
  // left out but the length of 0 is still stated.
  HttpProtocol::WriteBuffered(b, 200, "OK", "text/plain", B("hi"), std::string("http://o"));
  EXPECT_EQ(b.writes, (std::vector<std::string>{
                          "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n"
                          "Access-Control-Allow-Origin: http://o\r\nConnection: close\r\n\r\n",
                          "hi"}));
  RecordingSink empty;
  HttpProtocol::WriteBuffered(empty, 200, "OK", "x/y", {}, std::nullopt);
  EXPECT_EQ(empty.writes.size(), 1u);
  EXPECT_NE(empty.All().find("Content-Length: 0\r\n"), std::string::npos);

  // A local file's head lets no other origin read it, and nothing sniffs it into another type.
  EXPECT_EQ(HttpProtocol::FileHead(206, "Partial Content", "application/pdf", 1, std::string("bytes 0-0/300")),
            "HTTP/1.1 206 Partial Content\r\nContent-Type: application/pdf\r\nContent-Length: 1\r\n"
            "Accept-Ranges: bytes\r\nContent-Range: bytes 0-0/300\r\nCache-Control: no-store\r\n"
            "X-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n");
  // A loopback origin counts as local, so the answer includes the private-network line.
  EXPECT_EQ(HttpProtocol::PreflightHead(std::string("http://127.0.0.1:1")),
            "HTTP/1.1 204 No Content\r\nAccess-Control-Allow-Origin: http://127.0.0.1:1\r\n"
            "Access-Control-Allow-Methods: POST, GET, OPTIONS\r\n"
            "Access-Control-Allow-Headers: Content-Type, X-ORV-Token, Range\r\n"
            "Access-Control-Allow-Private-Network: true\r\nAccess-Control-Max-Age: 86400\r\n"
            "Content-Length: 0\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(HttpProtocol::ChunkedHead("application/octet-stream", std::nullopt),
            "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nTransfer-Encoding: chunked\r\n"
            "Cache-Control: no-cache\r\nConnection: close\r\n\r\n");
}

TEST(HttpProtocol, Chunks) {
  RecordingSink s;
  HttpProtocol::WriteChunk(s, {});
  EXPECT_TRUE(s.writes.empty());
  // 4096 is 1000 in hexadecimal. Size line, data and closing CR LF are three separate writes.
  HttpProtocol::WriteChunk(s, HttpBytes(4096, 'a'));
  ASSERT_EQ(s.writes.size(), 3u);
  EXPECT_EQ(s.writes[0], "1000\r\n");
  EXPECT_EQ(s.writes[2], "\r\n");
  s.writes.clear();
  // 26 is 1A: the size is in upper case and without leading zeros.
  HttpProtocol::WriteChunk(s, HttpBytes(26, 'a'));
  EXPECT_EQ(s.writes[0], "1A\r\n");
  s.writes.clear();
  HttpProtocol::WriteFinalChunk(s);
  EXPECT_EQ(s.All(), "0\r\n\r\n");
}

TEST(HttpProtocol, IndexOf) {
  const HttpBytes buf = B("ab\r\n\r\ncd");
  const HttpBytes pat = B("\r\n\r\n");
  EXPECT_EQ(HttpProtocol::IndexOf(buf, buf.size(), pat), 2);
  // The pattern occupies indexes 2 to 5, so it is found from n = 6 on. With n = 5 its last byte
  // lies outside the searched part, although the buffer holds it.
  EXPECT_EQ(HttpProtocol::IndexOf(buf, 5, pat), -1);
  EXPECT_EQ(HttpProtocol::IndexOf(buf, 6, pat), 2);
}

}  // namespace
}  // namespace orv::service

// A real browser against the real executable: headless Chromium loads a page served from another
// loopback port (so the cross-origin preflight really happens); the page is given the HTTP host's
// port and token and the path of a file, calls "/rpc" through fetch with "X-ORV-Token", reads the
// granted file with a Range header, and writes what it saw into its DOM, which the test reads from
// --dump-dom. Skipped where /usr/bin/chromium is not installed.
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "schema/http_records.h"
#include "schema/local_file_records.h"
#include "service/http_test_client.h"
#include "testing/headless_chromium.h"
#include "testing/rpc_client.h"
#include "testing/service_process.h"
#include "testing/temp_dir.h"

namespace orv::service {
namespace {

// Carries just enough MessagePack for these calls: maps of up to 15 entries, strings of up to 255
// bytes and binaries of up to 65535. For example str('Op') gives a2 4f 70. Args and Result are
// binaries that hold another encoded value, so the answer is decoded twice, first the envelope and
// then its Result. An unknown tag throws and ends up in out.error. The outcome is written between
// RESULT and END even after an error, so the test sees what went wrong.
const char* const kPage = R"HTML(<!doctype html>
<html><body><pre id="out">pending</pre><script>
const q = new URLSearchParams(location.search);
const base = 'http://127.0.0.1:' + q.get('port');
const utf8 = new TextEncoder();
function str(s) { const b = Array.from(utf8.encode(s)); return b.length < 32 ? [0xa0 | b.length, ...b] : [0xd9, b.length, ...b]; }
function bin(b) { return b.length < 256 ? [0xc4, b.length, ...b] : [0xc5, b.length >> 8, b.length & 255, ...b]; }
function map(entries) { return [0x80 | entries.length, ...entries.flatMap(([k, v]) => [...k, ...v])]; }
function request(op, args) {
  const entries = [[str('Op'), str(op)]];
  if (args) entries.push([str('Args'), bin(args)]);
  return new Uint8Array(map(entries));
}
function decode(bytes) {
  let p = 0;
  const u16 = () => { const n = (bytes[p] << 8) | bytes[p + 1]; p += 2; return n; };
  const s = (n) => { const v = new TextDecoder().decode(bytes.subarray(p, p + n)); p += n; return v; };
  const b = (n) => { const v = bytes.subarray(p, p + n); p += n; return v; };
  const items = (n, f) => { for (let i = 0; i < n; i++) f(); };
  function rd() {
    const t = bytes[p++];
    if (t < 0x80) return t;
    if ((t & 0xf0) === 0x80) { const o = {}; items(t & 15, () => { const k = rd(); o[k] = rd(); }); return o; }
    if ((t & 0xf0) === 0x90) { const a = []; items(t & 15, () => a.push(rd())); return a; }
    if ((t & 0xe0) === 0xa0) return s(t & 31);
    switch (t) {
      case 0xc0: return null;
      case 0xc2: return false;
      case 0xc3: return true;
      case 0xc4: return b(bytes[p++]);
      case 0xc5: return b(u16());
      case 0xcc: return bytes[p++];
      case 0xcd: return u16();
      case 0xd9: return s(bytes[p++]);
      case 0xda: return s(u16());
    }
    throw new Error('msgpack tag ' + t);
  }
  return rd();
}
(async () => {
  const out = {};
  try {
    const opened = await fetch(base + '/rpc', {
      method: 'POST', headers: {'X-ORV-Token': q.get('token'), 'Content-Type': 'application/octet-stream'},
      body: request('openLocalFile', map([[str('Path'), str(q.get('path'))]]))});
    out.rpcStatus = opened.status;
    const envelope = decode(new Uint8Array(await opened.arrayBuffer()));
    out.ok = envelope.Ok;
    const result = decode(envelope.Result);
    out.fileName = result.FileName;
    const file = await fetch(base + '/file/' + result.Handle,
                             {headers: {'Range': 'bytes=10-19', 'X-ORV-Token': q.get('token')}});
    out.fileStatus = file.status;
    out.contentRange = file.headers.get('Content-Range');
    out.bytes = Array.from(new Uint8Array(await file.arrayBuffer()));
    try {
      await fetch(base + '/file/' + result.Handle, {headers: {'Range': 'bytes=10-19'}});
      out.withoutToken = 'read';
    } catch (e) {
      out.withoutToken = 'refused';
    }
    const refused = await fetch(base + '/rpc', {method: 'POST', body: request('ping')});
    out.noTokenStatus = refused.status;
  } catch (e) {
    out.error = String(e);
  }
  document.getElementById('out').textContent = 'RESULT' + JSON.stringify(out) + 'END';
})();
</script></body></html>
)HTML";

// Serves the page to every GET on its own loopback port until destroyed.
class PageServer {
 public:
  // The port in the zeroed address is 0, which lets the system choose a free one; getsockname then
  // reads back which it was. The thread starts last, when the socket already listens and port_ is
  // set.
  PageServer() {
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    listen(listen_fd_, 16);
    socklen_t len = sizeof(addr);
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Loop(); });
  }
  ~PageServer() {
    // The loop notices the flag after at most one idle poll of 100 ms. The socket is closed after
    // the join so that the loop cannot poll a closed descriptor.
    stop_ = true;
    thread_.join();
    close(listen_fd_);
  }
  int port() const { return port_; }

 private:
  void Loop() {
    while (!stop_) {
      pollfd p{listen_fd_, POLLIN, 0};
      // The timeout lets the loop look at stop_ again when no browser connects.
      if (poll(&p, 1, 100) <= 0) continue;
      const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::string head;
      char buf[4096];
      // Reads up to the blank line that ends the request head, which may arrive in several pieces.
      // A client that closes, or is silent for 2 s, ends the wait, and whatever has arrived is
      // judged below.
      while (head.find("\r\n\r\n") == std::string::npos) {
        pollfd r{fd, POLLIN, 0};
        if (poll(&r, 1, 2000) <= 0) break;
        const ssize_t n = recv(fd, buf, sizeof(buf), 0);
        if (n <= 0) break;
        head.append(buf, static_cast<std::size_t>(n));
      }
      // The page goes out for the root path with a query. Other requests, such as a browser's own
      // one for an icon, get an empty 404.
      const bool page = head.rfind("GET /?", 0) == 0;
      const std::string body = page ? kPage : "";
      http_test::SendAll(fd, std::string(page ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 404 Not Found\r\n") +
                                 "Content-Type: text/html; charset=utf-8\r\nContent-Length: " +
                                 std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
      close(fd);
    }
  }
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Escapes each byte except ASCII letters, digits, '-', '_' and '.', so a path survives as one
// query value. '/' is 0x2F and becomes "%2F" through kHex[2] and kHex[15]. The unsigned char
// matters: a negative value would be invalid for isalnum and as an index.
std::string UrlEncode(const std::string& s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
      out.push_back(static_cast<char>(c));
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

TEST(HttpHostBrowser, ChromiumCallsRpcAndReadsARangeAcrossOrigins) {
  if (!testing::HeadlessChromium::Available()) GTEST_SKIP() << testing::HeadlessChromium::kPath << " is not installed";
  testing::ServiceOptions options;
  options.executable = ORV_EXE_PATH;
  testing::ServiceProcess service(options);
  testing::RpcClient client(service.PipeName());
  // The port and the token come over the pipe, so the page can be given both in its URL.
  const auto port = testing::RpcClient::ResultOf<schema::HttpPortResult>(client.Call("getHttpPort"));

  testing::TempDir dir;
  const std::string pdf = std::filesystem::canonical(dir.path()).string() + "/book.pdf";
  {
    // The block closes the file before the service is asked to open it. Each byte equals its
    // offset modulo 256, so the range 10-19 must read back as the numbers 10 to 19.
    std::ofstream f(pdf, std::ios::binary);
    for (int i = 0; i < 300; ++i) f.put(static_cast<char>(i % 256));
  }
  PageServer page;
  // Another port makes another origin, which is what brings the browser's cross-origin checks into
  // play.
  ASSERT_NE(page.port(), port.Port);
  const std::string url = "http://127.0.0.1:" + std::to_string(page.port()) + "/?port=" + std::to_string(port.Port) +
                          "&token=" + port.Token + "&path=" + UrlEncode(pdf);
  const std::string dom = testing::HeadlessChromium::DumpDom(url, dir / "profile", dir / "dom.html");
  // The dump also contains the script, whose source has the word RESULT in it. The first match is
  // the right one because the output element stands before the script. The 6 below is the length
  // of that marker.
  const auto begin = dom.find("RESULT");
  const auto end = dom.find("END", begin);
  ASSERT_NE(begin, std::string::npos) << dom;
  const std::string seen = dom.substr(begin + 6, end - begin - 6);
  // Reading the file without the token shows as "refused" because the browser rejects the fetch
  // when the answer does not admit the page's origin. The refused "/rpc" call does admit it, since
  // the script can see its 401.
  EXPECT_EQ(seen,
            "{\"rpcStatus\":200,\"ok\":true,\"fileName\":\"book.pdf\",\"fileStatus\":206,"
            "\"contentRange\":\"bytes 10-19/300\",\"bytes\":[10,11,12,13,14,15,16,17,18,19],"
            "\"withoutToken\":\"refused\",\"noTokenStatus\":401}");
}

// A saved page opened from its folder runs in an opaque origin of its own: its script can read neither the file
// beside it nor anything else of the loopback host (it read the whole folder tree, with the home folder's keys).
TEST(HttpHostBrowser, ASavedPageReadsNothingBesideIt) {
  if (!testing::HeadlessChromium::Available()) GTEST_SKIP() << testing::HeadlessChromium::kPath << " is not installed";
  testing::ServiceOptions options;
  options.executable = ORV_EXE_PATH;
  testing::ServiceProcess service(options);
  testing::RpcClient client(service.PipeName());
  const auto port = testing::RpcClient::ResultOf<schema::HttpPortResult>(client.Call("getHttpPort"));
  testing::TempDir dir;
  const std::filesystem::path folder = std::filesystem::canonical(dir.path()) / "Downloads";
  std::filesystem::create_directories(folder);
  // Were the page on the host's own origin, its script would report "200:" and this text.
  std::ofstream(folder / "notes.txt") << "private notes";
  std::ofstream(folder / "page.html") << R"HTML(<!doctype html>
<html><body><pre id="out">pending</pre><script>
(async () => {
  const out = {origin: self.origin};
  try {
    const r = await fetch('notes.txt');
    out.sibling = r.status + ':' + await r.text();
  } catch (e) {
    out.sibling = 'refused';
  }
  document.getElementById('out').textContent = 'RESULT' + JSON.stringify(out) + 'END';
})();
</script></body></html>
)HTML";
  const auto opened = testing::RpcClient::ResultOf<schema::OpenLocalFileResult>(
      client.Call("openLocalFile", schema::OpenLocalFileArgs{(folder / "page.html").string()}));
  // Stops here on an empty handle, since the URL below is built from it.
  ASSERT_FALSE(opened.FolderHandle.empty());
  // The page is addressed through the folder's handle, so its relative "notes.txt" resolves to a
  // file beside it under the same handle.
  const std::string url =
      "http://127.0.0.1:" + std::to_string(port.Port) + "/file/" + opened.FolderHandle + "/page.html";
  const std::string dom = testing::HeadlessChromium::DumpDom(url, dir / "profile", dir / "dom.html");
  const auto begin = dom.find("RESULT");
  const auto end = dom.find("END", begin);
  ASSERT_NE(begin, std::string::npos) << dom;
  // An opaque origin is reported by self.origin as the string "null", hence the quotes around it
  // in the JSON.
  EXPECT_EQ(dom.substr(begin + 6, end - begin - 6), "{\"origin\":\"null\",\"sibling\":\"refused\"}");
}

}  // namespace
}  // namespace orv::service

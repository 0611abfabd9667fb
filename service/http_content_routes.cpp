/*
 * Answers the loopback host's content requests: granted local files, whole or as one byte range,
 * pictures from viewed documents, and a plain-text memory report. The file and picture routes cut
 * their handle or names from a fixed offset of the request path, drop the query and undo percent
 * escapes before asking the grants or the picture source. What cannot be found becomes a 404,
 * while a failed read or seek throws. One descriptor serves a file's size check, type sniffing and
 * copying, so its read position is shared and must be reset between those steps.
 */
#include "service/http_content_routes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "base/env.h"
#include "base/utf.h"
#include "core/localfiles/local_file_content_types.h"

namespace orv::service {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// Returns a view into the caller's text, so that text must outlive the result. A blank input gives
// an empty view.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Accepts surrounding blanks and one sign. An empty, non-digit or overflowing input gives nullopt,
// so callers need no separate range check for int64.
std::optional<std::int64_t> ParseInt64(std::string_view s) {
  s = Trim(s);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // The digits of -9223372036854775808 do not fit a positive int64; read them as unsigned.
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  if (!negative && v > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  // The negative side reaches one further than the positive one, to 2^63.
  if (negative && v > static_cast<std::uint64_t>(INT64_MAX) + 1) return std::nullopt;
  // The subtraction wraps in unsigned arithmetic: 5 becomes 2^64 - 5 and converts to -5, and 2^63
  // gives INT64_MIN without a signed overflow.
  return negative ? static_cast<std::int64_t>(0 - v) : static_cast<std::int64_t>(v);
}

// May return fewer bytes than asked for, and 0 at the end of the file, so callers loop. A read
// interrupted by a signal is repeated.
std::size_t ReadSome(int fd, std::uint8_t* buf, std::size_t n) {
  while (true) {
    const ssize_t r = read(fd, buf, n);
    if (r >= 0) return static_cast<std::size_t>(r);
    if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "HttpHost: file read");
  }
}

// Copies up to count bytes; a file that shrank meanwhile sends fewer bytes than announced.
void CopyExact(int fd, ByteSink& out, std::int64_t count) {
  std::vector<std::uint8_t> buf(HttpContentRoutes::kCopyBuffer);
  while (count > 0) {
    // Caps the last read at what is left, so a range does not run on into the bytes after it.
    const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(count, static_cast<std::int64_t>(buf.size())));
    const std::size_t n = ReadSome(fd, buf.data(), want);
    if (n == 0) break;
    out.Write(std::span<const std::uint8_t>(buf.data(), n));
    count -= static_cast<std::int64_t>(n);
  }
  out.Flush();
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Without a '?' find gives npos, and substr then keeps the whole text.
std::string_view CutQuery(std::string_view s) { return s.substr(0, s.find('?')); }

// A saved page (or a picture that is a program) is outside content: it runs in an opaque origin of its own, so its
// scripts reach nothing of the loopback origin, no other granted file and no file beside it.
constexpr std::string_view kMarkupSandbox = "Content-Security-Policy: sandbox allow-scripts\r\n";

// Compares the beginning only, so a type with a charset parameter after it still counts as markup.
bool IsMarkup(std::string_view content_type) {
  return content_type.rfind("text/html", 0) == 0 || content_type.rfind("image/svg+xml", 0) == 0;
}

}  // namespace

// Yields inclusive offsets, or nullopt, on which the caller sends the whole file. For 300 bytes,
// "bytes=10-19" gives 10 to 19, "bytes=290-" gives 290 to 299 and "bytes=-20" gives 280 to 299.
std::optional<ByteRange> HttpContentRoutes::ParseRange(const std::optional<std::string>& header, std::int64_t length) {
  // The minimum of 6 is the length of "bytes=", which makes h[5] and substr(6) below valid.
  if (!header || header->empty() || length <= 0 || header->size() < 6) return std::nullopt;
  const std::string_view h(*header);
  static constexpr std::string_view kBytes = "bytes";
  for (std::size_t i = 0; i < kBytes.size(); ++i) {
    char c = h[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kBytes[i]) return std::nullopt;
  }
  if (h[5] != '=') return std::nullopt;
  const std::string_view rest = Trim(h.substr(6));
  const auto dash = rest.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view a = Trim(rest.substr(0, dash));
  // With several ranges, as in "0-1,5-6", this part is "1,5-6"; it fails to parse as a number, and
  // the whole file is sent.
  const std::string_view b = Trim(rest.substr(dash + 1));
  if (!a.empty()) {
    const auto start = ParseInt64(a);
    if (!start || *start < 0 || *start >= length) return std::nullopt;
    std::int64_t end = length - 1;
    if (!b.empty()) {
      const auto e = ParseInt64(b);
      if (!e) return std::nullopt;
      // An end past the file is pulled back: 250-999 of 300 bytes becomes 250 to 299.
      end = std::min(*e, length - 1);
    }
    // Catches a reversed range and also a negative end, which ParseInt64 lets through.
    if (end < *start) return std::nullopt;
    return ByteRange{*start, end};
  }
  // No start means the last so many bytes. A lone "-" leaves b empty and is rejected, and a suffix
  // longer than the file starts at 0.
  const auto suffix = ParseInt64(b);
  if (!suffix || *suffix <= 0) return std::nullopt;
  return ByteRange{std::max<std::int64_t>(0, length - *suffix), length - 1};
}

// Decodes everything or nothing: one malformed escape, or a result that is not UTF-8, returns the
// text as it came. "a%20b" becomes "a b", while "100%" stays as it is. A '+' is kept.
std::string HttpContentRoutes::UnescapePath(std::string_view text) {
  if (text.find('%') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size()) return std::string(text);
    const int hi = HexValue(text[i + 1]);
    const int lo = HexValue(text[i + 2]);
    if (hi < 0 || lo < 0) return std::string(text);
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  // Checked on the finished text because one character can be spread over several escapes, as in
  // "%D7%90".
  if (!base::IsValidUtf8(out)) return std::string(text);
  return out;
}

std::string HttpContentRoutes::ContentTypeFor(const std::string& path, int fd, std::int64_t length) {
  // Types that are not text are settled by the path alone, so the descriptor is not read and stays
  // at its start.
  if (!localfiles::LocalFileContentTypes::TextBaseType(path)) return localfiles::LocalFileContentTypes::For(path, {}, false);
  std::vector<std::uint8_t> sample(static_cast<std::size_t>(std::min<std::int64_t>(length, kSniffLimit)));
  std::size_t filled = 0;
  // A read may come back short, so the sample is filled in a loop, ending early if the file has
  // shrunk.
  while (filled < sample.size()) {
    const std::size_t n = ReadSome(fd, sample.data() + filled, sample.size() - filled);
    if (n == 0) break;
    filled += n;
  }
  // The full answer copies from the current position; without the rewind it would lack the sampled
  // bytes.
  if (lseek(fd, 0, SEEK_SET) < 0) throw std::system_error(errno, std::generic_category(), "HttpHost: seek");
  sample.resize(filled);
  // The last argument tells whether the sample is just the beginning of a longer file.
  return localfiles::LocalFileContentTypes::For(path, sample, static_cast<std::int64_t>(filled) < length);
}

void HttpContentRoutes::ServeFile(ByteSink& out, const HttpRequest& request, const LocalFileGrants& grants,
                                  const std::optional<std::string>& reader) {
  // Another origin may read a file only for a holder of the host's token (a front end's own view reading a PDF's
  // ranges); a page the route served, or any other site, may show it but not read it.
  const std::string_view tail = CutQuery(std::string_view(request.Path).substr(6));
  // The 6 characters cut off are "/file/". "/file/H" opens the single file granted as H, and
  // "/file/H/page.html" opens page.html in the folder granted as H. The path is split before
  // unescaping, so an escaped slash in the handle part does not split it.
  const auto slash = tail.find('/');
  const std::string handle(tail.substr(0, slash));
  const std::string relative = slash == std::string_view::npos ? std::string() : UnescapePath(tail.substr(slash + 1));

  // Served from the descriptor the grants opened, never by opening the path again.
  std::optional<OpenedGrant> opened = relative.empty() ? grants.OpenFile(handle) : grants.OpenInFolder(handle, relative);
  struct stat st {};
  // Checks the open descriptor, not the path. A directory or other special file gets the same 404
  // as an unknown handle.
  if (!opened || fstat(opened->fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return HttpProtocol::WriteStatus(out, 404, "Not Found", reader);
  }
  const int fd = opened->fd.Get();
  const std::int64_t length = st.st_size;
  const std::string type = ContentTypeFor(opened->path, fd, length);
  std::string extra = IsMarkup(type) ? std::string(kMarkupSandbox) : std::string();
  // The exposed headers let a script of another origin read Content-Range, which the browser would
  // otherwise hide from it.
  if (reader && !reader->empty()) {
    extra += HttpProtocol::Cors(reader) + "Access-Control-Expose-Headers: Content-Range, Accept-Ranges, Content-Length\r\n";
  }

  if (const auto range = ParseRange(request.Range, length)) {
    // Both ends are inclusive, so 10 to 19 is 10 bytes.
    const std::int64_t count = range->end - range->start + 1;
    HttpProtocol::WriteFileHead(out, 206, "Partial Content", type, count,
                                "bytes " + std::to_string(range->start) + "-" + std::to_string(range->end) + "/" +
                                    std::to_string(length),
                                extra);
    // The head has gone out by now, so a failure here can no longer be turned into an error
    // status.
    if (lseek(fd, range->start, SEEK_SET) < 0) {
      throw std::system_error(errno, std::generic_category(), "HttpHost: seek");
    }
    CopyExact(fd, out, count);
    return;
  }
  HttpProtocol::WriteFileHead(out, 200, "OK", type, length, std::nullopt, extra);
  CopyExact(fd, out, length);
}

void HttpContentRoutes::ServePicture(ByteSink& out, const HttpRequest& request, const ViewerPictureSource& pictures,
                                     const base::Logger& log, const std::optional<std::string>& reader) {
  const std::string_view tail = CutQuery(std::string_view(request.Path).substr(23));
  const auto slash = tail.find('/');
  std::optional<ViewerPicture> picture;
  // Needs a slash with a non-empty document name before it. Splitting ahead of UnescapePath keeps
  // an escaped slash inside the name it belongs to.
  if (slash != std::string_view::npos && slash >= 1) {
    const std::string document = UnescapePath(tail.substr(0, slash));
    const std::string id = UnescapePath(tail.substr(slash + 1));
    // A source that throws is treated like one without the picture: a debug log entry and a 404.
    try {
      picture = pictures.Picture(document, id);
    } catch (const std::exception& e) {
      log.LogError(base::LogLevel::Debug, e, "RoveDizIzur picture not served");
    }
  }
  if (!picture) return HttpProtocol::WriteStatus(out, 404, "Not Found", reader);
  // Pictures come out of documents and are served on the loopback origin: an SVG opened by itself must run no
  // script there, and no picture may be sniffed into another type.
  HttpProtocol::WriteBuffered(out, 200, "OK", picture->ContentType, picture->Bytes, reader,
                              "Content-Security-Policy: sandbox; script-src 'none'\r\n"
                              "X-Content-Type-Options: nosniff\r\n");
}

void HttpContentRoutes::ServeDiagnostics(ByteSink& out, const HttpRequest& request, HttpDiagnosticsSources& sources,
                                         bool diag_trim, const std::optional<std::string>& reader) {
  // Asks the sources afresh on each call, so the second report shows the figures after the trim.
  auto report = [&] {
    return MemoryDiagnostics::Report(sources.FullTextBusy(), sources.CatalogIndexing(), sources.DiagComponents(),
                                     sources.TrimmerFigures());
  };
  std::string text = report();
  // The whole path must match, query included, and the switch must be on; otherwise the answer is
  // the plain report.
  if (request.Path == "/orv-diag/trim" && diag_trim) {
    text += "\n== after trim ==\n";
    sources.Trim();
    text += report();
  }
  HttpProtocol::WriteBuffered(out, 200, "OK", "text/plain; charset=utf-8",
                              std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                              reader);
}

bool HttpContentRoutes::DiagTrimSwitch() {
  // The variable is read on the first call and kept, so a later change of the environment has no
  // effect. Just the exact texts "1" and "true" turn it on.
  static const bool on = [] {
    const std::string v = base::GetEnvOr("ORV_DIAG_TRIM", "");
    return v == "1" || v == "true";
  }();
  return on;
}

}  // namespace orv::service

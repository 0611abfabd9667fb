#pragma once
// The routes of the loopback HTTP host that hand out content and need no token: granted local
// files with byte ranges ("/file/"), pictures of documents open in the fast viewer
// ("/fast-doc-view-picture/") and the plain-text diagnostics page ("/orv-diag", "/orv-diag/trim").
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/log.h"
#include "service/http_host_collaborators.h"
#include "service/http_protocol.h"
#include "service/local_file_grants.h"

namespace orv::service {

struct ByteRange {
  std::int64_t start = 0;
  std::int64_t end = 0;  // inclusive
  bool operator==(const ByteRange&) const = default;
};

class HttpContentRoutes {
 public:
  static constexpr std::size_t kCopyBuffer = 65536;
  static constexpr std::size_t kSniffLimit = 65536;

  // One "bytes=a-b", "bytes=a-" or "bytes=-n" range within the length; nullopt for anything else
  // (absent, malformed, several ranges, not satisfiable), which serves the whole file.
  static std::optional<ByteRange> ParseRange(const std::optional<std::string>& header, std::int64_t length);
  // Percent-decodes; "+" stays "+"; text whose decoding fails (a bad escape, or bytes that are not
  // UTF-8) is returned unchanged.
  static std::string UnescapePath(std::string_view text);
  // The content type of an open file: text types read a sample of at most 64 KiB for the charset.
  static std::string ContentTypeFor(const std::string& path, int fd, std::int64_t length);

  // Each route lets only `reader` read its answer from another origin: the request's Origin when it carries the
  // host's token, else nobody (a page may show a file or a picture, but not read it).
  //
  // "/file/<handle>[/<relative path>][?query]": 200 or 206 with the file's bytes, or 404; HTML and SVG are served
  // sandboxed (an opaque origin of their own; scripts, nothing else).
  static void ServeFile(ByteSink& out, const HttpRequest& request, const LocalFileGrants& grants,
                        const std::optional<std::string>& reader = std::nullopt);
  // "/fast-doc-view-picture/<document id>/<picture id>[?query]": 200 with the picture, or 404.
  static void ServePicture(ByteSink& out, const HttpRequest& request, const ViewerPictureSource& pictures,
                           const base::Logger& log, const std::optional<std::string>& reader = std::nullopt);
  // "/orv-diag" and "/orv-diag/trim" (which trims only when the diag-trim switch is on).
  static void ServeDiagnostics(ByteSink& out, const HttpRequest& request, HttpDiagnosticsSources& sources,
                               bool diag_trim, const std::optional<std::string>& reader = std::nullopt);
  // ORV_DIAG_TRIM is exactly "1" or "true"; read once per process.
  static bool DiagTrimSwitch();
};

}  // namespace orv::service

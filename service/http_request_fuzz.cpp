// Arbitrary bytes into the HTTP request reader, then into the route parsing that follows it: no
// crash, no unbounded allocation, no undefined behaviour.
#include <cstddef>
#include <cstdint>

#include "service/host_ops.h"
#include "service/http_content_routes.h"
#include "service/http_host_server.h"

namespace {

using namespace orv::service;

struct NullSink : ByteSink {
  void Write(std::span<const std::uint8_t>) override {}
  void Flush() override {}
};

const HttpHostServer& TheServer() {
  static ApplicationLifetime lifetime;
  static const HttpHostServer server = [] {
    auto ops = std::make_shared<OperationTable>();
    RegisterHostOps(*ops, lifetime);
    return HttpHostServer(std::make_shared<const Dispatcher>(ops), std::make_shared<HttpHostState>(),
                          std::make_shared<LocalFileGrants>(), std::make_shared<NotBuiltDiagnosticsSources>(),
                          std::make_shared<const NoViewerPictures>(), HttpHostOptions{});
  }();
  return server;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the read size, so heads also arrive in small pieces.
  const std::size_t chunk = 1 + (static_cast<std::size_t>(data[0]) * 97) % HttpProtocol::kReadSize;
  HttpHeadReader head;
  std::size_t pos = 1;
  bool complete = false;
  HttpRequest request;
  try {
    while (pos < size && !complete) {
      const std::size_t n = std::min(chunk, size - pos);
      complete = head.Feed({data + pos, n});
      pos += n;
    }
    if (!complete) {
      head.OnEof();
      return 0;
    }
    request = head.Take();
    HttpBodyReader body(request);
    while (!body.Complete() && pos < size) {
      const std::size_t n = std::min({chunk, size - pos, body.Space().size()});
      std::copy(data + pos, data + pos + n, body.Space().begin());
      body.Commit(n);
      pos += n;
    }
    if (!body.Complete()) body.OnEof();
  } catch (const HttpProtocolError&) {
    return 0;
  }
  for (const std::int64_t length : {std::int64_t{0}, std::int64_t{1}, std::int64_t{300}, INT64_MAX}) {
    (void)HttpContentRoutes::ParseRange(request.Range, length);
  }
  (void)HttpContentRoutes::UnescapePath(request.Path);
  // The diagnostics page measures the process; everything else answers from memory.
  if (request.Path.rfind("/orv-diag", 0) != 0) {
    NullSink sink;
    try {
      TheServer().Respond(sink, request, {});
    } catch (const std::exception&) {
    }
  }
  return 0;
}

#pragma once
// The composition root: builds the data host's singletons and background services in their order.
#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "service/host.h"
#include "service/pipe_server.h"
#include "viewer/core/word_document_formats.h"

namespace orv::service {

class Dispatcher;
struct SeforimLibraryDownloadServiceOptions;

struct DataHostOptions {
  bool service_mode = false;  // no HTTP host in service mode
  std::optional<uid_t> bound_user;  // service mode: the user the pipe admits besides root
  // Service mode: receives the dispatcher, which answers the binding client's first request.
  std::shared_ptr<const Dispatcher>* dispatcher_out = nullptr;
  // The pipe's sockets, bound before the data host was built (a console copy's, or the binding's, made as root),
  // which the pipe server serves; null: it binds them. Service mode: the connections the binding accepted.
  std::shared_ptr<PipeEndpoints> pipe_endpoints;
  std::vector<AdoptedConnection> pipe_connections;
  // Replaces the viewer's table of format opens (a test host opens documents of its own).
  std::optional<viewer::WordDocumentFormats> viewer_formats;
  // The library download service's delays and clock (tests); the defaults when null.
  const SeforimLibraryDownloadServiceOptions* library_downloads = nullptr;
};

// The viewer's format opens of the product.
viewer::WordDocumentFormats ProductViewerFormats();

// The drawing services every viewer format shares (the OfficeArt preset fallback), set before any document opens.
void InstallViewerDrawingServices();

// Promotes a staged library database, then builds (but does not start) the data host.
std::unique_ptr<Host> BuildDataHost(const std::vector<std::string>& args, const DataHostOptions& options);

}  // namespace orv::service

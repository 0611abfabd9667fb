#pragma once
// "getHttpPort" and the operations that hand local files to the HTTP host, the desktop, the viewer or the PDF
// writer after checking the path: "openLocalFile", "openFileInDefaultApp", "revealFileInFolder", "roveDizIzurOpen",
// "writePdfTail"; and "cancelConversion". Rendering and the viewer are reached through functions that their
// components provide; without them the operations answer that those are not built.
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "platform/desktop_open.h"
#include "service/http_host_state.h"
#include "service/local_file_grants.h"
#include "service/operation_table.h"
#include "service/word_conversion_service.h"

namespace orv::service {

// Converts a word-processing document for viewing; throws base::OperationCancelled when cancelled.
using DocumentRenderFn = std::function<RenderedDocument(const std::string& full_path, std::stop_token cancel)>;
// Asks a running conversion of the file to stop; true when there was one.
using CancelConversionFn = std::function<bool(const std::string& path)>;
// Opens a document in the viewer; the encoded summary record.
using ViewerOpenFn = std::function<Bytes(const std::string& full_path, const std::optional<std::string>& open_id,
                                         std::stop_token cancel)>;

struct HttpOpsCollaborators {
  std::shared_ptr<HttpHostState> state;
  std::shared_ptr<LocalFileGrants> grants;
  std::shared_ptr<const platform::DesktopOpen> desktop;
  bool service_mode = false;  // no HTTP host runs: "getHttpPort" answers an error at once
  DocumentRenderFn render;    // empty: conversion is not built
  ViewerOpenFn viewer_open;   // empty: the viewer is not built
  CancelConversionFn cancel_conversion;  // empty: no conversion ever runs
};

void RegisterHttpOps(OperationTable& ops, HttpOpsCollaborators collaborators);

}  // namespace orv::service

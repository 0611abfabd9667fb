/*
 * Registers request handlers that check a path and then give the checked full path, not the raw
 * argument, to the desktop, the PDF writer, the renderer or the viewer. A refused path normally
 * travels in the result of a successful response; "roveDizIzurOpen" answers it as an error
 * response instead. The handlers share one set of collaborators, so a handle granted by one
 * request is known to whoever else holds the same grants.
 */
#include "service/http_ops.h"

#include <stdexcept>

#include "base/cancel.h"
#include "core/localfiles/local_file_open_rules.h"
#include "core/localfiles/pdf_incremental_save_writer.h"
#include "core/viewer/rove_diz_izur_exceptions.h"
#include "schema/hebrew_books_records.h"
#include "schema/http_records.h"
#include "schema/local_file_records.h"
#include "schema/viewer_records.h"
#include "viewer/core/rove_diz_izur_file_types.h"

namespace orv::service {

using schema::MsgPack;
using schema::RpcResponse;

namespace {

// "/a/b.html" gives "/a" and "/b.html" gives "/"; a path without a slash comes back whole.
std::string Directory(const std::string& full_path) {
  const auto slash = full_path.find_last_of('/');
  if (slash == std::string::npos) return full_path;
  return slash == 0 ? std::string("/") : full_path.substr(0, slash);
}

// The action runs only when the check passes. It returns an error text, or nullopt for success, so
// check errors and action errors reach the caller through the same field.
schema::OpenInDefaultAppResult ShellOpen(const std::optional<std::string>& path,
                                         const std::function<std::optional<std::string>(const std::string&)>& action) {
  schema::OpenInDefaultAppResult result;
  const PathCheck check = LocalFileGrants::TryValidateForShellOpen(path);
  if (!check.ok) {
    result.Error = check.error;
    return result;
  }
  if (auto error = action(check.full_path)) {
    result.Error = *error;
  } else {
    result.Ok = true;
  }
  return result;
}

}  // namespace

void RegisterHttpOps(OperationTable& ops, HttpOpsCollaborators c) {
  // The handlers outlive this call, so they own the collaborators through a shared pointer rather
  // than refer to the parameter.
  auto shared = std::make_shared<HttpOpsCollaborators>(std::move(c));

  ops.Add("getHttpPort", [shared](const schema::RpcRequest&, std::stop_token cancel) {
    if (shared->service_mode) throw std::runtime_error("getHttpPort: no HTTP host in service mode");
    // Blocks until the port is known or the request is cancelled. Service mode is tested before
    // this because no host would then complete the port.
    const auto port = shared->state->WaitPort(cancel);
    if (!port) throw base::OperationCancelled();
    return RpcResponse::Ok(MsgPack::Ser(schema::HttpPortResult{*port, shared->state->Token()}));
  });

  ops.Unary<schema::OpenInDefaultAppArgs>("openFileInDefaultApp", [shared](const schema::OpenInDefaultAppArgs& a, std::stop_token) {
    return ShellOpen(a.Path, [&](const std::string& p) {
      return localfiles::LocalFileOpenRules::OpenInDefaultApp(p, *shared->desktop);
    });
  });
  ops.Unary<schema::OpenInDefaultAppArgs>("revealFileInFolder", [shared](const schema::OpenInDefaultAppArgs& a, std::stop_token) {
    return ShellOpen(a.Path, [&](const std::string& p) {
      return localfiles::LocalFileOpenRules::RevealInFolder(p, *shared->desktop);
    });
  });

  ops.Unary<schema::WritePdfTailArgs>("writePdfTail", [](const schema::WritePdfTailArgs& a, std::stop_token) {
    return ShellOpen(a.Path, [&](const std::string& p) {
      // An absent tail or anchor becomes an empty byte string, which the writer judges itself.
      return localfiles::PdfIncrementalSaveWriter::WriteTail(p, a.Offset, a.Tail.value_or(Bytes()),
                                                            a.Anchor.value_or(Bytes()));
    });
  });

  ops.Unary<schema::OpenLocalFileArgs>("cancelConversion", [shared](const schema::OpenLocalFileArgs& a, std::stop_token) {
    schema::HbDeleteLocalResult result;
    // The function is tested first because calling an empty std::function throws; false also
    // covers the case where no conversion can run.
    result.Ok = shared->cancel_conversion && shared->cancel_conversion(a.Path.value_or(""));
    return result;
  });

  ops.Add("openLocalFile", [shared](const schema::RpcRequest& req, std::stop_token cancel) {
    const auto args = MsgPack::De<schema::OpenLocalFileArgs>(req.Args);
    schema::OpenLocalFileResult result;
    const PathCheck check = LocalFileGrants::TryValidateSource(args.Path);
    if (!check.ok) {
      result.Error = check.error;
      return RpcResponse::Ok(MsgPack::Ser(result));
    }
    // Without conversion the source file itself is served.
    RenderedDocument served{check.full_path, false};
    if (check.needs_conversion) {
      try {
        if (!shared->render) throw std::runtime_error("openLocalFile: document conversion is not built");
        served = shared->render(check.full_path, cancel);
      } catch (const base::OperationCancelled&) {
        // Both kinds of cancellation arrive as the same exception. If the request's own token is
        // stopped the whole call ends as cancelled; otherwise only the conversion was stopped, and
        // the caller gets a normal result that says so.
        if (cancel.stop_requested()) throw;
        result.Cancelled = true;  // cancelled through "cancelConversion"
        return RpcResponse::Ok(MsgPack::Ser(result));
      } catch (const std::exception& e) {
        result.Error = e.what();
        return RpcResponse::OkWithFailure(MsgPack::Ser(result), "openLocalFile", e);
      }
    }
    // The name comes from the source path, not the served one: "b.docx" rendered to HTML is named
    // "b.html" wherever the rendered copy lies.
    result.FileName = localfiles::LocalFileOpenRules::ServedFileName(check.full_path, check.needs_conversion, served.is_html);
    result.Handle = shared->grants->Grant(served.served_path);
    if (localfiles::LocalFileOpenRules::IsHtml(result.FileName)) {
      // The folder is that of the source, even when the page served is a rendered copy kept
      // elsewhere.
      const std::string folder = Directory(check.full_path);
      result.FolderHandle = shared->grants->GrantFolder(folder);
      result.IsZodizarAddin = localfiles::LocalFileOpenRules::IsZodizarAddinFolder(folder);
    }
    return RpcResponse::Ok(MsgPack::Ser(result));
  });

  ops.Add("roveDizIzurOpen", [shared](const schema::RpcRequest& req, std::stop_token cancel) {
    const auto args = MsgPack::De<schema::RoveDizIzurOpenArgs>(req.Args);
    const PathCheck check = LocalFileGrants::TryValidateForShellOpen(args.Path);
    std::string error = check.error;
    if (check.ok && !viewer::RoveDizIzurFileTypes::IsViewerPath(check.full_path)) error = "file type not allowed";
    if (!error.empty()) {
      // The codes are chosen by exact text, so rewording a path check message changes what callers
      // receive. A text without a code, such as "not an absolute path", is answered as it stands.
      const char* code = error == "file not found"          ? "not-found"
                         : error == "access denied"         ? "access-denied"
                         : error == "file type not allowed" ? "unsupported"
                                                            : nullptr;
      return RpcResponse::Err(code ? viewer::RoveDizIzurOpenFailedException::MessageFor(code, error) : error, std::nullopt);
    }
    // Tested after the path, so a bad path is reported as such even when there is no viewer.
    if (!shared->viewer_open) throw std::runtime_error("roveDizIzurOpen: the document viewer is not built");
    return RpcResponse::Ok(shared->viewer_open(check.full_path, args.OpenId, cancel));
  });
}

}  // namespace orv::service

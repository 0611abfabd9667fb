/*
 * Gives a Word action that blocks its caller a name by which another thread can stop it. Both
 * requests go through RunCancellableAsync, which keeps a stop source in running_ under the request
 * id while the action runs on the calling thread. CancelExport looks that source up and fires it,
 * and the action sees its token stop.
 */
#include "word/word_document_exporter.h"

namespace orv::word {

WordDocumentExporter::~WordDocumentExporter() {
  std::lock_guard lock(mu_);
  for (auto& [id, source] : running_) source->request_stop();
}

std::optional<std::string> WordDocumentExporter::ExportHtmlAsNewDocumentAsync(const std::optional<std::string>& html,
                                                                              const std::optional<std::string>& title,
                                                                              const std::optional<std::string>& request_id) {
  if (!html || html->empty()) return kNoHtml;
  return RunCancellableAsync(request_id, [&](std::stop_token token) {
    return paste_.ExportAsync(*html, title.value_or(""), token);
  });
}

std::optional<std::string> WordDocumentExporter::PasteClipboardAtCursorAsync(const std::optional<std::string>& request_id) {
  return RunCancellableAsync(request_id, [&](std::stop_token token) { return paste_.PasteAsync(token); });
}

bool WordDocumentExporter::CancelExport(const std::optional<std::string>& request_id) {
  if (!request_id || request_id->empty()) return false;
  std::shared_ptr<std::stop_source> source;
  {
    std::lock_guard lock(mu_);
    const auto it = running_.find(*request_id);
    if (it == running_.end()) return false;
    source = it->second;
  }
  // Fired outside mu_, because stop callbacks run on this thread and an ending action needs mu_ to
  // unregister. The shared pointer keeps the source alive if that happens in between.
  source->request_stop();
  return true;
}

std::optional<std::string> WordDocumentExporter::RunCancellableAsync(
    const std::optional<std::string>& request_id,
    const std::function<std::optional<std::string>(std::stop_token)>& action) {
  // Without an id nothing is registered, and an empty token can never fire.
  if (!request_id || request_id->empty()) return action(std::stop_token());
  auto source = std::make_shared<std::stop_source>();
  {
    std::lock_guard lock(mu_);
    if (!running_.emplace(*request_id, source).second) return kIdRunning;
  }
  // Declared only after the insert succeeded, so a refused duplicate never erases the running
  // entry. The id is freed on a throw as well as on a return.
  struct Unregister {
    WordDocumentExporter& self;
    const std::string& id;
    ~Unregister() {
      std::lock_guard lock(self.mu_);
      self.running_.erase(id);
    }
  } unregister{*this, *request_id};
  return action(source->get_token());
}

}  // namespace orv::word

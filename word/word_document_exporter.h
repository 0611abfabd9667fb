#pragma once
// The two interactive Word requests of a front end, each named by a request id of its own choosing so that a
// separate request can cancel it: export an HTML fragment as a new Word document, and paste the clipboard at
// Word's cursor. Answers are the optional texts of AotWordPaste, plus "No HTML to export." and the refusal of an
// id that is already running.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "word/aot_word_paste.h"

namespace orv::word {

class WordDocumentExporter {
 public:
  static constexpr const char* kNoHtml = "No HTML to export.";
  static constexpr const char* kIdRunning = "A Word action with this request id is already running.";

  explicit WordDocumentExporter(AotWordPaste& paste) : paste_(paste) {}
  ~WordDocumentExporter();  // cancels what still runs

  std::optional<std::string> ExportHtmlAsNewDocumentAsync(const std::optional<std::string>& html,
                                                          const std::optional<std::string>& title,
                                                          const std::optional<std::string>& request_id);
  std::optional<std::string> PasteClipboardAtCursorAsync(const std::optional<std::string>& request_id);
  // True when a request with that id was running and is now asked to stop; false for none, or one that ended.
  bool CancelExport(const std::optional<std::string>& request_id);

 private:
  std::optional<std::string> RunCancellableAsync(const std::optional<std::string>& request_id,
                                                 const std::function<std::optional<std::string>(std::stop_token)>& action);

  AotWordPaste& paste_;
  std::mutex mu_;  // guards running_
  std::map<std::string, std::shared_ptr<std::stop_source>> running_;
};

}  // namespace orv::word

#pragma once
// What a document renderer answers and how it logs: the served file (a PDF, or one HTML page), and the levels of
// its log callback. The service holds a renderer through DocumentRenderer.
#include <exception>
#include <functional>
#include <stop_token>
#include <string>

namespace orv::word {

struct RenderedDocument {
  std::string served_path;
  bool is_html = false;
};

enum class WordDocumentRenderLogLevel { Debug = 0, Information = 1, Warning = 2 };
using WordDocumentRenderLog =
    std::function<void(WordDocumentRenderLogLevel level, const std::string& text, const std::exception* error)>;

class DocumentRenderer {
 public:
  virtual ~DocumentRenderer() = default;
  // The served file of the converted document; throws base::OperationCancelled when the token fires or Cancel
  // stops this conversion, other errors when it fails.
  virtual RenderedDocument RenderAsync(const std::string& full_path, std::stop_token cancel) = 0;
  // True when a conversion of that document was waiting or running and is now asked to stop.
  virtual bool Cancel(const std::string& path) = 0;
};

}  // namespace orv::word

#pragma once
// The document renderer behind "openLocalFile" and "cancelConversion": converts a word-processing document into
// the cache folder "convert-cache" under the data root (a PDF made through Word, or one HTML page made without
// it). Word is off when ORV_DISABLE_WORD is exactly "1" or "true". The renderer logs through a bridge to the host
// logger. Without a renderer factory, a stand-in answers every conversion with an honest failure.
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "base/log.h"
#include "word/word_document_render.h"

namespace orv::word {
class AotWordConverter;
}

namespace orv::service {

using RenderedDocument = word::RenderedDocument;
using WordDocumentRenderLogLevel = word::WordDocumentRenderLogLevel;
using WordDocumentRenderLog = word::WordDocumentRenderLog;
using WordDocumentRenderer = word::DocumentRenderer;

// What a renderer is made with.
struct WordRendererSetup {
  std::filesystem::path cache_folder;
  bool word_off = false;
  WordDocumentRenderLog log;
};
using WordRendererFactory = std::function<std::shared_ptr<WordDocumentRenderer>(const WordRendererSetup&)>;

// The product's renderer: PDFs through the office suite when `soffice` is on PATH, else through Word (`word`);
// the .docx family as HTML when neither works.
WordRendererFactory ProductWordRenderer(std::shared_ptr<word::AotWordConverter> word);

// The renderer until document conversion is built: fails with "openLocalFile: document conversion is not built";
// there is never a conversion to cancel.
class NotBuiltWordDocumentRenderer : public WordDocumentRenderer {
 public:
  RenderedDocument RenderAsync(const std::string& full_path, std::stop_token cancel) override;
  bool Cancel(const std::string&) override { return false; }
};

class WordConversionService {
 public:
  // make_renderer: empty for the stand-in. data_root: the data root (AppFileLocator::DataRoot when not given).
  explicit WordConversionService(base::Logger log, WordRendererFactory make_renderer = nullptr,
                                 std::optional<std::filesystem::path> data_root = std::nullopt);

  WordDocumentRenderer& Renderer() const { return *renderer_; }
  bool Cancel(const std::string& path) const { return renderer_->Cancel(path); }
  const WordRendererSetup& Setup() const { return setup_; }

  // The value of ORV_DISABLE_WORD turns Word off when it is exactly "1" or "true".
  static bool IsWordOff(const std::optional<std::string>& value);
  // The host level of a renderer level: debug and warning as they are, anything else information.
  static base::LogLevel HostLevel(WordDocumentRenderLogLevel level);

 private:
  WordRendererSetup setup_;
  std::shared_ptr<WordDocumentRenderer> renderer_;
};

}  // namespace orv::service

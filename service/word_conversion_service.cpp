/*
 * Joins a document renderer to its host: the constructor fills one setup with the cache folder,
 * the Word switch and a log bridge, then hands it to the renderer factory, or takes the renderer
 * that throws. The environment is read once, at construction, so a later change does not reach an
 * existing service. The product factory picks its converter when it is called, not at each
 * conversion.
 */
#include "service/word_conversion_service.h"

#include <stdexcept>

#include "base/env.h"
#include "core/library/app_file_locator.h"
#include "word/aot_word_converter.h"
#include "word/office_suite_converter.h"
#include "word/word_document_renderer.h"
#include "word/word_file_names.h"

namespace orv::service {

RenderedDocument NotBuiltWordDocumentRenderer::RenderAsync(const std::string&, std::stop_token) {
  throw std::runtime_error("openLocalFile: document conversion is not built");
}

WordConversionService::WordConversionService(base::Logger log, WordRendererFactory make_renderer,
                                             std::optional<std::filesystem::path> data_root) {
  setup_.cache_folder = (data_root ? *data_root : library::AppFileLocator::DataRoot()) / "convert-cache";
  setup_.word_off = IsWordOff(base::GetEnv("ORV_DISABLE_WORD"));
  // The renderer's lines go out as they are ("{Message}"), with its error attached.
  setup_.log = [log = std::move(log)](WordDocumentRenderLogLevel level, const std::string& text,
                                      const std::exception* error) { log.Write(HostLevel(level), text, error); };
  // The setup has to be complete here, because the factory reads it during this call. The factory
  // must return a non-null pointer, since Renderer() and Cancel() dereference it unchecked.
  renderer_ = make_renderer ? make_renderer(setup_) : std::make_shared<NotBuiltWordDocumentRenderer>();
}

WordRendererFactory ProductWordRenderer(std::shared_ptr<word::AotWordConverter> word) {
  // The captured shared_ptr keeps the Word converter alive for as long as the factory exists, and
  // beyond it for a renderer made on the Word branch.
  return [word](const WordRendererSetup& setup) -> std::shared_ptr<WordDocumentRenderer> {
    word::WordDocumentRendererOptions options;
    if (const auto soffice = word::OfficeSuiteConverter::Find()) {
      options.converter = {"the office suite", [program = *soffice](const std::filesystem::path& source,
                                                                    const std::filesystem::path& part,
                                                                    std::stop_token stop) {
                             // The private folder is looked up for each conversion, so a failure
                             // to get it surfaces in that conversion and not while the renderer is
                             // made.
                             word::OfficeSuiteConverter(program, word::PrivateUserFolder("office"))
                                 .Convert(source, part, stop);
                           }};
    } else {
      options.converter = {"Word", [word](const std::filesystem::path& source, const std::filesystem::path& part,
                                          std::stop_token stop) { word->Convert(source, part, stop); }};
    }
    return std::make_shared<word::WordDocumentRenderer>(setup.cache_folder, setup.word_off, setup.log,
                                                        std::move(options));
  };
}

bool WordConversionService::IsWordOff(const std::optional<std::string>& value) {
  return value && (*value == "1" || *value == "true");
}

base::LogLevel WordConversionService::HostLevel(WordDocumentRenderLogLevel level) {
  switch (level) {
    case WordDocumentRenderLogLevel::Debug:
      return base::LogLevel::Debug;
    case WordDocumentRenderLogLevel::Warning:
      return base::LogLevel::Warning;
    // Also takes values outside the enumeration: a level of 7 is logged as information.
    default:
      return base::LogLevel::Information;
  }
}

}  // namespace orv::service

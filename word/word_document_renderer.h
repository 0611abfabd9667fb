#pragma once
// Word-processing documents made displayable: a PDF from the injected converter (Word, or the office suite), or,
// for the .docx family, one HTML page made without either. Results stay in a cache folder under names that carry
// the source's last-write time, are reused while the source is unchanged, and the 12 most recently used files are
// kept. One conversion runs at a time; a waiting or running one is cancelled by the path of its document.
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <condition_variable>
#include <stop_token>
#include <string>

#include "base/clock.h"
#include "word/word_document_render.h"
#include "word/worker_threads.h"

namespace orv::word {

// Converts `source` into a PDF at `part`; gives up with base::OperationCancelled when the token fires.
using PdfConvertFn =
    std::function<void(const std::filesystem::path& source, const std::filesystem::path& part, std::stop_token)>;
struct PdfConverter {
  std::string via;  // how the log line names it: "Word", "the office suite"
  PdfConvertFn convert;
};
// The .docx family as one HTML page.
using HtmlConvertFn = std::function<std::string(const std::filesystem::path& source)>;

struct WordDocumentRendererOptions {
  PdfConverter converter;  // used unless Word is turned off
  HtmlConvertFn html;      // empty: OoxmlHtmlConverter::ConvertToHtml without a title
  std::shared_ptr<base::Clock> clock;  // empty: the system clock
};

class WordDocumentRenderer : public DocumentRenderer {
 public:
  static constexpr std::size_t kKeptFiles = 12;
  static constexpr std::size_t kMaxNameUnits = 80;
  static constexpr std::chrono::seconds kLeftoverWait{5};
  static constexpr std::chrono::minutes kPartFileGrace{10};
  static constexpr const char* kCannotConvert =
      "לא ניתן להמיר את הקובץ. ודא ש-Microsoft Word מותקן (המרה ללא Word נתמכת רק עבור docx).";

  // A missing log callback is a base::ArgumentError naming "log".
  WordDocumentRenderer(std::filesystem::path cache_folder, bool word_turned_off, WordDocumentRenderLog log,
                       WordDocumentRendererOptions options);
  // Cancels every request and conversion, and waits for their threads.
  ~WordDocumentRenderer() override;

  RenderedDocument RenderAsync(const std::string& path, std::stop_token token) override;
  bool Cancel(const std::string& path) override;

  static bool IsOoxml(const std::filesystem::path& path);
  // The cache file of a source: its name without extension (cut so that the whole name stays within 80 UTF-16
  // units), "-", its last-write time in 100-ns ticks since 0001-01-01 UTC, "-", 16 hexadecimal digits of a hash of
  // its normalised path and length, and `extension`.
  std::filesystem::path CachePathFor(const std::filesystem::path& path, const std::string& extension) const;
  // The absolute, lexically normal path (compared byte for byte); the path itself when it cannot be made absolute.
  static std::string NormalizeKey(const std::string& path);
  // Deletes the least recently used cache files beyond 12 (a part file younger than ten minutes stays).
  void EvictCache();

 private:
  class GateHold;
  void ConvertWithWordAsync(const std::filesystem::path& source, const std::filesystem::path& output,
                            std::stop_token token);
  // The served answer of an existing cache file, its access time set to now (eviction is by access time).
  RenderedDocument Served(const std::filesystem::path& file, bool is_html) const;
  void Touch(const std::filesystem::path& file) const;
  void Log(WordDocumentRenderLogLevel level, const std::string& text, const std::exception* error = nullptr) const;
  static void TryDelete(const std::filesystem::path& path);

  std::filesystem::path cache_folder_;
  bool word_off_;
  WordDocumentRenderLog log_;
  PdfConverter converter_;
  HtmlConvertFn html_;
  std::shared_ptr<base::Clock> clock_;
  std::mutex gate_mu_;  // guards gate_taken_
  std::condition_variable_any gate_cv_;
  bool gate_taken_ = false;
  std::mutex pending_mu_;  // guards pending_
  std::map<std::string, std::shared_ptr<std::stop_source>> pending_;
  WorkerThreads workers_;  // last: stopped and joined first
};

}  // namespace orv::word

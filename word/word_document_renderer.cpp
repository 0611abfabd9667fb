/*
 * Turns a document into a cached PDF or HTML page and answers with the path of that file.
 * RenderAsync first looks in the cache, then registers the request in pending_, waits for the gate
 * and looks again before it converts. ConvertWithWordAsync runs the injected converter on a worker
 * thread; if that fails for the .docx family, an HTML page is made on the calling thread instead.
 * Both results are written under a part name, renamed into place, touched and followed by
 * EvictCache. Cancel reaches a request through pending_, whether it waits for the gate or already
 * converts.
 */
#include "word/word_document_renderer.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <vector>

#include "base/cancel.h"
#include "base/errors.h"
#include "base/utf.h"
#include "word/ooxml/ooxml_html_converter.h"
#include "word/word_file_names.h"

namespace orv::word {

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kUnixEpochTicks = 621355968000000000;  // 1970-01-01 in 100-ns ticks since 0001-01-01

// Changes A to Z only, so the result does not depend on the locale and the bytes of UTF-8 letters
// stay as they are.
std::string LowerAscii(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

std::string Hash16(std::string_view bytes) {
  std::uint64_t h = 14695981039346656037ull;  // FNV-1a
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 1099511628211ull;
  }
  // Sixteen digits and the terminating zero. Padding with zeros keeps the width fixed, and with it
  // the room that CachePathFor leaves for the name.
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
  return buf;
}

std::chrono::system_clock::time_point TimeOf(const timespec& t) {
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec)));
}

template <class F>
class OnExit {
 public:
  explicit OnExit(F f) : f_(std::move(f)) {}
  ~OnExit() { f_(); }

 private:
  F f_;
};

}  // namespace

// One conversion at a time: taken for the life of the object; the wait gives up when the token fires.
class WordDocumentRenderer::GateHold {
 public:
  GateHold(WordDocumentRenderer& r, std::stop_token token) : r_(r) {
    std::unique_lock lock(r_.gate_mu_);
    // The wait returns the state of the condition, not of the token: with a free gate it succeeds
    // even when the token has already fired. Callers therefore still have to check for
    // cancellation after taking the gate.
    if (!r_.gate_cv_.wait(lock, token, [&] { return !r_.gate_taken_; })) throw base::OperationCancelled();
    r_.gate_taken_ = true;
  }
  ~GateHold() {
    {
      std::lock_guard lock(r_.gate_mu_);
      r_.gate_taken_ = false;
    }
    r_.gate_cv_.notify_all();
  }

 private:
  WordDocumentRenderer& r_;
};

WordDocumentRenderer::WordDocumentRenderer(fs::path cache_folder, bool word_turned_off, WordDocumentRenderLog log,
                                           WordDocumentRendererOptions options)
    : cache_folder_(std::move(cache_folder)),
      word_off_(word_turned_off),
      log_(std::move(log)),
      converter_(std::move(options.converter)),
      html_(std::move(options.html)),
      clock_(options.clock ? std::move(options.clock) : std::make_shared<base::SystemClock>()) {
  if (!log_) throw base::ArgumentError("WordDocumentRenderer: log");
  if (!html_) {
    html_ = [](const fs::path& source) { return ooxml::OoxmlHtmlConverter::ConvertToHtml(source, std::nullopt); };
  }
}

WordDocumentRenderer::~WordDocumentRenderer() {
  // Requests that wait for the gate have no worker yet, so stopping workers_ alone would not reach
  // them.
  std::lock_guard lock(pending_mu_);
  for (auto& [key, source] : pending_) source->request_stop();
}

bool WordDocumentRenderer::IsOoxml(const fs::path& path) {
  const std::string ext = LowerAscii(path.extension().string());
  return ext == ".docx" || ext == ".docm" || ext == ".dotx" || ext == ".dotm";
}

std::string WordDocumentRenderer::NormalizeKey(const std::string& path) {
  try {
    // Resolves "." and ".." in the text of the path only: "/d/sub/../a.doc" becomes "/d/a.doc".
    // Symbolic links are not followed, and a relative path depends on the current directory at the
    // time of the call.
    return fs::absolute(path).lexically_normal().string();
  } catch (...) {
    return path;
  }
}

fs::path WordDocumentRenderer::CachePathFor(const fs::path& path, const std::string& extension) const {
  std::int64_t ticks = 0;
  std::uintmax_t length = 0;
  struct stat st {};
  // A source that cannot be read keeps zero for both values and still gets a name; the failure
  // shows up later, in the conversion.
  if (stat(path.c_str(), &st) == 0) {
    // A second has 10,000,000 ticks, so a time 1 s and 500 ns after the epoch adds 10,000,005.
    ticks = kUnixEpochTicks + static_cast<std::int64_t>(st.st_mtim.tv_sec) * 10'000'000 + st.st_mtim.tv_nsec / 100;
    length = static_cast<std::uintmax_t>(st.st_size);
  }
  // Two sources of one name and time in different folders, or of different lengths, never share a file; the
  // stamp and the hash are never cut away.
  const std::string tail =
      "-" + std::to_string(ticks) + "-" + Hash16(NormalizeKey(path.string()) + '\0' + std::to_string(length));
  const std::string name = ReplaceForbiddenFileNameCharacters(path.stem().string());
  // With an 18-digit stamp the tail takes 1 + 18 + 1 + 16 = 36 characters, which leaves 44 units
  // for the name. The tail is plain ASCII, so its byte count equals its UTF-16 units. The
  // extension comes on top of the 80.
  return cache_folder_ / (CutToUtf16Units(name, kMaxNameUnits - tail.size()) + tail + extension);
}

void WordDocumentRenderer::Touch(const fs::path& file) const {
  const auto now = clock_->UtcNow().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(now);
  const timespec times[2] = {
      {static_cast<time_t>(secs.count()),
       static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(now - secs).count())},
      {0, UTIME_OMIT}};
  // Only the access time is set; UTIME_OMIT leaves the write time alone. It is written explicitly
  // because mount options such as noatime keep reads from updating it.
  utimensat(AT_FDCWD, file.c_str(), times, 0);
}

RenderedDocument WordDocumentRenderer::Served(const fs::path& file, bool is_html) const {
  Touch(file);
  return {file.string(), is_html};
}

void WordDocumentRenderer::Log(WordDocumentRenderLogLevel level, const std::string& text,
                               const std::exception* error) const {
  // A log callback that throws must not turn a finished conversion into a failed one.
  try {
    log_(level, text, error);
  } catch (...) {
  }
}

void WordDocumentRenderer::TryDelete(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

RenderedDocument WordDocumentRenderer::RenderAsync(const std::string& path, std::stop_token token) {
  const fs::path pdf = CachePathFor(path, ".pdf");
  const fs::path html = CachePathFor(path, ".html");
  std::error_code ec;
  if (fs::exists(pdf, ec)) return Served(pdf, false);
  // A cached page counts here only with Word off. With Word on, a PDF is still tried first, and
  // the page serves as the fallback further down.
  if (word_off_ && fs::exists(html, ec)) return Served(html, true);

  const std::string name = fs::path(path).filename().string();
  const std::string key = NormalizeKey(path);
  auto source = std::make_shared<std::stop_source>();
  // If the token has already fired, the callback runs right here and the request starts out
  // cancelled.
  std::stop_callback link(token, [source] { source->request_stop(); });
  {
    std::lock_guard lock(pending_mu_);
    // A second request for the same document takes over the entry, so Cancel reaches the newest
    // one. The comparison of sources below keeps the older request from removing an entry that is
    // no longer its own.
    pending_[key] = source;
  }
  OnExit unregister([&] {
    std::lock_guard lock(pending_mu_);
    const auto it = pending_.find(key);
    if (it != pending_.end() && it->second == source) pending_.erase(it);
  });
  const std::stop_token linked = source->get_token();
  try {
    GateHold gate(*this, linked);
    // While this request waited, another one may have produced the file.
    if (fs::exists(pdf, ec)) return Served(pdf, false);
    if (word_off_ && fs::exists(html, ec)) return Served(html, true);
    fs::create_directories(cache_folder_);
    if (!word_off_) {
      Log(WordDocumentRenderLogLevel::Information, "Converting " + name + " → PDF via " + converter_.via + "…");
      try {
        ConvertWithWordAsync(path, pdf, linked);
        // Eviction goes by access time, so the new file has to be marked as used before the sweep.
        Touch(pdf);
        EvictCache();
        return {pdf.string(), false};
      } catch (const base::OperationCancelled&) {
        throw;
      } catch (const std::exception& e) {
        // Other formats have no second route, so the caller gets the converter's own error.
        if (!IsOoxml(path)) throw;
        Log(WordDocumentRenderLogLevel::Warning, "Word conversion failed — falling back to OOXML→HTML", &e);
      }
    }
    if (fs::exists(html, ec)) return Served(html, true);
    // Reached only with Word turned off, since a failed Word conversion of such a file was
    // rethrown above.
    if (!IsOoxml(path)) throw base::InvalidOperationError(kCannotConvert);
    Log(WordDocumentRenderLogLevel::Information, "Rendering " + name + " → HTML (Office-free fallback)…");
    base::ThrowIfCancelled(linked);
    const std::string page = html_(path);
    base::ThrowIfCancelled(linked);
    // Written under a part name and renamed, so an interrupted write is never served.
    const fs::path part = fs::path(html).replace_extension("." + NewGuidHex() + ".part.html");
    try {
      {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out.write(page.data(), static_cast<std::streamsize>(page.size()));
        out.flush();
        if (!out) throw base::IoError("Word: cannot write " + part.string());
      }
      base::ThrowIfCancelled(linked);
      fs::rename(part, html);
    } catch (...) {
      TryDelete(part);
      throw;
    }
    Touch(html);
    EvictCache();
    return {html.string(), true};
  } catch (const base::OperationCancelled&) {
    // A stop that did not come from the caller's token came through pending_, that is from Cancel
    // or the destructor. Only this case is logged and gets the text "cancelled"; a stop by the
    // caller's token is rethrown as it is.
    if (linked.stop_requested() && !token.stop_requested()) {
      Log(WordDocumentRenderLogLevel::Information, "Conversion of " + name + " cancelled by user");
      TryDelete(pdf);
      TryDelete(html);
      throw base::OperationCancelled("cancelled");
    }
    throw;
  }
}

bool WordDocumentRenderer::Cancel(const std::string& path) {
  std::shared_ptr<std::stop_source> source;
  {
    std::lock_guard lock(pending_mu_);
    const auto it = pending_.find(NormalizeKey(path));
    if (it == pending_.end()) return false;
    source = it->second;
  }
  source->request_stop();
  return true;
}

void WordDocumentRenderer::ConvertWithWordAsync(const fs::path& source, const fs::path& output, std::stop_token token) {
  const fs::path part = fs::path(output).replace_extension("." + NewGuidHex() + ".part.pdf");
  auto failure = std::make_shared<std::exception_ptr>();
  // The worker may outlive this call after a cancellation, so it captures copies and shared
  // pointers and nothing from this stack frame.
  const PdfConvertFn convert = converter_.convert;
  if (!convert) throw base::InvalidOperationError("Word: no PDF converter");
  auto worker = workers_.Start("orv-word-convert", [convert, source, part, token, failure](std::stop_token own) {
    // The conversion stops with its request, or with the renderer.
    std::stop_source linked;
    std::stop_callback by_request(token, [&linked] { linked.request_stop(); });
    std::stop_callback by_renderer(own, [&linked] { linked.request_stop(); });
    try {
      convert(source, part, linked.get_token());
    } catch (...) {
      *failure = std::current_exception();
    }
  });
  try {
    worker->WaitDone(token);
    // Checked before the failure, so an error the converter raised because it was being stopped is
    // reported as a cancellation.
    base::ThrowIfCancelled(token);
    if (*failure) std::rethrow_exception(*failure);
    fs::rename(part, output);
  } catch (const base::OperationCancelled&) {
    // The token has already fired, so this second wait takes an empty one and is limited by the
    // clock alone. If the worker is still busy after kLeftoverWait, its part file is deleted once
    // more when it ends, as it may write again until then.
    if (token.stop_requested() &&
        !worker->WaitDone(*clock_, clock_->Now() + kLeftoverWait, std::stop_token())) {
      Log(WordDocumentRenderLogLevel::Warning, "Cancelled conversion of " + source.filename().string() +
                                                   " is still running; the queue moves on");
      worker->WhenDone([part] { TryDelete(part); });
    }
    TryDelete(part);
    throw;
  } catch (...) {
    TryDelete(part);
    throw;
  }
  TryDelete(part);
}

void WordDocumentRenderer::EvictCache() {
  try {
    struct Entry {
      fs::path path;
      std::chrono::system_clock::time_point accessed;
      bool young_part;
    };
    std::vector<Entry> files;
    const auto now = clock_->UtcNow();
    for (const auto& entry : fs::directory_iterator(cache_folder_)) {
      struct stat st {};
      if (lstat(entry.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      const std::string file = entry.path().filename().string();
      const bool part = file.ends_with(".part.pdf") || file.ends_with(".part.html");
      files.push_back({entry.path(), TimeOf(st.st_atim), part && now - TimeOf(st.st_mtim) < kPartFileGrace});
    }
    if (files.size() <= kKeptFiles) return;
    std::sort(files.begin(), files.end(), [](const Entry& a, const Entry& b) { return a.accessed < b.accessed; });
    // Removes as many files from the old end as there are beyond the limit: with 14 files,
    // positions 0 and 1. A young part file uses up its position without a replacement, so 13 files
    // can remain.
    for (std::size_t i = 0; i + kKeptFiles < files.size(); ++i) {
      if (files[i].young_part) continue;  // a running conversion's
      TryDelete(files[i].path);
    }
  } catch (const std::exception& e) {
    Log(WordDocumentRenderLogLevel::Debug, "word-cache eviction failed", &e);
  }
}

}  // namespace orv::word

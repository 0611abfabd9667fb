/*
 * Fetches a book's PDF by its id and keeps it in the reader's folder or in a cache folder, and
 * reports, cancels and deletes such downloads. AcquireAsync looks on disk first, then lets one
 * caller per book run DownloadAsync while the others wait on the shared Running record.
 * DownloadAsync picks the destination and tries the sources in turn through TryDownloadFromAsync,
 * which checks the first bytes and streams the body into a ".part" file. A part gets its final
 * name after its body has ended and the file has closed without error. The map of running
 * downloads has its own mutex, running_mu_, and each Running guards its progress and result with
 * another; the two are not held together.
 */
#include "core/downloads/hebrewbooks/hebrew_books_downloader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "base/cancel.h"
#include "base/error_text.h"
#include "base/errors.h"
#include "base/utf.h"
#include "core/downloads/hebrewbooks/hebrew_books_failure_text.h"
#include "core/downloads/hebrewbooks/hebrew_books_local_folder.h"
#include "core/library/app_file_locator.h"
#include "platform/sequential_file.h"

namespace orv::downloads {
namespace fs = std::filesystem;
using schema::HebrewBookAcquireFailure;
using schema::HebrewBookAcquireResult;

namespace {

// Must equal the length of "%PDF-", which IsPdfSignature compares; on_body gathers exactly this
// many bytes before it decides.
constexpr std::size_t kSniffBytes = 5;
// How much of a failed answer is kept for its description; on reaching it the exchange is ended.
constexpr std::size_t kFailedBodyBytes = 4096;
constexpr std::size_t kTraceBytes = 64 * 1024;

// A folder whose file system has no room left (or whose quota is used up) for the part file being written.
class FolderFullError : public base::IoError {
 public:
  using base::IoError::IoError;
};

using WritePart = std::function<long(const fs::path& part, int fd, const char* data, std::size_t n)>;

// The ".part" file of one attempt, created exclusively: a file of that name that another writer holds is never
// shared. Written piece by piece as the body arrives.
class PartFile {
 public:
  PartFile(const fs::path& path, const WritePart& write) : path_(path), write_(write) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ < 0) Fail(errno, "cannot create");
  }
  // Reached with an open descriptor when the attempt is abandoned, so the result of the close does
  // not matter. After Close, fd_ is -1 and nothing is closed twice.
  ~PartFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;

  // A write may take fewer bytes than asked, so the rest is offered again: of 10 bytes with 6
  // taken, data moves on by 6 and n becomes 4.
  void Write(const char* data, std::size_t n) {
    while (n > 0) {
      const long w = write_ ? write_(path_, fd_, data, n) : static_cast<long>(::write(fd_, data, n));
      if (w < 0) {
        // Interrupted before anything was written: the same range is tried again. A write_
        // function must therefore report failure as ::write does, by a negative result and errno.
        if (errno == EINTR) continue;
        Fail(errno, "cannot write");
      }
      data += w;
      n -= static_cast<std::size_t>(w);
    }
  }
  // Some file systems report a failed write only at close, so an attempt counts as successful only
  // after this returns. fd_ is cleared first, so that the destructor leaves the descriptor alone
  // even when this throws.
  void Close() {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) Fail(errno, "cannot close");
  }

 private:
  // Sets a full disk or quota apart from other errors, because DownloadAsync answers
  // FolderFullError by moving to the cache, while other file errors end the download.
  [[noreturn]] void Fail(int error, const char* what) const {
    if (error == ENOSPC || error == EDQUOT) {
      throw FolderFullError("File: " + std::string(what) + " " + path_.string() + ": " + std::strerror(error));
    }
    platform::ThrowFileError(error, what, path_);
  }

  fs::path path_;
  // A reference, not a copy: the function must outlive this object. The one passed in belongs to
  // the downloader's options.
  const WritePart& write_;
  int fd_ = -1;
};

bool IsPdfSignature(std::string_view bytes) { return bytes.size() >= kSniffBytes && bytes.substr(0, 5) == "%PDF-"; }

// Changes ASCII letters only, whatever the locale; bytes of multi-byte UTF-8 characters pass
// through unchanged.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Lines the suffix up with the end of the text: for "/a/Message.ASPX" (15 bytes) and
// "/message.aspx" (13), the comparison starts at index 2 and succeeds.
bool EndsWithIgnoreCase(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    if (Lower(text[text.size() - suffix.size() + i]) != Lower(suffix[i])) return false;
  }
  return true;
}

// The parts of an absolute URL: "https://user@host:443/path?q" → scheme "https", authority "host:443", host
// "host", path "/path".
struct UrlParts {
  std::string scheme, authority, host, path;
};

// Without "://" all parts stay empty, so callers must be ready for an empty host or path.
UrlParts Split(std::string_view url) {
  UrlParts parts;
  const std::size_t colon = url.find("://");
  if (colon == std::string_view::npos) return parts;
  parts.scheme = std::string(url.substr(0, colon));
  std::string_view rest = url.substr(colon + 3);
  const std::size_t end = std::min(rest.find_first_of("/?#"), rest.size());
  std::string_view authority = rest.substr(0, end);
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  parts.authority = std::string(authority);
  std::string_view host = authority;
  // The colons inside a bracketed IPv6 address are not port separators: "[::1]:8080" has its "]"
  // at index 4, so the first 5 bytes, "[::1]", are the host. With no "]", npos + 1 wraps to 0 and
  // the host is empty.
  if (!host.empty() && host.front() == '[') {
    host = host.substr(0, std::min(host.find(']') + 1, host.size()));
  } else if (const std::size_t port = host.rfind(':'); port != std::string_view::npos) {
    host = host.substr(0, port);
  }
  parts.host = std::string(host);
  std::string_view path = rest.substr(end);
  parts.path = std::string(path.substr(0, std::min(path.find_first_of("?#"), path.size())));
  return parts;
}

// The phrase of a status line that came without one (HTTP/2 sends none).
const char* StandardReason(long status) {
  switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 410: return "Gone";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

std::string Lossy(std::string_view bytes) { return base::Utf16ToUtf8(base::Utf8ToUtf16(bytes)); }

// std::filesystem::filesystem_error derives from std::system_error, so failures of the fs calls
// count here too.
bool IsDiskError(const std::exception& e) {
  return dynamic_cast<const base::IoError*>(&e) || dynamic_cast<const base::AccessDeniedError*>(&e) ||
         dynamic_cast<const std::system_error*>(&e);
}

// Adds the bare file name and not the whole path. The path is still empty when no destination
// could be chosen, and then nothing is added.
std::string DiskFailureDetail(const std::exception& e, const fs::path& path) {
  const std::string text = base::DescribeExceptionMessages(e);
  return path.has_filename() ? text + " (" + path.filename().string() + ")" : text;
}

}  // namespace

// What one exchange with a source showed: its head, and the bytes kept of its body.
struct HebrewBooksDownloader::Attempt {
  // on_head moves from AwaitingHead to NotFound, FailedStatus or Sniffing; on_body moves from
  // Sniffing to Writing or NotPdf. The mode in which the exchange ends decides the result, so a
  // new mode needs a case in on_body and in the final switch.
  enum class Mode { AwaitingHead, NotFound, FailedStatus, Sniffing, Writing, NotPdf };
  Mode mode = Mode::AwaitingHead;
  platform::HttpResponseHead head;
  std::string bytes;                      // the first bytes of a body being tested, or of a failed body
  std::optional<std::string> body_error;  // a failed body that could not be read
  bool stopped = false;                   // the receiver ended the exchange
  std::optional<PartFile> file;
  // Counts the sniffed bytes as well, so at the end it is the size of the file.
  std::int64_t received = 0;
  // Zero when the answer gave no Content-Length.
  std::int64_t total = 0;
};

// Both numbers change under one lock, so that Progress never pairs a new count with an old total.
void HebrewBooksDownloader::Running::SetProgress(std::int64_t received, std::int64_t total) {
  std::lock_guard lock(mu);
  progress = schema::HebrewBookDownloadProgress{received, total};
}

// Members are initialised in the order of their declaration, so options_ must be declared before
// cache_folder_ and sources_, which read it.
HebrewBooksDownloader::HebrewBooksDownloader(std::shared_ptr<const platform::HttpClient> http,
                                             HebrewBooksDownloaderOptions options)
    : http_(std::move(http)),
      options_(std::move(options)),
      cache_folder_(options_.cache_folder.empty() ? library::AppFileLocator::ResolveWritablePath("hb-cache")
                                                  : options_.cache_folder),
      sources_(options_.sources ? std::move(*options_.sources) : HebrewBooksDownloadSources::Load(options_.log)) {
  if (!http_) throw base::ArgumentError("http");
  // The sources were moved into sources_; the emptied optional is reset so that nobody mistakes
  // what is left in it for the real list.
  options_.sources.reset();
  if (!options_.clock) options_.clock = std::make_shared<base::SystemClock>();
  if (!options_.recycle_bin) options_.recycle_bin = std::make_shared<const platform::RecycleBin>();
}

void HebrewBooksDownloader::Log(base::LogLevel level, const std::string& text, const std::exception* error) const {
  if (options_.log) base::LogQuietly(options_.log, level, text, error);
}

// Blocks until there is an answer. Failures come back as results; a cancellation by the caller's
// own token is thrown. The loop goes round again only for a waiter whose owner left without a
// result.
schema::HebrewBookAcquireResult HebrewBooksDownloader::AcquireAsync(const std::string& book_id,
                                                                    const std::string& local_folder,
                                                                    bool download_allowed, std::stop_token cancel) {
  // Every caller waits for the one sweep, so that it never deletes the part file of a download just begun.
  std::call_once(swept_, [this] { SweepStaleParts(); });
  // Checked before the id becomes part of a file name or a key of the map.
  if (!HebrewBooksLocalFolder::IsValidBookId(book_id)) {
    return HebrewBookAcquireResult::Failed(HebrewBookAcquireFailure::InvalidBookId, std::nullopt);
  }
  while (true) {
    // Both places on disk are tried before download_allowed is looked at, so a book already held
    // is returned even when downloading is not allowed.
    if (auto hit = HebrewBooksLocalFolder::LocalFolderHit(local_folder, book_id)) {
      return HebrewBookAcquireResult::Success(hit->string());
    }
    const fs::path cache_path = HebrewBooksLocalFolder::PdfPath(cache_folder_, book_id);
    std::error_code ec;
    if (fs::is_regular_file(cache_path, ec)) return HebrewBookAcquireResult::Success(cache_path.string());
    if (!download_allowed) {
      return HebrewBookAcquireResult::Failed(HebrewBookAcquireFailure::NotCachedAndDownloadDisallowed, std::nullopt);
    }

    std::shared_ptr<Running> running;
    bool owner = false;
    {
      std::lock_guard lock(running_mu_);
      // The look-up and the claim happen under one lock, so exactly one caller finds the slot
      // empty and becomes the owner. The copied shared_ptr keeps the record alive for waiters
      // after the owner has erased it from the map.
      auto& slot = running_[book_id];
      if (!slot) {
        slot = std::make_shared<Running>();
        owner = true;
      }
      running = slot;
    }
    if (!owner) {
      // One download per book: this one waits for the running one and shares its answer.
      std::unique_lock lock(running->mu);
      // The token here is the waiter's own: cancelling it ends this wait and leaves the download
      // running for the others. If the download has finished as well, its result wins.
      running->cv.wait(lock, cancel, [&] { return running->finished; });
      if (!running->finished) throw base::OperationCancelled();
      if (running->result) return *running->result;
      continue;  // its caller gave up before it ended: start afresh
    }

    std::optional<HebrewBookAcquireResult> result;
    // The slot must leave the map before finished is set. Otherwise a waiter woken without a
    // result would start afresh, find the same finished record again and spin. The result is still
    // empty here when the download threw.
    const auto finish = [&] {
      {
        std::lock_guard lock(running_mu_);
        auto it = running_.find(book_id);
        if (it != running_.end() && it->second == running) running_.erase(it);
      }
      {
        std::lock_guard lock(running->mu);
        running->finished = true;
        running->result = result;
      }
      running->cv.notify_all();
    };
    try {
      result = DownloadAsync(book_id, local_folder, cache_path, *running, cancel);
    } catch (...) {
      // Without this the waiters would sleep on and the book's slot would stay taken.
      finish();
      throw;
    }
    finish();
    return *result;
  }
}

schema::HebrewBookAcquireResult HebrewBooksDownloader::DownloadAsync(const std::string& id,
                                                                     const std::string& local_folder,
                                                                     const fs::path& cache_path, Running& running,
                                                                     std::stop_token cancel) {
  // Passes the caller's cancellation on to the download's own stop source, which Cancel also
  // triggers. Everything below listens to that one token; comparing it with cancel later tells who
  // asked for the stop.
  const std::stop_callback link(cancel, [&running] { running.stop.request_stop(); });
  const std::stop_token linked = running.stop.get_token();
  fs::path destination, part;
  bool moved = false;
  // Does nothing before a part path is chosen or once the part has become the finished file, so
  // each way out can call it, even twice.
  const auto cleanup = [&] {
    if (!part.empty() && !moved) DeleteWithRetryAsync(part);
  };
  try {
    destination = ChooseDestination(local_folder, id, cache_path);
    part = destination;
    part += ".part";
    // Left by an earlier run that ended abruptly; no other download of this book runs now.
    DeleteWithRetryAsync(part);

    std::optional<HebrewBookAcquireResult> first;
    auto requests = sources_.RequestsFor(id);
    while (auto request = requests.Next()) {
      HebrewBookAcquireResult r;
      // Repeats one request after a change of folder. That happens at most once, since a second
      // FolderFullError finds the destination already in the cache and is thrown on.
      for (;;) {
        try {
          r = TryDownloadFromAsync(*request, part, running);
        } catch (const FolderFullError& e) {
          // A folder that fills up is no better than one that takes no files: the book goes to the cache, asked
          // for again from the same source. A full cache ends the download.
          if (destination == cache_path) throw;
          // Told in words: a full disk is the user's to see, not an error of the program.
          Log(base::LogLevel::Warning, "HebrewBooks: the folder \"" + destination.parent_path().string() +
                                           "\" is full; the book goes to the cache (" +
                                           base::DescribeExceptionMessages(e) + ")");
          // By now Discard in TryDownloadFromAsync has removed the half-written part from the full
          // folder, so part can be pointed elsewhere. The cache folder may not exist yet, as
          // ChooseDestination makes it only when it picks it.
          fs::create_directories(cache_folder_);
          destination = cache_path;
          part = destination;
          part += ".part";
          DeleteWithRetryAsync(part);
          continue;
        } catch (const platform::HttpError& e) {
          r = HebrewBookAcquireResult::Failed(HebrewBookAcquireFailure::Network, base::DescribeExceptionMessages(e));
        } catch (const base::OperationCancelled& e) {
          // One exception type stands for both a requested stop and a time-out. Only the first
          // ends the whole download; a time-out counts as this source's failure, and the next one
          // is tried.
          if (linked.stop_requested()) throw;
          // The client's own limit (the head's time-out or a stalled body).
          r = HebrewBookAcquireResult::Failed(HebrewBookAcquireFailure::Network,
                                              "Timeout: " + base::DescribeExceptionMessages(e));
        }
        break;
      }
      // Set only on success, and then it names the part file, so the answer below gives the
      // destination instead.
      if (r.Path) {
        // The book appears under its final name only now, complete. AcquireAsync takes any regular
        // file of that name as a finished book, so nothing partial may be written there.
        platform::DurableReplace(part, destination);
        moved = true;
        if (destination == cache_path) {
          // The scan is in place: a failing clean-up of older ones must not take it away from the reader.
          try {
            EvictCache();
          } catch (const std::exception& e) {
            Log(base::LogLevel::Warning, "HebrewBooks: removing older cached PDFs failed", &e);
          }
        }
        return HebrewBookAcquireResult::Success(destination.string());
      }
      // The first failure sets the kind and status of the answer; each later one only adds a
      // paragraph to its detail.
      if (first) {
        first->Detail = first->Detail.value_or("") + "\n\nFallback " + Split(request->url).host +
                        " failed: " + schema::ToString(r.Failure) + ": " + r.Detail.value_or("");
        continue;
      }
      // A 404 from the first source is final and no fallback is asked. An answer that is not a
      // PDF, without that status, also counts as NotFoundUpstream but goes on to the next source.
      if (r.Failure == HebrewBookAcquireFailure::NotFoundUpstream && r.HttpStatusCode == 404) {
        cleanup();
        return r;
      }
      first = std::move(r);
    }
    cleanup();
    // Thrown inside the try, so the last handler turns it into an Unexpected result.
    if (!first) throw base::InvalidOperationError("HebrewBooks: no download source");
    return *first;
  } catch (const base::OperationCancelled& e) {
    cleanup();
    // A stop through Cancel becomes a result, which the waiters share. A stop by this caller's own
    // token is thrown on below, which leaves no result and lets a waiter start its own download.
    if (linked.stop_requested() && !cancel.stop_requested()) {
      return HebrewBookAcquireResult::Failed(HebrewBookAcquireFailure::Cancelled, std::nullopt);
    }
    if (!cancel.stop_requested()) {
      return HebrewBookAcquireResult::Failed(HebrewBookAcquireFailure::Network,
                                             "Timeout: " + base::DescribeExceptionMessages(e));
    }
    throw;
  } catch (const platform::HttpError& e) {
    cleanup();
    return HebrewBookAcquireResult::Failed(HebrewBookAcquireFailure::Network, base::DescribeExceptionMessages(e));
  } catch (const std::exception& e) {
    cleanup();
    return HebrewBookAcquireResult::Failed(HebrewBookAcquireFailure::Unexpected,
                                           IsDiskError(e) ? DiskFailureDetail(e, destination)
                                                          : base::DescribeExceptionMessages(e));
  }
}

// Runs one exchange: the two receivers below record its course in the Attempt, and the mode
// reached is turned into a result. Network errors, time-outs and file errors are thrown on to
// DownloadAsync, which decides whether another source or folder is tried.
schema::HebrewBookAcquireResult HebrewBooksDownloader::TryDownloadFromAsync(const platform::HttpRequest& source,
                                                                            const fs::path& part_path,
                                                                            Running& running) {
  using Mode = Attempt::Mode;
  const std::string& url = source.url;
  platform::HttpRequest request = source;
  request.stall = options_.stall;
  const std::stop_token cancel = running.stop.get_token();
  Attempt a;
  const auto on_head = [&](const platform::HttpResponseHead& head) {
    a.head = head;
    if (head.Status == 404) {
      a.mode = Mode::NotFound;
    } else if (head.Status < 200 || head.Status > 299) {
      a.mode = Mode::FailedStatus;
    } else {
      a.total = head.ContentLength.value_or(0);
      // Starts again from zero for each source, so that the count of a failed attempt does not
      // linger.
      running.SetProgress(0, a.total);
      a.mode = Mode::Sniffing;
    }
  };
  const auto on_body = [&](const char* data, std::size_t n) {
    switch (a.mode) {
      case Mode::FailedStatus:
        // Never more than the limit is kept: with 3000 bytes held and 2000 arriving, 1096 are
        // added, and the full 4096 end the exchange.
        a.bytes.append(data, std::min(n, kFailedBodyBytes - a.bytes.size()));
        if (a.bytes.size() < kFailedBodyBytes) return true;
        break;
      case Mode::Sniffing: {
        // The signature may be split over pieces. With pieces of 3 and 10 bytes, the first is only
        // kept; of the second, 2 bytes complete the five, which are written together, and the
        // other 8 fall through to the writing case.
        const std::size_t take = std::min(n, kSniffBytes - a.bytes.size());
        a.bytes.append(data, take);
        if (a.bytes.size() < kSniffBytes) return true;
        // Nothing is written for an answer that is not a PDF.
        if (!IsPdfSignature(a.bytes)) {
          a.mode = Mode::NotPdf;
          break;
        }
        a.file.emplace(part_path, options_.write_part);
        a.mode = Mode::Writing;
        a.file->Write(a.bytes.data(), a.bytes.size());
        a.received = static_cast<std::int64_t>(a.bytes.size());
        running.SetProgress(a.received, a.total);
        // These bytes were just written from a.bytes; skipping them keeps them from being written
        // twice.
        data += take;
        n -= take;
        if (n == 0) return true;
        [[fallthrough]];
      }
      case Mode::Writing:
        a.file->Write(data, n);
        a.received += static_cast<std::int64_t>(n);
        running.SetProgress(a.received, a.total);
        return true;
      default:
        break;
    }
    // Marks the end as this side's own choice, so that an HttpError raised by the early stop is
    // not taken for a network failure.
    a.stopped = true;
    return false;
  };
  bool keep = false;
  // Removes the part on every way out except success, exceptions included. With no file open
  // nothing is deleted, so a part this attempt could not create is left alone. It is declared
  // after the Attempt and so destroyed before it, while the file can still be closed first.
  struct Discard {
    Attempt& a;
    const fs::path& part;
    const HebrewBooksDownloader& self;
    const bool& keep;
    ~Discard() {
      if (keep || !a.file) return;
      a.file.reset();
      self.DeleteWithRetryAsync(part);
    }
  } discard{a, part_path, *this, keep};

  try {
    http_->Send(request, on_head, on_body, cancel);
  } catch (const platform::HttpError& e) {
    if (!a.stopped) {
      // A failed answer whose body broke off is still described; any other broken exchange is a request error,
      // and so is a body shorter than its Content-Length or a chunked body without its last chunk.
      if (a.mode == Mode::FailedStatus) {
        a.body_error = "Body unreadable: " + base::DescribeExceptionMessages(e);
      } else if (a.mode != Mode::NotFound) {
        throw;
      }
    }
  }

  switch (a.mode) {
    case Mode::AwaitingHead:
      throw platform::HttpError("Http: no response from " + url, 0);
    case Mode::NotFound: {
      auto r = HebrewBookAcquireResult::Failed(HebrewBookAcquireFailure::NotFoundUpstream, "HTTP 404 from '" + url + "'");
      r.HttpStatusCode = 404;
      return r;
    }
    case Mode::FailedStatus: {
      auto r = HebrewBookAcquireResult::Failed(HebrewBookAcquireFailure::HttpStatus,
                                               DescribeFailedResponseAsync(url, a, cancel));
      r.HttpStatusCode = static_cast<std::int32_t>(a.head.Status);
      return r;
    }
    // An exchange that ends while still sniffing had a body of fewer than five bytes, perhaps
    // none, and is treated like any other answer that is not a PDF.
    case Mode::Sniffing:
    case Mode::NotPdf: {
      auto r = HebrewBookAcquireResult::Failed(
          HebrewBookAcquireFailure::NotFoundUpstream,
          "Not a PDF. Status " + std::to_string(a.head.Status) + ", Content-Type '" + a.head.ContentType + "', " +
              "final URL '" + a.head.FinalUrl + "', first bytes '" + Lossy(a.bytes) + "'");
      // The site's "no such book" page: as good as a 404.
      if (EndsWithIgnoreCase(Split(a.head.FinalUrl).path, "/message.aspx")) r.HttpStatusCode = 404;
      return r;
    }
    case Mode::Writing:
      // Must come before keep is set: if closing fails, Discard still removes the part.
      a.file->Close();
      keep = true;
      return HebrewBookAcquireResult::Success(part_path.string());
  }
  throw base::InvalidOperationError("HebrewBooks: unknown attempt state");
}

// Builds the detail text of a failed status from what the Attempt kept. It may send a second
// request, for the trace, and so can throw when cancelled.
std::string HebrewBooksDownloader::DescribeFailedResponseAsync(const std::string& url, const Attempt& a,
                                                               std::stop_token cancel) const {
  const auto& head = a.head;
  std::string text = "HTTP " + std::to_string(head.Status) + " " +
                     (head.Reason.empty() ? std::string(StandardReason(head.Status)) : head.Reason) + "\n";
  text += "Request URL: " + url + "\n";
  text += "Final URL: " + head.FinalUrl + "\n";
  text += "Headers:\n";
  // Repeated headers are one line, their values joined, at the place of the first.
  std::vector<std::pair<std::string, std::string>> lines;
  for (const auto& header : head.Headers) {
    const std::string& name = header.first;
    const std::string& value = header.second;
    // Header names are compared without case. "Via: a", "Server: s", "via: b" become "Via: a, b"
    // followed by "Server: s".
    auto it = std::find_if(lines.begin(), lines.end(), [&name](const auto& line) {
      return line.first.size() == name.size() &&
             std::equal(name.begin(), name.end(), line.first.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
    });
    if (it == lines.end()) {
      lines.emplace_back(name, value);
    } else {
      it->second += ", " + value;
    }
  }
  for (const auto& [name, value] : lines) text += "  " + name + ": " + value + "\n";
  // When the body broke off, the error takes the place of the bytes that did arrive.
  if (a.body_error) {
    text += *a.body_error;
  } else {
    text += "Body (" + std::to_string(a.bytes.size()) + " bytes read): " + HebrewBooksFailureText::CleanBody(a.bytes);
  }
  if (head.Find("Cf-Mitigated") && !head.FinalUrl.empty()) {
    text += "\nCloudflare trace:\n" + CloudflareTraceAsync(head.FinalUrl, cancel);
  }
  return text;
}

// Returns its own failures as text, so that a failing trace does not hide the failure being
// described; only a stop asked for through cancel is thrown on.
std::string HebrewBooksDownloader::CloudflareTraceAsync(const std::string& url, std::stop_token cancel) const {
  const UrlParts parts = Split(url);
  const std::string trace_url = parts.scheme + "://" + parts.authority + "/cdn-cgi/trace";
  platform::HttpRequest request;
  request.url = trace_url;
  request.ca_file = sources_.CaFile();
  request.schemes = platform::HttpClient::IsHttps(trace_url) ? platform::HttpSchemes::HttpsOnly
                                                              : platform::HttpSchemes::HttpAndHttps;
  request.total_limit = options_.trace_timeout;
  long status = 0;
  std::string body;
  bool full = false;
  try {
    http_->Send(
        request, [&](const platform::HttpResponseHead& head) { status = head.Status; },
        [&](const char* data, std::size_t n) {
          body.append(data, std::min(n, kTraceBytes - body.size()));
          full = body.size() >= kTraceBytes;
          return !full;
        },
        cancel);
  } catch (const platform::HttpError& e) {
    // Once the limit is reached the receiver itself ended the exchange, so an error then is
    // expected and the text gathered so far is used.
    if (!full) return "failed: '" + trace_url + "': " + e.what();
  } catch (const base::OperationCancelled&) {
    if (cancel.stop_requested()) throw;
    return "timed out: '" + trace_url + "'";
  }
  if (status < 200 || status > 299) return "HTTP " + std::to_string(status) + " from '" + trace_url + "'";
  const std::size_t start = body.find_first_not_of(" \t\r\n\v\f");
  if (start == std::string::npos) return "";
  // Both ends count, hence the + 1: for "\nab\n" the start is 1 and the last index 2, which gives
  // 2 bytes. A body of white space only has already returned.
  return body.substr(start, body.find_last_not_of(" \t\r\n\v\f") - start + 1);
}

// Tries the reader's folder and falls back to the cache. A cache folder that cannot be made is not
// caught here and fails the download.
fs::path HebrewBooksDownloader::ChooseDestination(const std::string& local_folder, const std::string& id,
                                                  const fs::path& cache_path) const {
  if (HebrewBooksLocalFolder::IsUsable(local_folder)) {
    try {
      fs::create_directories(local_folder);
      // A folder that is there but cannot take the book (read-only, or a file system that refuses new files) is
      // no better than one that cannot be made: its part file is tried.
      const fs::path pdf = HebrewBooksLocalFolder::PdfPath(local_folder, id);
      const std::string probe = pdf.string() + ".part";
      // The probe has the very name and the exclusive mode the real part file will use, so it
      // meets the same obstacles. O_EXCL also keeps it from opening, and then deleting, a file
      // that is already there.
      const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (fd >= 0) {
        ::close(fd);
        ::unlink(probe.c_str());
        return pdf;
      }
      if (errno == EEXIST) return pdf;  // a part left by an earlier run, deleted next
    } catch (...) {
      // A folder that cannot be made: the book goes to the cache instead.
    }
  } else if (!HebrewBooksLocalFolder::IsBlank(local_folder)) {
    Log(base::LogLevel::Warning, "HebrewBooks: the folder \"" + local_folder +
                                     "\" is not an absolute path; the book goes to the cache");
  }
  fs::create_directories(cache_folder_);
  return cache_path;
}

// Deletes the cached PDFs modified longest ago until kCachedPdfs remain. Errors are thrown to
// DownloadAsync, which logs them and still returns the new book.
void HebrewBooksDownloader::EvictCache() const {
  std::error_code ec;
  if (!fs::is_directory(cache_folder_, ec)) return;
  std::vector<std::pair<fs::file_time_type, fs::path>> pdfs;
  for (const auto& entry : fs::directory_iterator(cache_folder_)) {
    const std::string name = entry.path().filename().string();
    if (name.size() > 4 && name.ends_with(".pdf") && entry.is_regular_file()) {
      pdfs.emplace_back(entry.last_write_time(), entry.path());
    }
  }
  if (pdfs.size() <= kCachedPdfs) return;
  // Pairs sort by time first and by path when the times are equal, so the oldest come first.
  std::sort(pdfs.begin(), pdfs.end());
  // Written as a sum so that no unsigned subtraction can wrap. With two files over the limit it
  // runs for i = 0 and 1, the two oldest.
  for (std::size_t i = 0; i + kCachedPdfs < pdfs.size(); ++i) {
    if (options_.delete_cached_pdf) {
      options_.delete_cached_pdf(pdfs[i].second);
    } else {
      fs::remove(pdfs[i].second);
    }
  }
}

// Covers the cache folder only; a part left in a reader's folder goes when that book is next
// downloaded there. Errors are ignored, since a throw would leave AcquireAsync before it had
// looked for the book.
void HebrewBooksDownloader::SweepStaleParts() const {
  std::error_code ec;
  if (!fs::is_directory(cache_folder_, ec)) return;
  for (fs::directory_iterator it(cache_folder_, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code file_ec;
    // Uses its own error code, so that one file that cannot be removed does not end the sweep.
    if (name.ends_with(".part") && it->is_regular_file(file_ec)) fs::remove(it->path(), file_ec);
  }
}

// Gives up silently after the last attempt. If a part does stay behind, the exclusive creation in
// PartFile fails later and reports it. With three attempts there are two pauses, none after the
// last.
void HebrewBooksDownloader::DeleteWithRetryAsync(const fs::path& path) const {
  for (int attempt = 0; attempt < options_.delete_attempts; ++attempt) {
    // A missing file is no error: nothing to delete.
    std::error_code ec;
    fs::remove(path, ec);
    if (!ec) return;
    if (attempt + 1 < options_.delete_attempts) base::SleepFor(*options_.clock, options_.delete_retry_delay, {});
  }
}

// Empty when no download of this book is running. The record is copied out of the map first, so
// the map is not locked while waiting for the record's own mutex.
std::optional<schema::HebrewBookDownloadProgress> HebrewBooksDownloader::Progress(const std::string& book_id) const {
  std::shared_ptr<Running> running;
  {
    std::lock_guard lock(running_mu_);
    auto it = running_.find(book_id);
    if (it == running_.end()) return std::nullopt;
    running = it->second;
  }
  std::lock_guard lock(running->mu);
  return running->progress;
}

// Only asks for the stop and does not wait for it; a download about to finish may still succeed
// after true is returned.
bool HebrewBooksDownloader::Cancel(const std::string& book_id) {
  std::lock_guard lock(running_mu_);
  auto it = running_.find(book_id);
  if (it == running_.end()) return false;
  // Callbacks registered on this token run here, in the calling thread and with running_mu_ held,
  // so none of them may take that lock.
  it->second->stop.request_stop();
  return true;
}

// Keeps the order of book_ids, repeats included, and skips invalid ids. Only the given folder is
// searched, not the cache.
std::vector<std::string> HebrewBooksDownloader::WhichAreDownloaded(const std::vector<std::string>& book_ids,
                                                                   const std::string& folder) const {
  std::vector<std::string> present;
  std::error_code ec;
  if (!HebrewBooksLocalFolder::IsUsable(folder) || !fs::is_directory(folder, ec)) return present;
  for (const auto& id : book_ids) {
    if (HebrewBooksLocalFolder::IsValidBookId(id) && HebrewBooksLocalFolder::LocalFolderHit(folder, id)) {
      present.push_back(id);
    }
  }
  return present;
}

// Reports every failure as an outcome and throws nothing. A copy in the cache is not touched, so
// AcquireAsync can still find the book there.
HebrewBookDeleteOutcome HebrewBooksDownloader::DeleteDownloaded(const std::string& book_id, const std::string& folder,
                                                                bool to_recycle_bin) const {
  if (!HebrewBooksLocalFolder::IsValidBookId(book_id)) return HebrewBookDeleteOutcome::BadBookId;
  if (!HebrewBooksLocalFolder::IsUsable(folder)) return HebrewBookDeleteOutcome::NoFolder;
  try {
    const fs::path path = HebrewBooksLocalFolder::PdfPath(folder, book_id);
    if (!fs::is_regular_file(path)) return HebrewBookDeleteOutcome::FileMissing;
    if (!to_recycle_bin) {
      fs::remove(path);
      return HebrewBookDeleteOutcome::Deleted;
    }
    switch (options_.recycle_bin->Send(path)) {
      case platform::RecycleBinOutcome::Recycled: return HebrewBookDeleteOutcome::Deleted;
      // Passed back to the caller instead of falling back to permanent removal, which happens only
      // when to_recycle_bin is false.
      case platform::RecycleBinOutcome::NoRecycleBin: return HebrewBookDeleteOutcome::NoRecycleBin;
      default: return HebrewBookDeleteOutcome::DeleteFailed;
    }
  } catch (...) {
    return HebrewBookDeleteOutcome::DeleteFailed;
  }
}

}  // namespace orv::downloads

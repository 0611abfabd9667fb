#include "core/downloads/seforim_library_resumable_file_download.h"

#include <optional>
#include <system_error>

#include "base/cancel.h"
#include "base/errors.h"
#include "core/downloads/seforim_library_peer_settings.h"
#include "platform/sequential_file.h"

namespace orv::downloads {
namespace fs = std::filesystem;

namespace {

bool IsWeak(const std::string& etag) { return etag.size() >= 2 && (etag[0] == 'W' || etag[0] == 'w') && etag[1] == '/'; }

// A response longer than the published size: not the asset, and no later attempt would make it one.
class OversizedResponse : public platform::HttpError {
 public:
  explicit OversizedResponse(long status) : HttpError("the response is longer than the published size", status) {}
};

}  // namespace

SeforimLibraryResumableFileDownload::SeforimLibraryResumableFileDownload(
    std::shared_ptr<const platform::HttpClient> http, SeforimLibraryResumableDownloadOptions options)
    : http_(std::move(http)), options_(std::move(options)) {
  if (!http_) throw base::ArgumentError("http");
  if (!options_.clock) options_.clock = std::make_shared<base::SystemClock>();
}

std::int64_t SeforimLibraryResumableFileDownload::LengthOf(const fs::path& path) {
  std::error_code ec;
  const auto n = fs::file_size(path, ec);
  return ec ? 0 : static_cast<std::int64_t>(n);
}

void SeforimLibraryResumableFileDownload::DeleteIfExists(const fs::path& path) {
  std::error_code ec;
  if (!fs::remove(path, ec) && ec && ec != std::errc::no_such_file_or_directory) {
    throw fs::filesystem_error("cannot delete", path, ec);
  }
}

bool SeforimLibraryResumableFileDownload::IsTransient(const std::exception_ptr& error, const std::stop_token& cancel) {
  try {
    std::rethrow_exception(error);
  } catch (const platform::HttpError& e) {
    // One rule for every request of the library jobs: an answer that names the resource as missing or refused
    // (4xx) says the same however often it is asked, as the release list's does; the server's own troubles (5xx),
    // a timeout or throttling status (408, 429), a broken exchange (no status) and a 416 (the part is deleted and
    // the next attempt starts at 0) may pass.
    const long status = e.Status();
    const bool final_status = status >= 400 && status <= 499 && status != 408 && status != 416 && status != 429;
    return typeid(e) == typeid(platform::HttpError) && !final_status;
  } catch (const base::OperationCancelled&) {
    return !cancel.stop_requested();
  } catch (...) {
    return false;
  }
}

void SeforimLibraryResumableFileDownload::DownloadAsync(const std::string& release_tag,
                                                         const SeforimLibraryReleaseAsset& asset,
                                                         const fs::path& part_path, const fs::path& record_path,
                                                         const ByteProgress& progress, std::stop_token cancel) const {
  auto loaded = SeforimLibraryDownloadResumeRecord::Load(record_path);
  if (!loaded || !loaded->Describes(release_tag, asset)) {
    DeleteIfExists(part_path);
    loaded = SeforimLibraryDownloadResumeRecord{release_tag, asset.Name, asset.Size, asset.Sha256, std::nullopt};
    loaded->Save(record_path);
  }
  SeforimLibraryDownloadResumeRecord record = *loaded;
  for (int attempt = 1;; ++attempt) {
    const std::int64_t have = LengthOf(part_path);
    if (progress) progress(have, asset.Size);
    if (have == asset.Size) return;
    if (have > asset.Size) {
      DeleteIfExists(part_path);
      continue;
    }
    std::exception_ptr failure;
    try {
      FetchRemainderAsync(asset, part_path, have, record, record_path, progress, cancel);
      // A server that ignores Range and sends short bodies would otherwise repeat this pass without end.
      if (LengthOf(part_path) <= have) throw platform::HttpError("the response added nothing to the part file", 0);
    } catch (...) {
      failure = std::current_exception();
    }
    if (!failure) continue;
    if (attempt >= kAttempts || !IsTransient(failure, cancel)) {
      // A record is kept for the part it describes; without a part (an answer refused before it was written, or
      // an oversized one whose part went) it would only stay behind.
      if (!fs::exists(part_path)) DeleteIfExists(record_path);
      std::rethrow_exception(failure);
    }
    const auto& backoff = options_.backoff;
    const auto wait = backoff.empty() ? std::chrono::milliseconds(0)
                                      : backoff[std::min<std::size_t>(static_cast<std::size_t>(attempt - 1), backoff.size() - 1)];
    if (!base::SleepFor(*options_.clock, wait, cancel)) throw base::OperationCancelled();
  }
}

void SeforimLibraryResumableFileDownload::FetchRemainderAsync(const SeforimLibraryReleaseAsset& asset,
                                                              const fs::path& part_path, std::int64_t offset,
                                                              SeforimLibraryDownloadResumeRecord& record,
                                                              const fs::path& record_path, const ByteProgress& progress,
                                                              std::stop_token cancel) const {
  platform::HttpRequest request = SeforimLibraryPeerSettings::Request(asset.DownloadUrl);
  const bool resuming = offset > 0 && record.ETag.has_value();
  if (resuming) {
    request.headers = {{"Range", "bytes=" + std::to_string(offset) + "-"}, {"If-Range", *record.ETag}};
  }
  request.stall = options_.stall;

  std::optional<platform::SequentialFileWriter> file;
  std::int64_t written = 0;
  bool overflow = false;
  long status = 0;
  const auto on_head = [&](const platform::HttpResponseHead& head) {
    status = head.Status;
    if (head.Status == 416) {
      DeleteIfExists(part_path);
      throw platform::HttpError("416 on resume; restarting from zero", 416);
    }
    if (head.Status < 200 || head.Status > 299) throw platform::HttpError::ForStatus(head.Status);
    const bool appending = resuming && head.Status == 206;
    // The head already tells a body that cannot be the asset; nothing of it is fetched.
    if (head.ContentLength && *head.ContentLength + (appending ? offset : 0) > asset.Size) {
      throw OversizedResponse(head.Status);
    }
    if (!appending) {
      std::optional<std::string> etag;
      if (head.ETag && !head.ETag->empty() && !IsWeak(*head.ETag)) etag = head.ETag;
      if (etag != record.ETag) {
        record.ETag = etag;
        record.Save(record_path);
      }
    }
    written = appending ? offset : 0;
    file.emplace(part_path, appending ? platform::SequentialFileWriter::Mode::Append
                                      : platform::SequentialFileWriter::Mode::Truncate);
  };
  const auto on_body = [&](const char* data, std::size_t n) {
    // More than the published size is not the asset; stop before it fills the disk.
    if (written + static_cast<std::int64_t>(n) > asset.Size) {
      overflow = true;
      return false;
    }
    file->Write(data, n);
    written += static_cast<std::int64_t>(n);
    if (progress) progress(written, asset.Size);
    return true;
  };
  try {
    http_->Send(request, on_head, on_body, cancel);
  } catch (const platform::HttpError&) {
    if (!overflow) throw;
    file.reset();
    DeleteIfExists(part_path);
    throw OversizedResponse(status);
  }
  // What arrived before a failure is written out by the file's destructor, so the next attempt resumes after it.
  if (file) file->Close();
}

}  // namespace orv::downloads

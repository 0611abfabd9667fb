/*
 * Opens a dictionary's data file and database together and releases them together. The constructor
 * prepares both statements at once, while Trigram tries the sidecar on first request and remembers
 * a failure as well as a success. Dispose may be called more than once; the destructor and a
 * failing constructor both use it.
 */
#include "search/segment_handle.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "search/fts_log.h"

namespace orv::search {

SegmentHandle::SegmentHandle(const std::filesystem::path& dat_path, const std::filesystem::path& db_path)
    : dat_path_(dat_path) {
  dat_fd_ = ::open(dat_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (dat_fd_ < 0)
    throw std::runtime_error("SegmentHandle: cannot open " + dat_path.string() + ": " + std::strerror(errno));
  try {
    connection_ = std::make_unique<SqliteConnection>(db_path, SqliteConnection::Mode::ReadOnly, "SegmentHandle");
    lookup_ = std::make_unique<SqliteStatement>(*connection_, kLookupSql);
    range_ = std::make_unique<SqliteStatement>(*connection_, kRangeSql);
  } catch (...) {
    // The destructor does not run when a constructor throws, so the raw descriptor has to be
    // closed here.
    Dispose();
    throw;
  }
}

SegmentHandle::~SegmentHandle() { Dispose(); }

const TrigramIndex::Reader* SegmentHandle::Trigram() {
  std::lock_guard guard(trigram_lock_);
  if (trigram_tried_) return trigram_.get();
  // Set before the attempt, so every early return below is final. The lock is held throughout, so
  // other callers wait for the outcome.
  trigram_tried_ = true;
  if (!connection_) return nullptr;
  std::filesystem::path sidecar = dat_path_;
  sidecar.replace_extension(".tgm");
  std::error_code ec;
  if (!std::filesystem::exists(sidecar, ec)) return nullptr;
  try {
    trigram_ = std::make_unique<TrigramIndex::Reader>(sidecar);
  } catch (...) {
    return nullptr;  // an unreadable sidecar just means LIKE
  }
  try {
    SqliteStatement count(*connection_, "SELECT COUNT(*), COALESCE(MAX(rowid),0) FROM term_index");
    if (!count.Step()) throw std::runtime_error("SegmentHandle: no row count");
    // The binding is computed from the row count and highest rowid, so adding a term makes an
    // older sidecar mismatch.
    if (TrigramIndex::ComputeBinding(count.ColumnInt64(0), count.ColumnInt64(1)) != trigram_->Binding()) {
      FtsLog::Write("SegmentHandle.Trigram", "sidecar binding mismatch for " + sidecar.filename().string() +
                                                 " \xE2\x80\x94 falling back to LIKE");
      trigram_.reset();
    }
  } catch (...) {
    trigram_.reset();
  }
  return trigram_.get();
}

void SegmentHandle::Dispose() {
  {
    std::lock_guard guard(trigram_lock_);
    trigram_.reset();
    // A later Trigram call then returns nullptr without trying the sidecar again.
    trigram_tried_ = true;
  }
  // The statements were prepared on the connection, so they go first.
  lookup_.reset();
  range_.reset();
  connection_.reset();
  if (dat_fd_ >= 0) ::close(dat_fd_);
  dat_fd_ = -1;
}

}  // namespace orv::search

#include "search/fts5_seforim_index_search.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "search/fts5_index.h"
#include "search/fts_log.h"

namespace orv::search {

namespace fs = std::filesystem;

namespace {

// Holds an engine for the life of its search sequence and gives it back at the end; nothing is taken before the
// first hit is asked for.
class EngineSearchSequence final : public FtsSequence<SearchResult> {
 public:
  EngineSearchSequence(std::shared_ptr<Fts5EnginePool> pool, std::string query, Fts5SearchEngine::SearchOptions options)
      : pool_(std::move(pool)), query_(std::move(query)), options_(std::move(options)) {}

  ~EngineSearchSequence() override { Release(); }

  bool Next(SearchResult& hit) override {
    if (done_) return false;
    try {
      if (lease_.Engine == nullptr) {
        lease_ = pool_->Acquire();
        if (lease_.Engine == nullptr) {  // no line index
          done_ = true;
          return false;
        }
        hits_ = lease_.Engine->Search(std::move(query_), std::move(options_));
      }
      if (hits_->Next(hit)) return true;
    } catch (...) {
      Release(false);
      throw;
    }
    Release(true);
    return false;
  }

 private:
  // An engine that failed is dropped, not kept.
  void Release(bool keep = true) {
    done_ = true;
    hits_.reset();
    if (lease_.Engine == nullptr) return;
    if (keep) {
      pool_->Return(std::move(lease_));
    } else {
      lease_.Engine.reset();
    }
  }

  std::shared_ptr<Fts5EnginePool> pool_;
  std::string query_;
  Fts5SearchEngine::SearchOptions options_;
  Fts5EnginePool::Lease lease_;
  std::unique_ptr<FtsSequence<SearchResult>> hits_;
  bool done_ = false;
};

bool StartsWith(const std::string& s, std::string_view prefix) { return s.compare(0, prefix.size(), prefix) == 0; }
bool EndsWith(const std::string& s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The log, and the journals SQLite keeps beside a database while connections have it open.
bool LeftOutOfKey(const std::string& name) {
  return name == FtsLog::kFileName || EndsWith(name, "-wal") || EndsWith(name, "-shm") || EndsWith(name, "-journal");
}

}  // namespace

Fts5EnginePool::Fts5EnginePool(fs::path index_path, FtsCorpusFactory open_corpus)
    : indexPath_(std::move(index_path)), openCorpus_(std::move(open_corpus)) {
  // Without inotify the key is read for every search, as it would be with a watch that always saw a change.
  watch_fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
}

Fts5EnginePool::~Fts5EnginePool() {
  if (watch_fd_ >= 0) ::close(watch_fd_);
}

bool Fts5EnginePool::FolderChanged() {
  if (watch_fd_ < 0) return true;
  bool changed = false;
  if (watch_ < 0) {
    // (Again) after the folder itself went: a new folder of the same name is another one to watch.
    watch_ = ::inotify_add_watch(watch_fd_, indexPath_.c_str(),
                                 IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM |
                                     IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
    if (watch_ < 0) return true;  // no folder yet
    changed = true;
  }
  alignas(inotify_event) char buffer[4096];
  while (true) {
    const ssize_t n = ::read(watch_fd_, buffer, sizeof buffer);
    if (n <= 0) break;  // drained (EAGAIN), or nothing to read
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      if (e->mask & (IN_Q_OVERFLOW | IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
        changed = true;
        if (e->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
          if (watch_ >= 0) ::inotify_rm_watch(watch_fd_, watch_);
          watch_ = -1;
        }
        continue;
      }
      const std::string name = e->len > 0 ? std::string(e->name) : std::string();
      // The key holds the line index by its inode alone: its own writes leave it as it is.
      const bool written = (e->mask & (IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB)) != 0;
      if (LeftOutOfKey(name) || (written && name == Fts5Index::kLinesFileName)) continue;
      changed = true;
    }
  }
  return changed;
}

std::string Fts5EnginePool::CurrentKey() {
  std::lock_guard lock(key_mu_);
  // The events are read before the key: a change after them shows at the next search.
  if (FolderChanged() || !key_valid_) {
    key_ = FolderKey(indexPath_);
    key_valid_ = true;
  }
  return key_;
}

std::string Fts5EnginePool::FolderKey(const fs::path& folder) {
  std::vector<std::string> parts;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (LeftOutOfKey(name)) continue;
    struct stat st {};
    if (::stat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    std::string part = name + "|" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    if (!StartsWith(name, Fts5Index::kLinesFileName)) {
      part += "|" + std::to_string(st.st_size) + "|" + std::to_string(st.st_mtim.tv_sec) + "." +
              std::to_string(st.st_mtim.tv_nsec);
    }
    parts.push_back(std::move(part));
  }
  if (ec) return "unreadable";
  std::sort(parts.begin(), parts.end());
  std::string key;
  for (const auto& p : parts) key += p + "\n";
  return key;
}

Fts5EnginePool::Lease Fts5EnginePool::Acquire() {
  std::string key = CurrentKey();
  // The key names each file it holds: without the line index there is nothing to search.
  const std::string lines = std::string(Fts5Index::kLinesFileName) + "|";
  if (key.compare(0, lines.size(), lines) != 0 && key.find("\n" + lines) == std::string::npos) return {};
  {
    std::lock_guard lock(mu_);
    // Engines of another key are retired here too, so none outlives the files it was opened on for long.
    std::erase_if(idle_, [&](const Lease& l) { return l.Key != key; });
    if (!idle_.empty()) {
      Lease lease = std::move(idle_.back());
      idle_.pop_back();
      return lease;
    }
    ++opened_;
  }
  // The key is taken before the opening: files that change meanwhile make the engine's key old, never a stale
  // engine's key new.
  return Lease{std::make_unique<Fts5SearchEngine>(indexPath_, openCorpus_), std::move(key)};
}

void Fts5EnginePool::Return(Lease lease) {
  if (lease.Engine == nullptr) return;
  std::unique_ptr<Fts5SearchEngine> dropped;  // closed outside the lock
  {
    std::lock_guard lock(mu_);
    if (idle_.size() >= kMaxIdle) {
      dropped = std::move(lease.Engine);
    } else {
      idle_.push_back(std::move(lease));
    }
  }
}

void Fts5EnginePool::Clear() {
  std::vector<Lease> dropped;
  std::lock_guard lock(mu_);
  dropped.swap(idle_);
}

size_t Fts5EnginePool::IdleCount() const {
  std::lock_guard lock(mu_);
  return idle_.size();
}

int64_t Fts5EnginePool::OpenedCount() const {
  std::lock_guard lock(mu_);
  return opened_;
}

Fts5SeforimIndexSearch::Fts5SeforimIndexSearch(fs::path index_path, FtsCorpusFactory open_corpus)
    : indexPath_(std::move(index_path)), openCorpus_(std::move(open_corpus)) {
  if (indexPath_.empty()) throw std::invalid_argument("Fts5SeforimIndexSearch: indexPath is required");
  if (!openCorpus_) throw std::invalid_argument("Fts5SeforimIndexSearch: openCorpus is required");
  engines_ = std::make_shared<Fts5EnginePool>(indexPath_, openCorpus_);
}

bool Fts5SeforimIndexSearch::IsBuilt() const {
  std::error_code ec;
  return fs::exists(indexPath_ / Fts5Index::kLinesFileName, ec);
}

std::unique_ptr<FtsSequence<SearchResult>> Fts5SeforimIndexSearch::Search(
    std::string query, Fts5SearchEngine::SearchOptions options) const {
  return std::make_unique<EngineSearchSequence>(engines_, std::move(query), std::move(options));
}

std::optional<std::vector<Fts5SearchEngine::SubstringCandidate>> Fts5SeforimIndexSearch::FindSubstringCandidates(
    std::string_view substring, const std::vector<Fts5SearchEngine::PositionRange>& ranges, int32_t max_terms,
    std::stop_token token) const {
  if (!IsBuilt()) return std::nullopt;
  const Fts5Index::BuildState state = Fts5Index::ReadBuildState(indexPath_);
  if (!state.Exists || !state.Complete) return std::nullopt;
  Fts5EnginePool::Lease lease = engines_->Acquire();
  if (lease.Engine == nullptr) return std::nullopt;  // gone meanwhile
  auto answer = lease.Engine->FindSubstringCandidates(substring, ranges, max_terms, std::move(token));
  engines_->Return(std::move(lease));  // a failure above drops the engine with the lease
  return answer;
}

}  // namespace orv::search

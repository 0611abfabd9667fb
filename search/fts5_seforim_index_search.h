#pragma once
// The search side of one seforim index folder (the build side is Fts5SeforimIndex): every search and candidate query
// works on an engine over what the folder holds at that moment, also while a build is running. Engines are opened on
// demand and a few are kept for later searches while the folder's files are still the ones they were opened on (see
// Fts5EnginePool); dropping this object releases the kept ones.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "search/fts5_search_engine.h"
#include "search/fts_corpus.h"

namespace orv::search {

// Engines kept between searches of one folder. Each kept engine carries the folder key it was opened under: the
// names, inode numbers, sizes and write times of the folder's files (for the line index, whose content a build
// extends in place and an open engine reads afresh, the inode alone). A key that differs from the folder's key now
// (a new or merged dictionary, a finished build, a reset that put new files there) retires the engine instead of
// lending it. The key is read again only when a watch on the folder has seen it change.
class Fts5EnginePool {
 public:
  static constexpr size_t kMaxIdle = 4;

  struct Lease {
    std::unique_ptr<Fts5SearchEngine> Engine;
    std::string Key;
  };

  Fts5EnginePool(std::filesystem::path index_path, FtsCorpusFactory open_corpus);
  ~Fts5EnginePool();
  Fts5EnginePool(const Fts5EnginePool&) = delete;
  Fts5EnginePool& operator=(const Fts5EnginePool&) = delete;
  // A kept engine opened under the folder's present key, or a new one; no engine when the folder holds no line index.
  Lease Acquire();
  // Keeps the engine for a later search unless enough are kept. The folder is not looked at again: a kept engine
  // whose files changed meanwhile is retired by the next Acquire, and a reset or a finished build drops the whole
  // pool with its owner.
  void Return(Lease lease);
  void Clear();
  size_t IdleCount() const;
  // Engines opened so far (kept ones lent again do not count).
  int64_t OpenedCount() const;
  static std::string FolderKey(const std::filesystem::path& folder);

 private:
  // The folder's key now: the one read before while the watch has seen no change, else read again.
  std::string CurrentKey();
  // Whether the watch has seen a change of the key's files since it was last asked (always, without a watch).
  bool FolderChanged();

  const std::filesystem::path indexPath_;
  const FtsCorpusFactory openCorpus_;
  std::mutex key_mu_;  // guards the four below
  int watch_fd_ = -1;  // inotify, or -1 when unavailable
  int watch_ = -1;     // the folder's watch, or -1 when it has none (yet)
  std::string key_;
  bool key_valid_ = false;
  mutable std::mutex mu_;  // guards the two below
  std::vector<Lease> idle_;
  int64_t opened_ = 0;
};

class Fts5SeforimIndexSearch {
 public:
  // Both are required: an empty path or factory raises std::invalid_argument naming "indexPath" or "openCorpus".
  Fts5SeforimIndexSearch(std::filesystem::path index_path, FtsCorpusFactory open_corpus);

  // "lines.fts5.db" exists.
  bool IsBuilt() const;

  // Lazy: an index that is not built yields nothing; otherwise the engine opens at the first hit asked for and is
  // released when the sequence ends or is dropped. Opening and SQLite failures surface from Next.
  std::unique_ptr<FtsSequence<SearchResult>> Search(std::string query, Fts5SearchEngine::SearchOptions options) const;

  // None unless the build is complete; otherwise the engine's answer.
  std::optional<std::vector<Fts5SearchEngine::SubstringCandidate>> FindSubstringCandidates(
      std::string_view substring, const std::vector<Fts5SearchEngine::PositionRange>& ranges, int32_t max_terms,
      std::stop_token token) const;

  const Fts5EnginePool& Engines() const { return *engines_; }

 private:
  std::filesystem::path indexPath_;
  FtsCorpusFactory openCorpus_;
  // Shared with the searches in flight, which give their engines back when they end.
  std::shared_ptr<Fts5EnginePool> engines_;
};

}  // namespace orv::search

#pragma once
// The full-text library's entry point for one index folder of the seforim corpus: counting the corpus, reading the
// resume state and building the index under the folder's write lock. It holds no open resources; every call opens
// what it needs.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>

#include "search/fts5_index.h"
#include "search/fts_corpus.h"

namespace orv::search {

class Fts5SeforimIndex {
 public:
  // (step, steps) after the lines, the compaction and the dictionary: (0, 2), (1, 2), (2, 2).
  using PhaseCallback = std::function<void(int step, int steps)>;

  // Both are required: an empty path or factory raises std::invalid_argument naming "indexPath" or "openCorpus".
  Fts5SeforimIndex(std::filesystem::path index_path, FtsCorpusFactory open_corpus);

  const std::filesystem::path& IndexPath() const { return indexPath_; }
  const FtsCorpusFactory& OpenCorpus() const { return openCorpus_; }

  // "lines.fts5.db" exists (also while a build is still running).
  bool IsBuilt() const;
  int64_t CountLines() const;
  // All zero unless a build has started and is not complete.
  void GetResumeState(int32_t& last_line_id, int64_t& total_lines, int64_t& lines_done) const;

  // Builds or resumes the index to completion and returns true. Fails at once with IndexWriteLockException while
  // another writer holds the folder; a partial index that no longer matches the corpus is rebuilt from scratch once.
  // With background set the calling thread runs at background priority, except while compacting and writing the
  // dictionary.
  bool BuildIndex(int32_t max_lines, const Fts5Index::ProgressCallback& on_progress,
                  const Fts5Index::CommitCallback& on_commit, int64_t total_lines, std::stop_token token,
                  bool background, const PhaseCallback& on_phase) const;

 private:
  std::filesystem::path indexPath_;
  FtsCorpusFactory openCorpus_;
};

}  // namespace orv::search

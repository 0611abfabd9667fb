#include "search/fts5_seforim_index.h"

#include <malloc.h>

#include <optional>
#include <stdexcept>

#include "base/cancel.h"
#include "search/background_priority_scope.h"
#include "search/fts5_term_dictionaries.h"
#include "search/fts_log.h"
#include "search/index_write_lock.h"

namespace orv::search {

namespace fs = std::filesystem;

Fts5SeforimIndex::Fts5SeforimIndex(fs::path index_path, FtsCorpusFactory open_corpus)
    : indexPath_(std::move(index_path)), openCorpus_(std::move(open_corpus)) {
  if (indexPath_.empty()) throw std::invalid_argument("Fts5SeforimIndex: indexPath is required");
  if (!openCorpus_) throw std::invalid_argument("Fts5SeforimIndex: openCorpus is required");
}

bool Fts5SeforimIndex::IsBuilt() const {
  std::error_code ec;
  return fs::exists(indexPath_ / Fts5Index::kLinesFileName, ec);
}

int64_t Fts5SeforimIndex::CountLines() const {
  std::unique_ptr<IFtsCorpus> corpus = openCorpus_();
  return corpus->CountDocuments();
}

void Fts5SeforimIndex::GetResumeState(int32_t& last_line_id, int64_t& total_lines, int64_t& lines_done) const {
  last_line_id = 0;
  total_lines = 0;
  lines_done = 0;
  const Fts5Index::BuildState state = Fts5Index::ReadBuildState(indexPath_);
  if (state.Exists && !state.Complete) {
    last_line_id = state.LastLineId;
    total_lines = state.TotalLines;
    lines_done = state.LinesDone;
  }
}

bool Fts5SeforimIndex::BuildIndex(int32_t max_lines, const Fts5Index::ProgressCallback& on_progress,
                                  const Fts5Index::CommitCallback& on_commit, int64_t total_lines,
                                  std::stop_token token, bool background, const PhaseCallback& on_phase) const {
  fs::create_directories(indexPath_);
  IndexWriteLock lock(indexPath_);
  std::optional<BackgroundPriorityScope> priority;
  if (background) priority.emplace();

  Fts5Index::BuildState state = Fts5Index::ReadBuildState(indexPath_);
  std::error_code ec;
  if (state.Exists && !state.Complete && fs::exists(indexPath_ / Fts5Index::kTermsFileName, ec)) {
    // The dictionary was finished but the completion mark was not written.
    Fts5Index::WritePairMap(indexPath_);
    Fts5Index::WriteLineMap(indexPath_);
    Fts5Index::MarkComplete(indexPath_);
    state = Fts5Index::ReadBuildState(indexPath_);
  }
  if (state.Exists && state.Complete) {
    Fts5TermDictionaries::Clear(indexPath_);
    return true;
  }

  try {
    Fts5Index::BuildLines(openCorpus_, indexPath_, max_lines, total_lines, on_progress, on_commit, token, background);
  } catch (const Fts5Index::IndexNoLongerMatchesCorpusException& e) {
    FtsLog::Write("Fts5SeforimIndex", std::string("rebuilding from scratch: ") + e.what());
    Fts5Index::DeleteIndexFiles(indexPath_);
    Fts5Index::BuildLines(openCorpus_, indexPath_, max_lines, total_lines, on_progress, on_commit, token, background);
  }

  base::ThrowIfCancelled(token);
  // What the batches freed goes back to the system: kept as the heap's high water, it would add to the compaction,
  // the build's peak.
  malloc_trim(0);
  if (on_phase) on_phase(0, 2);
  // The pair map, compaction and the dictionary run at normal priority: they are short and searches wait for them.
  // The pair map is written first, so that the vacuum drops the batches it was made from.
  BackgroundPriorityScope::RunSuspended([&] {
    Fts5Index::WritePairMap(indexPath_);
    Fts5Index::CompactLines(indexPath_, token);
  });
  if (on_phase) on_phase(1, 2);
  BackgroundPriorityScope::RunSuspended([&] {
    Fts5Index::BuildDictionary(indexPath_);
    Fts5Index::WriteLineMap(indexPath_);
  });
  Fts5Index::MarkComplete(indexPath_);
  if (on_phase) on_phase(2, 2);
  return true;
}

}  // namespace orv::search

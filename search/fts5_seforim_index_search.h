#pragma once
// The search side of one seforim index folder (the build side is Fts5SeforimIndex): every search and candidate query
// opens its own engine over whatever the folder holds at that moment, also while a build is running, and releases it
// when done. It holds no open resources itself.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "search/fts5_search_engine.h"
#include "search/fts_corpus.h"

namespace orv::search {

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

 private:
  std::filesystem::path indexPath_;
  FtsCorpusFactory openCorpus_;
};

}  // namespace orv::search

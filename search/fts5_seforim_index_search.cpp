#include "search/fts5_seforim_index_search.h"

#include <stdexcept>

#include "search/fts5_index.h"

namespace orv::search {

namespace fs = std::filesystem;

namespace {

// Owns the engine for the life of its search sequence; nothing opens before the first hit is asked for.
class EngineSearchSequence final : public FtsSequence<SearchResult> {
 public:
  EngineSearchSequence(fs::path index_path, FtsCorpusFactory open_corpus, std::string query,
                       Fts5SearchEngine::SearchOptions options)
      : index_path_(std::move(index_path)),
        open_corpus_(std::move(open_corpus)),
        query_(std::move(query)),
        options_(std::move(options)) {}

  ~EngineSearchSequence() override { Release(); }

  bool Next(SearchResult& hit) override {
    if (done_) return false;
    try {
      if (engine_ == nullptr) {
        std::error_code ec;
        if (!fs::exists(index_path_ / Fts5Index::kLinesFileName, ec)) {
          done_ = true;
          return false;
        }
        engine_ = std::make_unique<Fts5SearchEngine>(index_path_, open_corpus_);
        hits_ = engine_->Search(std::move(query_), std::move(options_));
      }
      if (hits_->Next(hit)) return true;
    } catch (...) {
      Release();
      throw;
    }
    Release();
    return false;
  }

 private:
  void Release() {
    done_ = true;
    hits_.reset();
    engine_.reset();
  }

  fs::path index_path_;
  FtsCorpusFactory open_corpus_;
  std::string query_;
  Fts5SearchEngine::SearchOptions options_;
  std::unique_ptr<Fts5SearchEngine> engine_;
  std::unique_ptr<FtsSequence<SearchResult>> hits_;
  bool done_ = false;
};

}  // namespace

Fts5SeforimIndexSearch::Fts5SeforimIndexSearch(fs::path index_path, FtsCorpusFactory open_corpus)
    : indexPath_(std::move(index_path)), openCorpus_(std::move(open_corpus)) {
  if (indexPath_.empty()) throw std::invalid_argument("Fts5SeforimIndexSearch: indexPath is required");
  if (!openCorpus_) throw std::invalid_argument("Fts5SeforimIndexSearch: openCorpus is required");
}

bool Fts5SeforimIndexSearch::IsBuilt() const {
  std::error_code ec;
  return fs::exists(indexPath_ / Fts5Index::kLinesFileName, ec);
}

std::unique_ptr<FtsSequence<SearchResult>> Fts5SeforimIndexSearch::Search(
    std::string query, Fts5SearchEngine::SearchOptions options) const {
  return std::make_unique<EngineSearchSequence>(indexPath_, openCorpus_, std::move(query), std::move(options));
}

std::optional<std::vector<Fts5SearchEngine::SubstringCandidate>> Fts5SeforimIndexSearch::FindSubstringCandidates(
    std::string_view substring, const std::vector<Fts5SearchEngine::PositionRange>& ranges, int32_t max_terms,
    std::stop_token token) const {
  if (!IsBuilt()) return std::nullopt;
  const Fts5Index::BuildState state = Fts5Index::ReadBuildState(indexPath_);
  if (!state.Exists || !state.Complete) return std::nullopt;
  Fts5SearchEngine engine(indexPath_, openCorpus_);
  return engine.FindSubstringCandidates(substring, ranges, max_terms, std::move(token));
}

}  // namespace orv::search

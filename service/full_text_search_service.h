#pragma once
// The service's facade over the full-text index coordinator: it picks the index folder (FTS_INDEX_PATH, which
// the service then only reads, else "FtsIndex" under the data root), resolves the library once, bridges the
// coordinator's log to the host logger and forwards the operations' calls. It is also what owner tracking, the
// idle trimmer, diagnostics and the database change watcher see of the full-text index, and the candidate-line
// source of the substring search.
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/log.h"
#include "core/fulltext/seforim_db_fts_index_coordinator.h"
#include "core/library/line_substring_search.h"
#include "schema/fts_records.h"
#include "service/index_coordinators.h"
#include "service/search_expansion_service.h"

namespace orv::service {

class FullTextSearchService : public FullTextIndexCoordinator, public library::FtsLinesSearchSource {
 public:
  struct IndexFolder {
    std::filesystem::path Path;
    bool External = false;  // named by FTS_INDEX_PATH
  };

  // Resolves the library once (SeforimDbPathResolver) and uses ResolveIndexFolder().
  explicit FullTextSearchService(const SearchExpansionService& expansion);
  FullTextSearchService(std::string db_path, std::filesystem::path index_folder, bool external_index,
                        std::shared_ptr<fulltext::SeforimDbFtsRelatedFormExpander> expander,
                        fulltext::FtsCoordinatorOptions options = {});

  // FTS_INDEX_PATH when set and not blank (external), else DataRoot / "FtsIndex".
  static IndexFolder ResolveIndexFolder();
  // The core levels as host levels (anything unknown is Information); the error always goes along.
  static void Forward(const base::Logger& logger, fulltext::FtsIndexLogLevel level, const std::string& text,
                      const std::exception* error);

  fulltext::SeforimDbFtsIndexCoordinator& Coordinator() { return *coordinator_; }

  // Starts the reset and returns at once.
  void ResetIndex() { coordinator_->ResetIndex("reset requested"); }
  void Shutdown() { coordinator_->Shutdown(); }
  // Also makes the start decision when none was made yet.
  schema::FtsIndexStatus Status();
  schema::FtsSearchResult Search(std::string query, std::int32_t cap, std::int32_t max_word_distance,
                                 bool require_ordered, std::int32_t context_words);
  std::vector<schema::FtsSnippetText> SnippetTexts(const std::vector<std::int32_t>& line_ids,
                                                   const std::vector<std::int32_t>& short_line_ids);

  // FullTextIndexCoordinator
  bool IsBusy() const override { return coordinator_->IsBusy(); }
  bool RebuildIfDbChanged() override { return coordinator_->RebuildIfDbChanged(); }
  bool ReleaseIdleResources() override { return coordinator_->ReleaseIdleResources(); }
  std::optional<schema::IndexBuildReason> LastBuildReason() const override { return coordinator_->LastBuildReason(); }
  std::string DescribeResidentState() const override { return coordinator_->DescribeResidentState(); }

  // library::FtsLinesSearchSource
  schema::FtsLinesSearchResult LinesSearch(const std::string& query,
                                           const std::vector<schema::FtsLineRange>& ranges) override {
    return coordinator_->LinesSearch(query, ranges);
  }

 private:
  FullTextSearchService(std::string db_path, IndexFolder folder,
                        std::shared_ptr<fulltext::SeforimDbFtsRelatedFormExpander> expander);

  base::Logger log_{"FullTextSearchService"};
  std::unique_ptr<fulltext::SeforimDbFtsIndexCoordinator> coordinator_;  // after log_: it logs until destroyed
};

}  // namespace orv::service

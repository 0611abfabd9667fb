/*
 * Creates the index coordinator with a library path, an index folder and a log bridge, then
 * forwards calls to it. The public constructor for the host resolves the path and folder itself
 * and delegates to the one that takes them explicitly, which tests can use with their own options.
 * Index state stays in the coordinator; this class adds the choice of folder, the mapping of log
 * levels and the start decision made by a status call.
 */
#include "service/full_text_search_service.h"

#include <algorithm>
#include <cctype>

#include "base/env.h"
#include "core/library/app_file_locator.h"
#include "core/library/seforim_db_path_resolver.h"

namespace orv::service {

namespace {
// An empty string counts as blank, since all_of is true over no characters. The unsigned char
// parameter matters: isspace is undefined for negative values, which bytes of UTF-8 text can be
// where char is signed.
bool IsBlank(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}
}  // namespace

FullTextSearchService::FullTextSearchService(const SearchExpansionService& expansion)
    // The coordinator takes a blank path as "no library configured".
    : FullTextSearchService(library::SeforimDbPathResolver::Resolve().Path.value_or(""), ResolveIndexFolder(),
                            expansion.Expander()) {}

FullTextSearchService::FullTextSearchService(std::string db_path, IndexFolder folder,
                                             std::shared_ptr<fulltext::SeforimDbFtsRelatedFormExpander> expander)
    : FullTextSearchService(std::move(db_path), std::move(folder.Path), folder.External, std::move(expander)) {}

FullTextSearchService::FullTextSearchService(std::string db_path, std::filesystem::path index_folder,
                                             bool external_index,
                                             std::shared_ptr<fulltext::SeforimDbFtsRelatedFormExpander> expander,
                                             fulltext::FtsCoordinatorOptions options) {
  // Captures this, so the service must stay at its address while the coordinator lives. log_ is
  // already constructed here and can take messages from the coordinator's own constructor.
  auto bridge = [this](fulltext::FtsIndexLogLevel level, const std::string& text, const std::exception* error) {
    Forward(log_, level, text, error);
  };
  coordinator_ = std::make_unique<fulltext::SeforimDbFtsIndexCoordinator>(
      std::move(db_path), std::move(index_folder), external_index, std::move(bridge), std::move(expander),
      std::move(options));
}

FullTextSearchService::IndexFolder FullTextSearchService::ResolveIndexFolder() {
  const auto configured = base::GetEnv("FTS_INDEX_PATH");
  // The blank test only decides whether the variable counts; a value that passes is used as it
  // stands, without trimming.
  if (configured && !IsBlank(*configured)) return {*configured, true};
  return {library::AppFileLocator::DataRoot() / "FtsIndex", false};
}

void FullTextSearchService::Forward(const base::Logger& logger, fulltext::FtsIndexLogLevel level,
                                    const std::string& text, const std::exception* error) {
  switch (level) {
    case fulltext::FtsIndexLogLevel::Debug:
      logger.Write(base::LogLevel::Debug, text, error);
      break;
    case fulltext::FtsIndexLogLevel::Warning:
      logger.Write(base::LogLevel::Warning, text, error);
      break;
    case fulltext::FtsIndexLogLevel::Error:
      logger.Write(base::LogLevel::Error, text, error);
      break;
    // Takes Information as well as values outside the enum, so an unknown level is still logged
    // rather than dropped.
    default:
      logger.Write(base::LogLevel::Information, text, error);
      break;
  }
}

schema::FtsIndexStatus FullTextSearchService::Status() {
  // Comes before the snapshot, so that even the first status reflects the start decision instead
  // of the state before it.
  coordinator_->EnsureIndexing();
  return coordinator_->Snapshot();
}

schema::FtsSearchResult FullTextSearchService::Search(std::string query, std::int32_t cap,
                                                      std::int32_t max_word_distance, bool require_ordered,
                                                      std::int32_t context_words) {
  return coordinator_->Search(std::move(query), cap, max_word_distance, require_ordered, context_words);
}

std::vector<schema::FtsSnippetText> FullTextSearchService::SnippetTexts(
    const std::vector<std::int32_t>& line_ids, const std::vector<std::int32_t>& short_line_ids) {
  return coordinator_->SnippetTexts(line_ids, short_line_ids);
}

}  // namespace orv::service

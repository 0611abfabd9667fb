/*
 * Keeps the given expander, or builds a default one, and logs once at construction when it is null
 * or its database is unavailable; the pointer is kept either way.
 */
#include "service/search_expansion_service.h"

namespace orv::service {

SearchExpansionService::SearchExpansionService()
    : SearchExpansionService(std::make_shared<fulltext::SeforimDbFtsRelatedFormExpander>()) {}

SearchExpansionService::SearchExpansionService(std::shared_ptr<fulltext::SeforimDbFtsRelatedFormExpander> expander)
    : expander_(std::move(expander)) {
  if (!expander_ || !expander_->IsAvailable()) {
    log_.Info("Search-expansion artifact not installed \u2014 queries are searched unexpanded.");
  }
}

}  // namespace orv::service

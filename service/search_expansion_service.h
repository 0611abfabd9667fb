#pragma once
// Loads the optional search-expansion database that rewrites queries marked for related forms ("+", "="). The
// expander is kept whether or not the database is installed; without it such queries are searched as typed.
#include <memory>

#include "base/log.h"
#include "core/fulltext/related_form_expansion.h"

namespace orv::service {

class SearchExpansionService {
 public:
  // Locates the installed database under the service's file roots.
  SearchExpansionService();
  explicit SearchExpansionService(std::shared_ptr<fulltext::SeforimDbFtsRelatedFormExpander> expander);

  const std::shared_ptr<fulltext::SeforimDbFtsRelatedFormExpander>& Expander() const { return expander_; }

 private:
  base::Logger log_{"SearchExpansionService"};
  std::shared_ptr<fulltext::SeforimDbFtsRelatedFormExpander> expander_;
};

}  // namespace orv::service

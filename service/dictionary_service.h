#pragma once
// The dictionary facade: locates "Dictionary.db" once and maps the dictionary operations onto its
// queries, converting the core records to the service's records. Without a database every lookup
// answers empty; query errors pass on to the dispatcher.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/log.h"
#include "core/library/dictionary_db.h"
#include "schema/dictionary_records.h"

namespace orv::service {

class DictionaryService {
 public:
  // Locates the database; logs a warning when there is none.
  DictionaryService();
  // The given queries (or none) as they are, for tests.
  explicit DictionaryService(std::optional<library::DictionaryDbQueries> queries);

  schema::DictExactResult Exact(const std::string& term) const;
  std::vector<schema::SenseRow> Prefix(const std::string& term) const;
  std::vector<schema::SenseRow> Contains(const std::string& term) const;
  std::vector<schema::DictLink> Links(const std::string& term) const;
  std::vector<std::string> Synonyms(const std::string& term) const;
  std::vector<std::string> Variants(const std::string& term) const;
  std::vector<std::string> SpellCandidates(const std::string& term) const;
  std::vector<std::string> KetivVariants(const std::vector<std::string>& candidates) const;
  schema::DictAbbrevResult AbbrevSenses(const std::vector<std::string>& candidates) const;
  std::vector<schema::SeforimHeadwordPointer> SeforimHeadwords(const std::string& source, const std::string& term,
                                                               const std::string& mode) const;

  static std::vector<schema::SenseRow> ToSenseRows(const std::vector<schema::DictionarySense>& senses);

 private:
  base::Logger log_{"Dictionary"};
  std::optional<library::DictionaryDbQueries> queries_;
};

}  // namespace orv::service

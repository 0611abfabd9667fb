/*
 * Answers dictionary lookups from an optional query object, which a constructor sets and no lookup
 * changes. Each lookup tests it first, then makes a single query call and returns the result,
 * copying it field by field where the core record and the service's record differ.
 */
#include "service/dictionary_service.h"

#include "core/library/app_file_locator.h"

namespace orv::service {

using namespace orv::schema;

DictionaryService::DictionaryService() {
  // The search runs only here, so a database that is put in place later is not seen by this
  // object.
  if (auto path = library::DictionaryDbQueries::Locate()) {
    queries_.emplace(*path);
  } else {
    // Says where it was looked for, and where a copy of the product's dictionary is picked up.
    log_.Warn("Dictionary database not found — dictionary lookups will return empty. {Where}.",
              fmt::arg("Where", library::AppFileLocator::DescribeMissing(library::DictionaryDbQueries::kRelativePath)));
  }
}

DictionaryService::DictionaryService(std::optional<library::DictionaryDbQueries> queries)
    : queries_(std::move(queries)) {}

std::vector<SenseRow> DictionaryService::ToSenseRows(const std::vector<DictionarySense>& senses) {
  std::vector<SenseRow> rows;
  rows.reserve(senses.size());
  // Filled by position: the five values must stay in the order in which SenseRow declares its
  // fields.
  for (const auto& s : senses) rows.push_back({s.Headword, s.Nikud, s.Text, s.Source, s.SourceId});
  return rows;
}

DictExactResult DictionaryService::Exact(const std::string& term) const {
  if (!queries_) return {};
  const auto r = queries_->Exact(term);
  // The senses and the flag come from the same query result, so the two parts of the answer belong
  // to one lookup.
  return {ToSenseRows(r.Senses), r.WordExists};
}

std::vector<SenseRow> DictionaryService::Prefix(const std::string& term) const {
  // The empty vector is spelled out because both arms of the conditional need a common type; a
  // bare {} does not compile there.
  return queries_ ? ToSenseRows(queries_->Prefix(term)) : std::vector<SenseRow>{};
}

std::vector<SenseRow> DictionaryService::Contains(const std::string& term) const {
  return queries_ ? ToSenseRows(queries_->Contains(term)) : std::vector<SenseRow>{};
}

std::vector<DictLink> DictionaryService::Links(const std::string& term) const {
  std::vector<DictLink> out;
  if (!queries_) return out;
  for (const auto& l : queries_->Links(term)) out.push_back({l.Kind, l.Word});
  return out;
}

// Shares the LinkedWords query with Variants; the link kind passed in is the whole difference
// between the two.
std::vector<std::string> DictionaryService::Synonyms(const std::string& term) const {
  return queries_ ? queries_->LinkedWords(term, library::DictionaryDbQueries::kSynonymKind)
                  : std::vector<std::string>{};
}

std::vector<std::string> DictionaryService::Variants(const std::string& term) const {
  return queries_ ? queries_->LinkedWords(term, library::DictionaryDbQueries::kKetivKind)
                  : std::vector<std::string>{};
}

std::vector<std::string> DictionaryService::SpellCandidates(const std::string& term) const {
  return queries_ ? queries_->SpellingCandidates(term) : std::vector<std::string>{};
}

// Makes no spellings of its own: the caller brings the candidates, and the query picks from them.
std::vector<std::string> DictionaryService::KetivVariants(const std::vector<std::string>& candidates) const {
  return queries_ ? queries_->ExistingHeadwords(candidates) : std::vector<std::string>{};
}

DictAbbrevResult DictionaryService::AbbrevSenses(const std::vector<std::string>& candidates) const {
  if (!queries_) return {};
  const auto match = queries_->AbbreviationSenses(candidates);
  // Without a matched candidate the default record is returned, so senses never go out without the
  // candidate they belong to.
  if (!match.MatchedCandidate) return {};
  return {match.MatchedCandidate, ToSenseRows(match.Senses)};
}

std::vector<SeforimHeadwordPointer> DictionaryService::SeforimHeadwords(const std::string& source,
                                                                        const std::string& term,
                                                                        const std::string& mode) const {
  // The source and mode are passed on unchecked; what an unknown one gives is up to the query.
  return queries_ ? queries_->SeforimHeadwords(source, term, mode) : std::vector<SeforimHeadwordPointer>{};
}

}  // namespace orv::service

#pragma once
// Lookups in the read-only dictionary database "Dictionary.db": headwords with senses and sources,
// links between headwords and pointers into the library's glossaries. Holds only the path; every
// call runs its statements on its own pooled read-only connection, so calls may run concurrently.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "schema/dictionary_records.h"

namespace orv::library {

class DictionaryDbQueries {
 public:
  // Link kinds named in the code.
  static constexpr const char* kKetivKind = "כתיב";   // a variant spelling → the headword with the senses
  static constexpr const char* kSynonymKind = "נרדף";
  // Candidate lists are bound in statements of at most this many values (well below SQLite's limit).
  static constexpr std::size_t kCandidateChunk = 500;

  // Throws std::invalid_argument("databasePath is required") for an empty or blank path.
  explicit DictionaryDbQueries(std::string database_path);
  static constexpr const char* kRelativePath = "Dictionary/Dictionary.db";
  // kRelativePath under the first candidate root that has it, or nothing.
  static std::optional<std::string> Locate();

  const std::string& Path() const { return path_; }

  // Every query answers empty at once when the file is missing or the term is empty; SQLite errors
  // pass on. LIKE patterns are built from the term unescaped, so "%" and "_" act as wildcards.
  schema::DictionaryExactResult Exact(const std::string& term) const;
  std::vector<schema::DictionarySense> Prefix(const std::string& term) const;
  std::vector<schema::DictionarySense> Contains(const std::string& term) const;
  std::vector<schema::DictionaryLink> Links(const std::string& term) const;
  std::vector<std::string> LinkedWords(const std::string& term, const std::string& kind) const;
  // The given words that are headwords; the candidates are queried in chunks and the finds joined.
  std::vector<std::string> ExistingHeadwords(const std::vector<std::string>& words) const;
  // Headwords beginning with the word's first two characters, then (words of three or more) with its
  // first three; each once, in order of appearance. Characters are UTF-16 code units.
  std::vector<std::string> SpellingCandidates(const std::string& word) const;
  schema::DictionaryAbbreviationMatch AbbreviationSenses(const std::vector<std::string>& expansions) const;
  // mode "prefix", "contains", anything else exact (compared exactly).
  std::vector<schema::SeforimHeadwordPointer> SeforimHeadwords(const std::string& source, const std::string& term,
                                                               const std::string& mode) const;
  bool WordExists(const std::string& term) const;
  std::vector<std::string> QueryHeadwords(const std::string& like_pattern, std::int32_t limit) const;

 private:
  bool Ready() const;
  std::vector<schema::DictionarySense> Senses(const char* sql,
                                              const std::vector<std::pair<const char*, std::string>>& params) const;

  std::string path_;
};

}  // namespace orv::library

/*
 * Answers dictionary lookups by running SQL against one SQLite file. Apart from the raw pattern
 * query, the lookups first check their input and that the file is there, then open a connection,
 * bind values by name and copy the rows out. Those that return senses share one row reader, which
 * relies on the statements selecting the same five columns in the same order. The rest read
 * headwords, links or glossary pointers themselves.
 */
#include "core/library/dictionary_db.h"

#include <filesystem>
#include <stdexcept>
#include <unordered_set>

#include "base/ascii_text.h"
#include "base/utf.h"
#include "core/library/app_file_locator.h"
#include "core/library/sqlite_connection_factory.h"
#include "core/library/sqlite_statement.h"

namespace orv::library {
namespace {

using schema::DictionarySense;

// The inner join drops headwords that have no senses; the left join keeps senses that have no
// source. Senses reads these columns by position, so a change of order here must be made there and
// in kKetivSql too.
constexpr const char* kSenseColumns =
    "SELECT w.headword, s.nikud, s.text, sk.name AS source, s.source_id FROM word w JOIN sense s ON s.word_id = "
    "w.id LEFT JOIN source_kind sk ON sk.id = s.source_id ";

const std::string kExactSql = std::string(kSenseColumns) + "WHERE w.headword = @term LIMIT 100";
// Goes from the variant spelling over the link to its base word, and returns the base headword
// rather than the term asked for.
const std::string kKetivSql =
    "SELECT wbase.headword, s.nikud, s.text, sk.name AS source, s.source_id FROM word walias JOIN link l ON "
    "l.word_id = walias.id JOIN link_kind lk ON lk.id = l.kind_id AND lk.name = @kind JOIN word wbase ON wbase.id = "
    "l.target_id JOIN sense s ON s.word_id = wbase.id LEFT JOIN source_kind sk ON sk.id = s.source_id WHERE "
    "walias.headword = @term LIMIT 100";
const std::string kPrefixSql =
    std::string(kSenseColumns) + "WHERE w.headword LIKE @prefix AND w.headword != @term LIMIT 100";
// Headwords that begin with the term are left to the prefix search: for "or", "color" is found
// here and "order" is not.
const std::string kContainsSql =
    std::string(kSenseColumns) + "WHERE w.headword LIKE @contains AND w.headword NOT LIKE @prefix LIMIT 100";
// Unlike the contains search above, this one keeps headwords that begin with the text.
const std::string kAbbrevContainsSql = std::string(kSenseColumns) + "WHERE w.headword LIKE @contains LIMIT 30";

// Ends in AND, so a condition must be appended before it is valid SQL.
constexpr const char* kHeadwordSelect =
    "SELECT DISTINCT h.source, b.title, h.lineIndex, h.word FROM seforim_headword h JOIN seforim_headword_book b ON "
    "b.id = h.bookId WHERE h.source = @source AND ";

// The first n UTF-16 code units of the word (all of it when shorter), back in UTF-8.
std::string FirstUnits(const std::u16string& word, std::size_t n) {
  return base::Utf16ToUtf8(std::u16string_view(word).substr(0, n));
}

}  // namespace

DictionaryDbQueries::DictionaryDbQueries(std::string database_path) : path_(std::move(database_path)) {
  if (base::IsBlank(path_)) throw std::invalid_argument("databasePath is required");
}

std::optional<std::string> DictionaryDbQueries::Locate() {
  auto found = AppFileLocator::FindFile(kRelativePath);
  if (!found) return std::nullopt;
  return found->string();
}

// Asked again on each lookup, so a file that appears after construction is picked up by the same
// object.
bool DictionaryDbQueries::Ready() const {
  std::error_code ec;
  return std::filesystem::is_regular_file(path_, ec);
}

std::vector<DictionarySense> DictionaryDbQueries::Senses(
    const char* sql, const std::vector<std::pair<const char*, std::string>>& params) const {
  auto conn = SqliteConnectionFactory::OpenCorpusRead(path_);
  // Declared after the connection, so it is destroyed first, while the connection is still held.
  SqliteStatement st(conn.Get(), sql);
  for (const auto& [name, value] : params) st.Bind(name, value);
  std::vector<DictionarySense> out;
  while (st.Step()) {
    DictionarySense s;
    s.Headword = st.TextOrEmpty(0);
    s.Nikud = st.OptionalText(1);
    s.Text = st.TextOrEmpty(2);
    s.Source = st.OptionalText(3);
    s.SourceId = st.OptionalInt(4);
    out.push_back(std::move(s));
  }
  return out;
}

schema::DictionaryExactResult DictionaryDbQueries::Exact(const std::string& term) const {
  schema::DictionaryExactResult result;
  if (term.empty() || !Ready()) return result;
  result.Senses = Senses(kExactSql.c_str(), {{"@term", term}});
  // The variant link is followed only when the term has no senses of its own, so the two sets
  // never mix.
  if (result.Senses.empty()) result.Senses = Senses(kKetivSql.c_str(), {{"@term", term}, {"@kind", kKetivKind}});
  // The extra query runs only when no senses were found; it tells a headword without senses from
  // an unknown word.
  result.WordExists = !result.Senses.empty() || WordExists(term);
  return result;
}

std::vector<DictionarySense> DictionaryDbQueries::Prefix(const std::string& term) const {
  if (term.empty() || !Ready()) return {};
  return Senses(kPrefixSql.c_str(), {{"@prefix", term + "%"}, {"@term", term}});
}

std::vector<DictionarySense> DictionaryDbQueries::Contains(const std::string& term) const {
  if (term.empty() || !Ready()) return {};
  return Senses(kContainsSql.c_str(), {{"@contains", "%" + term + "%"}, {"@prefix", term + "%"}});
}

// Follows links in one direction only, from the term to its targets. Variant spellings are left
// out here because Exact already resolves them.
std::vector<schema::DictionaryLink> DictionaryDbQueries::Links(const std::string& term) const {
  if (term.empty() || !Ready()) return {};
  auto conn = SqliteConnectionFactory::OpenCorpusRead(path_);
  SqliteStatement st(conn.Get(),
                     "SELECT lk.name AS kind, w2.headword AS word FROM link l JOIN word w1 ON w1.id = l.word_id JOIN "
                     "word w2 ON w2.id = l.target_id JOIN link_kind lk ON lk.id = l.kind_id WHERE w1.headword = @term "
                     "AND lk.name != @kind ORDER BY lk.name, w2.headword");
  st.Bind("@term", term);
  st.Bind("@kind", kKetivKind);
  std::vector<schema::DictionaryLink> out;
  while (st.Step()) out.push_back({st.TextOrEmpty(0), st.TextOrEmpty(1)});
  return out;
}

std::vector<std::string> DictionaryDbQueries::LinkedWords(const std::string& term, const std::string& kind) const {
  if (term.empty() || !Ready()) return {};
  auto conn = SqliteConnectionFactory::OpenCorpusRead(path_);
  SqliteStatement st(conn.Get(),
                     "SELECT w2.headword AS word FROM link l JOIN word w1 ON w1.id = l.word_id JOIN word w2 ON w2.id "
                     "= l.target_id JOIN link_kind lk ON lk.id = l.kind_id WHERE w1.headword = @term AND lk.name = "
                     "@kind ORDER BY w2.headword");
  st.Bind("@term", term);
  st.Bind("@kind", kind);
  std::vector<std::string> out;
  while (st.Step()) {
    if (!st.IsNull(0)) out.push_back(st.TextOrEmpty(0));
  }
  return out;
}

// Finds come in database order within a chunk, not in the order of the input. A word repeated
// inside one chunk matches once per stored row, but repeated across chunks it is reported again
// for each.
std::vector<std::string> DictionaryDbQueries::ExistingHeadwords(const std::vector<std::string>& words) const {
  if (words.empty() || !Ready()) return {};
  auto conn = SqliteConnectionFactory::OpenCorpusRead(path_);
  std::vector<std::string> out;
  // One statement per chunk: a single IN list of every candidate fails past SQLite's parameter limit.
  for (std::size_t start = 0; start < words.size(); start += kCandidateChunk) {
    // The last chunk takes what is left: 1200 words run as 500, 500 and 200.
    const std::size_t n = std::min(kCandidateChunk, words.size() - start);
    std::string sql = "SELECT headword FROM word WHERE headword IN (";
    for (std::size_t i = 0; i < n; ++i) {
      if (i) sql += ",";
      sql += "@c" + std::to_string(i);
    }
    sql += ")";
    SqliteStatement st(conn.Get(), sql);
    // Placeholder numbers restart at 0 in each chunk, so start has to be added to reach the right
    // word.
    for (std::size_t i = 0; i < n; ++i) st.Bind(("@c" + std::to_string(i)).c_str(), words[start + i]);
    while (st.Step()) {
      if (!st.IsNull(0)) out.push_back(st.TextOrEmpty(0));
    }
  }
  return out;
}

// Checks neither the pattern nor the file; SpellingCandidates does both before calling. Without an
// ORDER BY, SQLite decides which rows fall within the limit.
std::vector<std::string> DictionaryDbQueries::QueryHeadwords(const std::string& like_pattern,
                                                             std::int32_t limit) const {
  auto conn = SqliteConnectionFactory::OpenCorpusRead(path_);
  SqliteStatement st(conn.Get(), "SELECT headword FROM word WHERE headword LIKE @prefix LIMIT @limit");
  st.Bind("@prefix", like_pattern);
  st.Bind("@limit", static_cast<std::int64_t>(limit));
  std::vector<std::string> out;
  while (st.Step()) {
    if (!st.IsNull(0)) out.push_back(st.TextOrEmpty(0));
  }
  return out;
}

std::vector<std::string> DictionaryDbQueries::SpellingCandidates(const std::string& word) const {
  if (word.empty() || !Ready()) return {};
  const std::u16string units = base::Utf8ToUtf16(word);
  // A one-letter word simply searches by that letter, since FirstUnits returns the whole word when
  // it is shorter.
  std::vector<std::string> out = QueryHeadwords(FirstUnits(units, 2) + "%", 400);
  if (units.size() >= 3) {
    std::unordered_set<std::string> seen(out.begin(), out.end());
    // The narrower search can add close matches that the limit of 400 cut from the first. If 1000
    // headwords share two letters, up to 200 sharing three are still asked for separately.
    for (auto& w : QueryHeadwords(FirstUnits(units, 3) + "%", 200)) {
      // The set takes its own copy, so moving the string into the result afterwards is harmless.
      if (seen.insert(w).second) out.push_back(std::move(w));
    }
  } else {
    // One query can still repeat a headword stored twice; the answer names each once.
    std::unordered_set<std::string> seen;
    std::erase_if(out, [&](const std::string& w) { return !seen.insert(w).second; });
  }
  return out;
}

schema::DictionaryAbbreviationMatch DictionaryDbQueries::AbbreviationSenses(
    const std::vector<std::string>& expansions) const {
  schema::DictionaryAbbreviationMatch match;
  if (expansions.empty() || !Ready()) return match;
  // The exact pass covers the whole list before any partial match is tried, so a later candidate
  // that is a headword with senses beats an earlier one merely contained in some headword.
  for (const auto& e : expansions) {
    if (e.empty()) continue;
    auto senses = Senses(kExactSql.c_str(), {{"@term", e}});
    if (!senses.empty()) return {e, std::move(senses)};
  }
  for (const auto& e : expansions) {
    // An empty candidate would give the pattern "%%", which matches every headword.
    if (e.empty()) continue;
    auto senses = Senses(kAbbrevContainsSql.c_str(), {{"@contains", "%" + e + "%"}});
    if (!senses.empty()) return {e, std::move(senses)};
  }
  return match;
}

std::vector<schema::SeforimHeadwordPointer> DictionaryDbQueries::SeforimHeadwords(const std::string& source,
                                                                                  const std::string& term,
                                                                                  const std::string& mode) const {
  if (term.empty() || source.empty() || !Ready()) return {};
  auto conn = SqliteConnectionFactory::OpenCorpusRead(path_);
  std::string sql = kHeadwordSelect;
  if (mode == "prefix") {
    // A range instead of LIKE: the strict lower bound leaves out the term itself, and "%" or "_"
    // in the term are plain characters in this mode.
    sql += "h.word > @term AND h.word < @termEnd ORDER BY h.word, b.title, h.lineIndex LIMIT 50";
  } else if (mode == "contains") {
    sql += "h.word LIKE @contains AND h.word NOT LIKE @prefix ORDER BY h.word, b.title, h.lineIndex LIMIT 50";
  } else {
    sql += "h.word = @term ORDER BY b.title, h.lineIndex LIMIT 50";
  }
  SqliteStatement st(conn.Get(), sql);
  st.Bind("@source", source);
  // The branches must mirror those that built the SQL, since each mode names different parameters.
  if (mode == "prefix") {
    st.Bind("@term", term);
    st.Bind("@termEnd", term + "\xEF\xBF\xBF");  // U+FFFF
  } else if (mode == "contains") {
    st.Bind("@contains", "%" + term + "%");
    st.Bind("@prefix", term + "%");
  } else {
    st.Bind("@term", term);
  }
  std::vector<schema::SeforimHeadwordPointer> out;
  while (st.Step()) out.push_back({st.TextOrEmpty(0), st.TextOrEmpty(1), st.IntOr0(2), st.TextOrEmpty(3)});
  return out;
}

bool DictionaryDbQueries::WordExists(const std::string& term) const {
  if (term.empty() || !Ready()) return false;
  auto conn = SqliteConnectionFactory::OpenCorpusRead(path_);
  SqliteStatement st(conn.Get(), "SELECT 1 FROM word WHERE headword = @term LIMIT 1");
  st.Bind("@term", term);
  // The selected value is irrelevant; whether a row comes back is the answer.
  return st.Step();
}

}  // namespace orv::library

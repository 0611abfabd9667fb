/*
 * Builds a text stamp that stands for the content of a library, and puts into words how a stored
 * stamp differs from a current one. Compute joins an optional prefix, the field c1, the
 * lower-cased path and either the word missing or a few values read from the database and its
 * release file. DescribeChange splits two such stamps at the bars and compares the part before c1,
 * then the path, then the remaining fields. Both sides rely on this order of fields, so a change
 * to one needs a change to the other.
 */
#include "core/library/seforim_db_content_fingerprint.h"

#include <unicode/unistr.h>
#include <unicode/locid.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "core/library/seforim_db_path_resolver.h"
#include "core/library/seforim_db_schema.h"
#include "core/library/sqlite_connection_factory.h"
#include "core/library/sqlite_statement.h"

namespace orv::library {
namespace {

std::string Trim(const std::string& s) {
  const char* ws = " \t\r\n\v\f";
  const auto b = s.find_first_not_of(ws);
  if (b == std::string::npos) return "";
  const auto e = s.find_last_not_of(ws);
  std::string out = s.substr(b, e - b + 1);
  // A byte-order mark counts as white space at the front, as a text reader would drop it.
  if (out.rfind("\xEF\xBB\xBF", 0) == 0) out = Trim(out.substr(3));
  return out;
}

// Empty fields are kept: "a||b" gives three fields and an empty text gives one. Positions such as
// the path after c1 depend on this.
std::vector<std::string> Split(const std::string& s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const auto bar = s.find('|', start);
    if (bar == std::string::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, bar - start));
    start = bar + 1;
  }
}

bool EqualsIgnoreCase(const std::string& a, const std::string& b) {
  return a == b || SeforimDbContentFingerprint::LowerInvariant(a) == SeforimDbContentFingerprint::LowerInvariant(b);
}

// A missing or unreadable file adds no field at all, while an empty one adds "|release=". Failures
// end here, so they cannot stop Compute from giving a stamp.
std::string ReleasePart(const std::filesystem::path& db) {
  try {
    const auto file = db.parent_path() / "release_info.txt";
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) return "";
    std::ifstream in(file, std::ios::binary);
    if (!in) return "";
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return "";
    return "|release=" + Trim(text.str());
  } catch (const std::exception&) {
    return "";
  }
}

std::string Content(const std::string& path) {
  SqliteConnection conn = SqliteConnectionFactory::OpenCorpusProbe(path);
  sqlite3* db = conn.Get();
  std::string schema;
  {
    SqliteStatement st(db, "PRAGMA schema_version");
    if (st.Step()) schema = std::to_string(st.Int64(0));
  }
  auto range = [&](const char* table, std::int64_t& lo, std::int64_t& hi) {
    SqliteStatement st(db, std::string("SELECT MIN(id), MAX(id) FROM ") + table);
    // MIN and MAX over an empty table still return one row, but with nulls, so an empty table is
    // stamped as 0:0.
    lo = hi = 0;
    if (st.Step() && !st.IsNull(0)) {
      lo = st.Int64(0);
      hi = st.Int64(1);
    }
  };
  std::int64_t l1, l2, b1, b2;
  range("line", l1, l2);
  range("book", b1, b2);
  const bool in_content_table = SeforimDbSchema::Probe(db).ContentInLineContentTable;
  // The length of the line with the highest id catches a rewrite that leaves the id ranges alone.
  // The value -1 means no such row or a null, which differs from an empty line with length 0.
  std::int64_t tail = -1;
  {
    SqliteStatement st(db, in_content_table ? "SELECT length(content) FROM line_content WHERE id = @id"
                                            : "SELECT length(content) FROM line WHERE id = @id");
    st.Bind("@id", l2);
    if (st.Step() && !st.IsNull(0)) tail = st.Int64(0);
  }
  std::string dbv;
  if (SeforimDbSchema::TableExists(db, "schema_meta")) {
    SqliteStatement st(db, "SELECT value FROM schema_meta WHERE key = 'db_version'");
    if (st.Step()) dbv = st.TextOrEmpty(0);
  }
  return "schema=" + schema + "|line=" + std::to_string(l1) + ":" + std::to_string(l2) + "|book=" +
         std::to_string(b1) + ":" + std::to_string(b2) + "|tail=" + std::to_string(tail) + "|dbv=" + dbv;
}

// The fields before the first "c1" joined with "|", and the index of that field (nothing without one).
std::optional<std::size_t> FindC1(const std::vector<std::string>& fields) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i] == "c1") return i;
  }
  return std::nullopt;
}

// For "v2|he|c1|..." the result is "v2|he". A stamp that starts with c1 gives an empty text, as
// does one without c1, so the caller tests for c1 separately.
std::string FormatPart(const std::vector<std::string>& fields, std::optional<std::size_t> c1) {
  std::string out;
  if (!c1) return out;
  for (std::size_t i = 0; i < *c1; ++i) {
    if (i) out += "|";
    out += fields[i];
  }
  return out;
}

std::string KeyOf(const std::string& field) {
  const auto eq = field.find('=');
  return eq == std::string::npos ? field : field.substr(0, eq);
}

}  // namespace

std::string SeforimDbContentFingerprint::LowerInvariant(const std::string& text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string SeforimDbContentFingerprint::Compute(const std::string& db_path, const std::string& prefix) {
  std::string stamp = prefix.empty() ? "" : prefix + "|";
  stamp += "c1|" + LowerInvariant(db_path) + "|";
  if (!SeforimDbPathResolver::FileExists(db_path)) return stamp + "missing";
  try {
    stamp += Content(db_path);
  } catch (const std::exception&) {
    // An unreadable database is an error and not a stamp, so a caller cannot store a partial one.
    // The first exception stays nested as the cause.
    std::throw_with_nested(SeforimDbUnreadableException(db_path));
  }
  return stamp + ReleasePart(db_path);
}

bool SeforimDbContentFingerprint::IsLegacy(const std::optional<std::string>& stamp) {
  // The bars around c1 make it match only as a whole field, so "abc1|x" is still legacy. No stamp
  // at all is not legacy.
  return stamp && stamp->rfind("c1|", 0) != 0 && stamp->find("|c1|") == std::string::npos;
}

std::optional<std::string> SeforimDbContentFingerprint::DescribeChange(const std::optional<std::string>& stored,
                                                                       const std::string& current) {
  if (stored && EqualsIgnoreCase(*stored, current)) return std::nullopt;
  if (!stored) return "the existing index has no provenance stamp";
  if (IsLegacy(stored)) return "the existing index has a pre-c1 stamp";
  const auto old_fields = Split(*stored);
  const auto new_fields = Split(current);
  const auto old_c1 = FindC1(old_fields);
  const auto new_c1 = FindC1(new_fields);
  const std::string old_format = FormatPart(old_fields, old_c1);
  const std::string new_format = FormatPart(new_fields, new_c1);
  // Checked before path and content, since stamps of different formats cannot be compared field by
  // field.
  if (!old_c1 || !new_c1 || old_format != new_format) {
    return "index format changed (" + old_format + " -> " + new_format + ")";
  }
  const std::string old_path = *old_c1 + 1 < old_fields.size() ? old_fields[*old_c1 + 1] : "";
  const std::string new_path = *new_c1 + 1 < new_fields.size() ? new_fields[*new_c1 + 1] : "";
  if (!EqualsIgnoreCase(old_path, new_path)) return "seforim DB path changed (" + old_path + " -> " + new_path + ")";

  auto occurs_in = [](const std::string& field, const std::vector<std::string>& fields) {
    for (const auto& f : fields) {
      if (EqualsIgnoreCase(f, field)) return true;
    }
    return false;
  };
  std::vector<std::string> keys;
  // If line=1:500 became line=1:510 and tail=42 became tail=7, this pass lists line and tail. The
  // second pass finds the same keys on the old side and skips them, but adds a key that only the
  // old stamp has, such as release.
  for (const auto& f : new_fields) {
    if (!occurs_in(f, old_fields)) keys.push_back(KeyOf(f));
  }
  for (const auto& f : old_fields) {
    if (occurs_in(f, new_fields)) continue;
    const std::string key = KeyOf(f);
    bool listed = false;
    for (const auto& k : keys) listed = listed || k == key;
    if (!listed) keys.push_back(key);
  }
  // Reached when both stamps hold the same fields but in another order or number, so no single key
  // can be named.
  if (keys.empty()) return "seforim DB content changed";
  std::string joined;
  for (std::size_t i = 0; i < keys.size(); ++i) joined += (i ? ", " : "") + keys[i];
  return "seforim DB content changed (" + joined + ")";
}

}  // namespace orv::library

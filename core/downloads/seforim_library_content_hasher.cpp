/*
 * Reduces each library table to a SHA-256 over a tagged byte stream, so that equal content gives
 * equal digests wherever the stream is written alike. HashTables gives each table its own hash and
 * sink; HashTable writes the table name and sorted columns, then runs one SELECT and turns its
 * rows into records. Leading mask columns in that SELECT carry the type information which the
 * value expressions lose. Floating-point values pass through JavaDoubleToString, which lays out
 * the digits that DigitsAndExponent extracts. A change to any tag, separator, order or number text
 * changes the digests.
 */
#include "core/downloads/seforim_library_content_hasher.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "base/errors.h"
#include "base/utf.h"
#include "core/downloads/seforim_library_patch_applier.h"
#include "core/library/sqlite_statement.h"
#include "platform/sha256.h"

namespace orv::downloads {
namespace {

// Columns per mask, shared by MaskExpressions, which sets the bits, and HashTable, which looks
// them up. A table of 45 columns gets masks for 20, 20 and 5.
constexpr std::size_t kMaskGroup = 20;

// Identifiers are quoted as the applier quotes them.
std::string Quote(std::string_view name) { return SeforimLibraryPatchApplier::QuoteIdentifier(name); }

void AddInteger(SeforimLibraryContentHasher::HashSink& sink, std::int64_t v) {
  // The longest 64-bit value, -9223372036854775808, takes 20 characters, so the conversion cannot
  // run out of room.
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  sink.Add(buf, static_cast<std::size_t>(r.ptr - buf));
}

}  // namespace

// A capacity of 0 becomes 1, because adding a single byte drains a full buffer and then needs one
// free place.
SeforimLibraryContentHasher::HashSink::HashSink(Feed feed, std::size_t capacity)
    : feed_(std::move(feed)), buffer_(std::max<std::size_t>(capacity, 1)) {}

std::map<std::string, std::string> SeforimLibraryContentHasher::HashTables(sqlite3* db,
                                                                           const std::vector<std::string>& tables) {
  std::map<std::string, std::string> digests;
  for (const auto& table : tables) {
    platform::Sha256 sha;
    HashSink sink([&sha](const std::uint8_t* data, std::size_t n) { sha.Update(data, n); });
    HashTable(db, table, sink);
    // Must come before the digest is taken: the sink still holds the tail of the stream, and for a
    // small table that can be nearly all of it.
    sink.Flush();
    digests[table] = sha.FinalHex();
  }
  return digests;
}

std::optional<std::vector<std::string>> SeforimLibraryContentHasher::SortedColumns(sqlite3* db,
                                                                                   const std::string& table) {
  // Qualified: a temporary table of the same name must not stand in for the library's.
  library::SqliteStatement info(db, "PRAGMA main.table_info(" + Quote(table) + ")");
  std::vector<std::pair<std::u16string, std::string>> columns;
  while (info.Step()) {
    std::string name = info.TextOrEmpty(1);
    // The move only casts here; the name is moved inside emplace_back, after the UTF-16 key has
    // been made from it.
    columns.emplace_back(base::Utf8ToUtf16(name), std::move(name));
  }
  if (columns.empty()) return std::nullopt;
  // UTF-16 order differs from the byte order of UTF-8 above U+FFFF: U+1D400 begins with the unit
  // 0xD835 and so sorts before U+FF21. The names themselves stay in UTF-8.
  std::stable_sort(columns.begin(), columns.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> sorted;
  sorted.reserve(columns.size());
  for (auto& c : columns) sorted.push_back(std::move(c.second));
  return sorted;
}

std::vector<std::string> SeforimLibraryContentHasher::MaskExpressions(const std::vector<std::string>& sorted) {
  std::vector<std::string> masks;
  for (std::size_t start = 0; start < sorted.size(); start += kMaskGroup) {
    std::string expr;
    for (std::size_t k = 0; k < kMaskGroup && start + k < sorted.size(); ++k) {
      if (k) expr += "|";
      // typeof never yields NULL, so each comparison is 0 or 1 and the mask is always a number.
      // For columns a and b, a row in which only b is a blob gives 2.
      expr += "((typeof(" + Quote(sorted[start + k]) + ")='blob')<<" + std::to_string(k) + ")";
    }
    masks.push_back(std::move(expr));
  }
  return masks;
}

std::string SeforimLibraryContentHasher::ValueExpression(const std::string& column) {
  const std::string q = Quote(column);
  // After the cast, text and blobs both arrive as blobs, so the result type alone cannot tell them
  // apart; the masks can.
  return "CASE WHEN typeof(" + q + ")='text' THEN CAST(" + q + " AS BLOB) ELSE " + q + " END";
}

void SeforimLibraryContentHasher::HashTable(sqlite3* db, const std::string& table, HashSink& sink) {
  sink.Add(" table:");
  sink.Add(table);
  sink.Add(static_cast<std::uint8_t>(0x20));
  const auto columns = SortedColumns(db, table);
  // A missing table ends here with its name already in the stream, so it still gets a digest.
  if (!columns) return;
  std::string header = "cols:";
  bool has_id = false;
  for (std::size_t i = 0; i < columns->size(); ++i) {
    if (i) header += ",";
    header += (*columns)[i];
    // The match is exact: a column named ID does not count, and the rows are then ordered by all
    // columns.
    has_id = has_id || (*columns)[i] == "id";
  }
  sink.Add(header);
  sink.Add(static_cast<std::uint8_t>(0x00));

  const auto masks = MaskExpressions(*columns);
  std::string select = "SELECT ";
  // Masks come first, so mask g is result column g and value i is column groups + i. With 21
  // columns there are two masks, and the last value is column 22. At least one column exists here,
  // so the values can each start with a comma.
  for (std::size_t g = 0; g < masks.size(); ++g) select += (g ? "," : "") + masks[g];
  for (const auto& c : *columns) select += "," + ValueExpression(c);
  std::string order;
  if (has_id) {
    order = "id";
  } else {
    // SQL promises no row order by itself, so without an id the columns decide, compared in their
    // sorted order.
    for (std::size_t i = 0; i < columns->size(); ++i) order += (i ? "," : "") + Quote((*columns)[i]);
  }
  select += " FROM main." + Quote(table) + " ORDER BY " + order;

  library::SqliteStatement rows(db, select);
  sqlite3_stmt* st = rows.Raw();
  const int groups = static_cast<int>(masks.size());
  const int n = static_cast<int>(columns->size());
  std::vector<std::int64_t> mask(masks.size());
  while (rows.Step()) {
    // SQLite types each value and not each column, so the masks are read afresh for every row.
    for (int g = 0; g < groups; ++g) mask[static_cast<std::size_t>(g)] = sqlite3_column_int64(st, g);
    for (int i = 0; i < n; ++i) {
      const int col = groups + i;
      switch (sqlite3_column_type(st, col)) {
        case SQLITE_NULL:
          sink.Add(static_cast<std::uint8_t>(0x00));
          break;
        case SQLITE_INTEGER:
          // Integers and floating-point values share the tag 0x02 and differ only in their text: 5
          // against 5.0.
          sink.Add(static_cast<std::uint8_t>(0x02));
          AddInteger(sink, sqlite3_column_int64(st, col));
          break;
        case SQLITE_FLOAT:
          sink.Add(static_cast<std::uint8_t>(0x02));
          sink.Add(JavaDoubleToString(sqlite3_column_double(st, col)));
          break;
        default: {  // a blob, or a text cast to one
          // Value 25 is looked up in mask 1 at bit 5.
          const bool blob = (mask[static_cast<std::size_t>(i) / kMaskGroup] >> (i % kMaskGroup)) & 1;
          sink.Add(static_cast<std::uint8_t>(blob ? 0x01 : 0x03));
          // The pointer is fetched before the length, the order SQLite advises. An empty value may
          // give a null pointer, but its length of 0 skips the Add and leaves just tag and
          // separator.
          const void* data = sqlite3_column_blob(st, col);
          const int bytes = sqlite3_column_bytes(st, col);
          if (bytes > 0) sink.Add(data, static_cast<std::size_t>(bytes));
          break;
        }
      }
      sink.Add(static_cast<std::uint8_t>(0x1F));
    }
    sink.Add(static_cast<std::uint8_t>(0xFF));
  }
}

std::string SeforimLibraryContentHasher::NumberText(std::int64_t value) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, r.ptr);
}

std::string SeforimLibraryContentHasher::NumberText(double value) { return JavaDoubleToString(value); }

std::string SeforimLibraryContentHasher::JavaDoubleToString(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "Infinity" : "-Infinity";
  // Negative zero also compares equal to 0, so it loses its sign here.
  if (x == 0) return "0.0";
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(x));  // the shortest text that reads back as |x|
  // to_chars picks plain or exponent notation, whichever is shorter, so both "100" and "1e+23" can
  // arrive; splitting them into digits and exponent makes them alike.
  const auto [digits, e] = DigitsAndExponent(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
  const std::int64_t n = static_cast<std::int64_t>(digits.size());
  std::string out = x < 0 ? "-" : "";
  if (e >= -3 && e <= -1) {
    out += "0.";
    // 0.001 has the digits "1" and e = -3, so two zeros go in after the point.
    out.append(static_cast<std::size_t>(-e - 1), '0');
    out += digits;
  } else if (e >= 0 && e <= 6) {
    // The number of digits before the point. 12.5 has the digits "125" and e = 1, so a = 2 splits
    // them into 12 and 5; 100 has only "1", so two zeros are padded and ".0" follows.
    const std::int64_t a = e + 1;
    if (n > a) {
      out.append(digits, 0, static_cast<std::size_t>(a));
      out += ".";
      out.append(digits, static_cast<std::size_t>(a));
    } else {
      out += digits;
      out.append(static_cast<std::size_t>(a - n), '0');
      out += ".0";
    }
  } else {
    // From 1.0E7 upwards and below 0.001 one digit stands before the point: 12345678.9 becomes
    // 1.23456789E7, and a single digit gets a 0 after the point.
    out += digits[0];
    out += ".";
    out += n == 1 ? std::string("0") : digits.substr(1);
    out += "E";
    out += std::to_string(e);
  }
  return out;
}

std::pair<std::string, std::int32_t> SeforimLibraryContentHasher::DigitsAndExponent(std::string_view s) {
  std::int64_t x = 0;
  const std::size_t e_pos = s.find_first_of("Ee");
  if (e_pos != std::string_view::npos) {
    std::string_view rest = s.substr(e_pos + 1);
    // from_chars accepts a minus sign but no plus sign, which to_chars writes for positive
    // exponents.
    if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
    std::int32_t value = 0;
    const auto r = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    if (rest.empty() || r.ec != std::errc() || r.ptr != rest.data() + rest.size()) {
      if (r.ec == std::errc::result_out_of_range) throw base::OverflowError("the exponent is out of range");
      throw base::FormatError("the exponent is not a whole number");
    }
    x = value;
    s = s.substr(0, e_pos);
  }
  const std::size_t dot = s.find('.');
  const std::int64_t p = static_cast<std::int64_t>(dot == std::string_view::npos ? s.size() : dot);
  std::string m(s);
  if (dot != std::string_view::npos) m.erase(dot, 1);
  std::size_t z = 0;
  while (z < m.size() && m[z] == '0') ++z;
  // An all-zero text keeps one zero as its digit: "000" has z = 2 and thus the exponent 3 + 0 - 2
  // - 1 = 0.
  if (z > 0 && z == m.size()) --z;  // at most all but the last
  std::string d = m.substr(z);
  while (!d.empty() && d.back() == '0') d.pop_back();
  if (d.empty()) d = "0";
  // The place of the first significant digit: "123.45" gives 3 + 0 - 0 - 1 = 2, and "0.001" gives
  // 1 + 0 - 3 - 1 = -3. The sum is made in 64 bits so that the range check sees the true value
  // before it is narrowed.
  const std::int64_t e = p + x - static_cast<std::int64_t>(z) - 1;
  if (e < std::numeric_limits<std::int32_t>::min() || e > std::numeric_limits<std::int32_t>::max()) {
    throw base::OverflowError("the exponent is out of range");
  }
  return {std::move(d), static_cast<std::int32_t>(e)};
}

}  // namespace orv::downloads

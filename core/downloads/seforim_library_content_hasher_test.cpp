/*
 * Checks the hasher's stream byte for byte, mostly on small in-memory databases, against records
 * written out by hand and against a separate oracle from the testing code. MemoryDb captures the
 * stream itself rather than its digest, so a mismatch shows which bytes differ. Further tests
 * cover column and row order, the split of the blob masks, temporary tables, the buffering of the
 * sink and the number texts.
 */
#include "core/downloads/seforim_library_content_hasher.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/errors.h"
#include "core/downloads/seforim_library_patch_tables.h"
#include "core/library/sqlite_statement.h"
#include "platform/sha256.h"
#include "testing/library_content_oracle.h"
#include "testing/library_patch_builder.h"
#include "testing/temp_dir.h"

namespace orv::downloads {
namespace {

using Hasher = SeforimLibraryContentHasher;

class MemoryDb {
 public:
  MemoryDb() { sqlite3_open(":memory:", &db_); }
  ~MemoryDb() { sqlite3_close(db_); }
  sqlite3* get() const { return db_; }
  void Exec(const std::string& sql) const { library::ExecSql(db_, sql); }
  // The table's stream as the hasher writes it, through a small buffer so that every path of the sink runs.
  std::string Stream(const std::string& table) const {
    std::string out;
    // The capacity of 7 equals the length of " table:", so that piece goes straight through while
    // shorter ones are buffered.
    Hasher::HashSink sink([&](const std::uint8_t* d, std::size_t n) { out.append(reinterpret_cast<const char*>(d), n); },
                          7);
    Hasher::HashTable(db_, table, sink);
    // Without this the bytes still held by the sink would be missing from the result.
    sink.Flush();
    return out;
  }

 private:
  sqlite3* db_ = nullptr;
};

// Takes int values so that 0xFF can be listed beside characters; a braced list of char would
// reject it as narrowing.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

TEST(SeforimLibraryContentHasher, WritesTheCanonicalRecords) {
  MemoryDb db;
  db.Exec("CREATE TABLE t (id INTEGER PRIMARY KEY, x)");
  // The zero byte is appended as a character, since a zero inside the literal would end the
  // string.
  EXPECT_EQ(db.Stream("t"), std::string(" table:t cols:id,x") + '\0');  // no rows
  // Column x has no declared type, so SQLite keeps each value as given. The text 'abc' and the
  // blob x'616263' hold the same bytes, and the two empty values hold none, so only the tags 0x03
  // and 0x01 separate them.
  db.Exec("INSERT INTO t VALUES (1, NULL), (2, -5), (3, 5.0), (4, 'abc'), (5, x'616263'), (6, ''), (7, x'')");
  const std::string header = std::string(" table:t cols:id,x") + '\0';
  const std::string rows[] = {
      Bytes({0x02, '1', 0x1F, 0x00, 0x1F, 0xFF}),
      Bytes({0x02, '2', 0x1F, 0x02, '-', '5', 0x1F, 0xFF}),
      Bytes({0x02, '3', 0x1F, 0x02, '5', '.', '0', 0x1F, 0xFF}),
      Bytes({0x02, '4', 0x1F, 0x03, 'a', 'b', 'c', 0x1F, 0xFF}),
      Bytes({0x02, '5', 0x1F, 0x01, 'a', 'b', 'c', 0x1F, 0xFF}),
      Bytes({0x02, '6', 0x1F, 0x03, 0x1F, 0xFF}),
      Bytes({0x02, '7', 0x1F, 0x01, 0x1F, 0xFF}),
  };
  std::string expected = header;
  for (const auto& r : rows) expected += r;
  EXPECT_EQ(db.Stream("t"), expected);
  // The same stream must also come from the oracle, which ties the handwritten bytes to the second
  // implementation.
  EXPECT_EQ(db.Stream("t"), testing::OracleTableStream(db.get(), "t"));
}

TEST(SeforimLibraryContentHasher, OrdersColumnsByCodeUnitsAndRowsByIdOnlyWhenSoNamed) {
  MemoryDb db;
  // U+1D400 comes before U+FF21 in UTF-16 code units (a surrogate), after it in UTF-8 bytes.
  db.Exec("CREATE TABLE t (b, A, \"\xEF\xBC\xA1\", \"\xF0\x9D\x90\x80\", ID)");
  // The two possible orders disagree: by A the first row leads (2 before 5), by ID the second
  // would (1 before 9).
  db.Exec("INSERT INTO t VALUES (1, 2, 3, 4, 9), (0, 5, 6, 7, 1)");
  // The first code units rise through 0x41, 0x49, 0x62, 0xD835 and 0xFF21.
  EXPECT_EQ(*Hasher::SortedColumns(db.get(), "t"),
            (std::vector<std::string>{"A", "ID", "b", "\xF0\x9D\x90\x80", "\xEF\xBC\xA1"}));
  // Ordered by every column ("A" first), not by ID.
  EXPECT_EQ(db.Stream("t"), std::string(" table:t cols:A,ID,b,\xF0\x9D\x90\x80,\xEF\xBC\xA1") + '\0' +
                                Bytes({2, '2', 31, 2, '9', 31, 2, '1', 31, 2, '4', 31, 2, '3', 31, 0xFF}) +
                                Bytes({2, '5', 31, 2, '1', 31, 2, '0', 31, 2, '7', 31, 2, '6', 31, 0xFF}));
  EXPECT_EQ(db.Stream("t"), testing::OracleTableStream(db.get(), "t"));
  EXPECT_EQ(Hasher::SortedColumns(db.get(), "missing"), std::nullopt);
  // The stream of a missing table ends with the space after its name, with no "cols:" part.
  EXPECT_EQ(Hasher::HashTables(db.get(), {"missing"}).at("missing"), platform::Sha256::Hex(" table:missing "));
}

TEST(SeforimLibraryContentHasher, TwentyOneColumnsTakeTwoMasks) {
  MemoryDb db;
  std::string create = "CREATE TABLE wide (", values = "INSERT INTO wide VALUES (";
  std::vector<std::string> names;
  for (int i = 0; i < 21; ++i) {
    char name[8];
    // Two-digit names make text order equal to creation order, so c20 is the 21st column in the
    // sorted list too.
    std::snprintf(name, sizeof name, "c%02d", i);
    names.emplace_back(name);
    create += (i ? ", " : "") + names.back();
    // x'41' is the byte of 'A', so the last value differs from the other 20 in its type alone.
    values += i ? (i == 20 ? ", x'41'" : ", 'A'") : "'A'";
  }
  db.Exec(create + ")");
  db.Exec(values + ")");
  const auto masks = Hasher::MaskExpressions(names);
  ASSERT_EQ(masks.size(), 2u);
  // The second mask counts its bits from 0 again.
  EXPECT_EQ(masks[1], "((typeof(\"c20\")='blob')<<0)");
  EXPECT_EQ(masks[0].rfind("((typeof(\"c00\")='blob')<<0)|((typeof(\"c01\")='blob')<<1)|", 0), 0u);
  EXPECT_EQ(masks[0].substr(masks[0].size() - 5), "<<19)");
  const std::string stream = db.Stream("wide");
  // The 21st value is the only blob: tag 0x01 before its byte, text tags before the others.
  EXPECT_EQ(stream.substr(stream.size() - 4), Bytes({0x01, 'A', 0x1F, 0xFF}));
  // The record of c19, which ends just before the last four bytes; it belongs to the first mask,
  // whose highest bit is 19.
  EXPECT_EQ(stream.substr(stream.size() - 7, 3), Bytes({0x03, 'A', 0x1F}));
  // A quotation mark inside a column name is doubled at each of its places in the expression.
  EXPECT_EQ(Hasher::ValueExpression("a\"b"), "CASE WHEN typeof(\"a\"\"b\")='text' THEN CAST(\"a\"\"b\" AS BLOB) ELSE \"a\"\"b\" END");
}

TEST(SeforimLibraryContentHasher, HashesTheLibraryTableAndNotATemporaryShadow) {
  MemoryDb db;
  db.Exec("CREATE TABLE line (id INTEGER PRIMARY KEY, content)");
  // The values exercise UTF-8 text, a negative zero and a number written with an exponent.
  db.Exec("INSERT INTO line VALUES (1, 'שלום'), (2, -0.0), (3, 1e23)");
  const auto before = Hasher::HashTables(db.get(), {"line"});
  // SQLite looks up an unqualified name among the temporary tables first. This one is empty, so
  // reading it by mistake would change the digest.
  db.Exec("CREATE TEMP TABLE line (id INTEGER PRIMARY KEY, content)");
  EXPECT_EQ(Hasher::HashTables(db.get(), {"line"}), before);
  EXPECT_EQ(before, testing::OracleTableHashes(db.get(), {"line"}));
}

TEST(SeforimLibraryContentHasher, AgreesWithTheOracleOnEveryLibraryTable) {
  testing::TempDir dir;
  for (int version : {10, 12}) {
    const auto path = dir / ("v" + std::to_string(version) + ".db");
    testing::VersionedLibrary(version).Write(path);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    const auto& tables = SeforimLibraryPatchTables::HashedTables();
    EXPECT_EQ(Hasher::HashTables(db, tables), testing::OracleTableHashes(db, tables)) << version;
    sqlite3_close(db);
  }
}

TEST(SeforimLibraryContentHasher, SinkFeedsLargePiecesDirectly) {
  std::vector<std::size_t> feeds;
  std::string out;
  Hasher::HashSink sink([&](const std::uint8_t* d, std::size_t n) {
    feeds.push_back(n);
    out.append(reinterpret_cast<const char*>(d), n);
  }, 4);
  sink.Add(std::string_view("ab"));
  sink.Add(std::string_view("cde"));  // does not fit: "ab" goes first
  sink.Add(std::string_view("0123456789"));  // at least the buffer: straight through after "cde"
  // One byte fits the emptied buffer of 4 and waits there until Flush sends it.
  sink.Add(static_cast<std::uint8_t>('!'));
  sink.Flush();
  EXPECT_EQ(out, "abcde0123456789!");
  // The sizes show which path each piece took; the joined text alone would look the same without
  // any buffering.
  EXPECT_EQ(feeds, (std::vector<std::size_t>{2, 3, 10, 1}));
}

// The values lie on both sides of each change of notation: 1234567 is still plain and 10000000 is
// not, 0.001 is plain and 0.0001 is not. The smallest and largest doubles, zero with either sign
// and the values that are not finite complete the range.
TEST(SeforimLibraryContentHasher, JavaDoubleTexts) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {1, "1.0"},
      {100, "100.0"},
      {0.5, "0.5"},
      {-2.5, "-2.5"},
      {1234567, "1234567.0"},
      {10000000, "1.0E7"},
      {12345678.9, "1.23456789E7"},
      {0.001, "0.001"},
      {0.0001, "1.0E-4"},
      {1e23, "1.0E23"},
      {-0.0, "0.0"},
      {0.0, "0.0"},
      {std::numeric_limits<double>::denorm_min(), "5.0E-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157E308"},
      {0.1, "0.1"},
      {std::nan(""), "NaN"},
      {std::numeric_limits<double>::infinity(), "Infinity"},
      {-std::numeric_limits<double>::infinity(), "-Infinity"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Hasher::JavaDoubleToString(c.value), c.text) << c.text;
    // The oracle is held to the same literal texts, so a mistake shared by both implementations
    // would show here.
    EXPECT_EQ(testing::OracleDoubleText(c.value), c.text) << c.text;
  }
  // The explicit type selects the integer overload; a plain int would be ambiguous between the
  // two.
  EXPECT_EQ(Hasher::NumberText(std::int64_t{-5}), "-5");
  EXPECT_EQ(Hasher::NumberText(std::int64_t{0}), "0");
  EXPECT_EQ(Hasher::NumberText(5.0), "5.0");
}

TEST(SeforimLibraryContentHasher, DigitsAndExponents) {
  const struct {
    const char* text;
    const char* digits;
    std::int32_t exponent;
  } cases[] = {
      {"123.45", "12345", 2}, {"0.001", "1", -3}, {"1E-05", "1", -5}, {"1E+16", "1", 16}, {"100", "1", 2},
      {"5e-324", "5", -324},  {"0", "0", 0},      {"", "0", -1},      {"000", "0", 0},    {".5", "5", -1},
  };
  // The table includes texts that the hasher itself does not produce, such as the empty one: with
  // no digits before the point its exponent is 0 + 0 - 0 - 1 = -1.
  for (const auto& c : cases) {
    const auto [digits, exponent] = Hasher::DigitsAndExponent(c.text);
    EXPECT_EQ(digits, c.digits) << c.text;
    EXPECT_EQ(exponent, c.exponent) << c.text;
  }
  EXPECT_THROW(Hasher::DigitsAndExponent("1Ex"), base::FormatError);
  EXPECT_THROW(Hasher::DigitsAndExponent("1E"), base::FormatError);
  // This exponent already fails to parse as a 32-bit number. The next one parses, but the second
  // digit before the point raises it by one to 2147483648, which the final range check refuses.
  EXPECT_THROW(Hasher::DigitsAndExponent("1E99999999999"), base::OverflowError);
  EXPECT_THROW(Hasher::DigitsAndExponent("11E2147483647"), base::OverflowError);
}

}  // namespace
}  // namespace orv::downloads

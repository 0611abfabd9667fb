#include "core/fulltext/related_form_expansion.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/utf.h"
#include "testing/temp_dir.h"

namespace orv::fulltext {
namespace {

using Expander = SeforimDbFtsRelatedFormExpander;

void Exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
}

// A tiny expansion database: "ספר" with inflections, synonyms of every source and forms that must be refused,
// "דבר" with two weighted lemmas, "שמר" whose lemmas are all unlikely.
void WriteExpansionDb(const std::filesystem::path& path, bool with_weight) {
  std::filesystem::create_directories(path.parent_path());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.string().c_str(), &db), SQLITE_OK);
  Exec(db, with_weight ? "CREATE TABLE fold(surface TEXT, lemma TEXT, weight REAL)"
                       : "CREATE TABLE fold(surface TEXT, lemma TEXT)");
  Exec(db, "CREATE TABLE exp(lemma TEXT, form TEXT, channel TEXT, source TEXT, rank INTEGER)");
  if (with_weight) {
    Exec(db,
         "INSERT INTO fold VALUES ('ספר', NULL, NULL), ('דבר', 'דבר', 0.8), ('דבר', 'דיבר', 0.2),"
         " ('שמר', 'שמירה', 0.1), ('שמר', 'משמר', 0.05)");
  } else {
    Exec(db, "INSERT INTO fold VALUES ('ספר', NULL), ('דבר', 'דיבר'), ('דבר', 'דבר')");
  }
  Exec(db,
       "INSERT INTO exp VALUES"
       " ('ספר', 'ספרים', 'infl', NULL, 1), ('ספר', 'ספר', 'infl', NULL, 2), ('ספר', 'ספר־תורה', 'infl', NULL, 3),"
       " ('ספר', 'ספר ישן', 'infl', NULL, 4), ('ספר', 'sefer', 'infl', NULL, 5), ('ספר', 'סֵפֶר', 'infl', NULL, 6),"
       " ('ספר', 'ספרי', 'infl', NULL, 7), ('ספר', 'ספרים', 'infl', NULL, 8), ('ספר', 'ספרך', 'other', NULL, 9),"
       " ('ספר', 'כתב', 'syn', 'tanach', 10), ('ספר', 'מגילה', 'syn', 'web', 11),"
       " ('ספר', 'מגילה', 'bridge', 'web', 12), ('ספר', 'חיבור', 'syn', 'word-thesaurus-affix', 13),"
       " ('ספר', 'קונטרס', 'syn', 'word-thesaurus', 14),"
       " ('דבר', 'דברים', 'infl', NULL, 1), ('דבר', 'דברי', 'infl', NULL, 2), ('דבר', 'דברו', 'infl', NULL, 3),"
       " ('דבר', 'דברה', 'infl', NULL, 4), ('דבר', 'דברך', 'infl', NULL, 5), ('דבר', 'דברם', 'infl', NULL, 6),"
       " ('דיבר', 'דיברו', 'infl', NULL, 1), ('דיבר', 'מדבר', 'infl', NULL, 2),"
       " ('שמירה', 'שמירות', 'infl', NULL, 1), ('משמר', 'משמרות', 'infl', NULL, 1)");
  sqlite3_close(db);
}

class RelatedFormExpansionTest : public ::testing::Test {
 protected:
  void SetUp() override { WriteExpansionDb(dbPath_, true); }
  testing::TempDir temp_;
  std::filesystem::path dbPath_ = temp_.path() / "SearchExpansion" / "expansion-routed.db";
};

TEST_F(RelatedFormExpansionTest, RewritesMarkedWordsWithTheirMarkers) {
  Expander expander(dbPath_);
  ASSERT_TRUE(expander.IsAvailable());
  struct Case {
    std::string query;
    int cap;
    std::string expected;
  };
  const std::vector<Case> cases = {
      // Inflections only, in rank order, refused forms and duplicates skipped; "%" carried to every form.
      {"+ספר%", 5, "+ספר% | ספרים% | ספרי%"},
      // Synonyms: trusted sources and bridge words; the untrusted "syn" row is dropped but its bridge row kept;
      // the affix thesaurus needs "+" or "%". Ketiv and the fuzzy sign go onto every form.
      {"^=ספר~1", 5, "^=ספר~1 | ^כתב~1 | ^מגילה~1 | ^קונטרס~1"},
      {"=%ספר", 5, "=%ספר | %כתב | %מגילה | %חיבור | %קונטרס"},
      {"+=ספר", 3, "+=ספר | ספרים | ספרי | כתב"},
      // Other words pass through; the bar gets spaces.
      {"תורה|+ספר שלום", 5, "תורה | +ספר | ספרים | ספרי שלום"},
      // Weighted lemmas: quotas 4 and 1, the first lemma's forms first in each cycle.
      {"+דבר", 5, "+דבר | דברים | דיברו | דברי | דברו | דברה"},
      // All lemmas unlikely: only the first.
      {"+שמר", 5, "+שמר | שמירות"},
      // Never more than cap forms.
      {"+דבר", 2, "+דבר | דברים | דיברו"},
      {"+דבר", 0, "+דבר"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(expander.RewriteQuery(c.query, c.cap), c.expected) << c.query;
  }
}

TEST_F(RelatedFormExpansionTest, LeavesUnexpandableWordsAlone) {
  Expander expander(dbPath_);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"+ב", "+ב"},                          // one letter
      {"+ספ*", "+ספ*"},                      // wildcard
      {"+ספ?ר", "+ספ?ר"},                    // wildcard
      {"+abc", "+abc"},                      // not Hebrew
      {"ספר|תורה +ב", "ספר | תורה +ב"},      // nothing found: the bars still get spaces
      {"ספר תורה", "ספר תורה"},              // no marker
      {"   ", "   "},                        // blank
      {"+אבג", "+אבג"},                      // unknown surface: its own lemma, which has no forms
  };
  for (const auto& [query, expected] : cases) EXPECT_EQ(expander.RewriteQuery(query), expected) << query;
}

TEST_F(RelatedFormExpansionTest, FoldWithoutWeightColumnAndBrokenDatabases) {
  const auto plain = temp_.path() / "plain.db";
  WriteExpansionDb(plain, false);
  // Without weights every lemma counts 1.0, in lemma order: equal quotas shared among the lemmas.
  EXPECT_EQ(Expander(plain).RewriteQuery("+דבר", 4), "+דבר | דברים | דיברו | דברי | מדבר");

  // No database, a file that is not a database, a database without the tables: the query unchanged.
  EXPECT_FALSE(Expander(std::nullopt).IsAvailable());
  EXPECT_EQ(Expander(std::nullopt).RewriteQuery("+ספר|x"), "+ספר|x");
  EXPECT_FALSE(Expander(temp_.path() / "missing.db").IsAvailable());
  const auto junk = temp_.path() / "junk.db";
  { std::FILE* f = std::fopen(junk.string().c_str(), "wb"); std::fputs("not a database at all, really", f); std::fclose(f); }
  EXPECT_EQ(Expander(junk).RewriteQuery("+ספר|x"), "+ספר|x");
  const auto empty = temp_.path() / "empty.db";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(empty.string().c_str(), &db), SQLITE_OK);
  Exec(db, "CREATE TABLE other(x)");
  sqlite3_close(db);
  EXPECT_EQ(Expander(empty).RewriteQuery("+ספר"), "+ספר");
}

TEST_F(RelatedFormExpansionTest, LocatesTheInstalledDatabaseUnderTheDataRoot) {
  const char* previous = ::getenv("ORV_DATA_DIR");
  const std::string saved = previous ? previous : "";
  ::setenv("ORV_DATA_DIR", temp_.path().string().c_str(), 1);
  Expander found;
  ::setenv("ORV_DATA_DIR", (temp_.path() / "elsewhere").string().c_str(), 1);
  Expander absent;
  if (previous) ::setenv("ORV_DATA_DIR", saved.c_str(), 1); else ::unsetenv("ORV_DATA_DIR");
  ASSERT_TRUE(found.IsAvailable());
  EXPECT_EQ(found.RewriteQuery("+ספר%", 1), "+ספר% | ספרים%");
  EXPECT_FALSE(absent.IsAvailable());
  EXPECT_EQ(absent.RewriteQuery("+ספר"), "+ספר");
}

TEST(RelatedFormExpansion, MarkersAndLetters) {
  EXPECT_TRUE(Expander::HasRelatedMarker("שלום +ספר"));
  EXPECT_TRUE(Expander::HasRelatedMarker("ספר="));
  EXPECT_FALSE(Expander::HasRelatedMarker("ספר ^תורה %אב* ~1"));

  std::u16string prefix, suffix;
  EXPECT_EQ(Expander::PeelMarkers(u"%אב%~2", prefix, suffix), u"אב%");  // only the leading "%" is a mark
  EXPECT_EQ(prefix, u"%");
  EXPECT_EQ(suffix, u"~2");
  EXPECT_EQ(Expander::PeelMarkers(u"אב~3%", prefix, suffix), u"אב");
  EXPECT_EQ(prefix, u"");
  EXPECT_EQ(suffix, u"~3%");
  EXPECT_EQ(Expander::PeelMarkers(u"%%אב", prefix, suffix), u"אב");
  EXPECT_EQ(prefix, u"%");
  EXPECT_EQ(Expander::PeelMarkers(u"אב~12", prefix, suffix), u"אב~12");
  EXPECT_EQ(suffix, u"");
  EXPECT_EQ(Expander::PeelMarkers(u"אב~", prefix, suffix), u"אב");
  EXPECT_EQ(suffix, u"~");

  EXPECT_EQ(Expander::BareHebrew(u"סֵפֶר\"ים'\u05F3"), u"ספרים");
  EXPECT_EQ(Expander::BareHebrew(u"ספר\u05BEתורה"), u"");
  EXPECT_EQ(Expander::BareHebrew(u"ספר1"), u"");

  const std::vector<Expander::Lemma> lemmas = {{u"a", 0.9}, {u"b", 0.1}};
  EXPECT_EQ(Expander::MergeByWeight(lemmas, {{u"a1", u"a2", u"a3", u"a4", u"a5"}, {u"b1", u"b2"}}, 5),
            (std::vector<std::u16string>{u"a1", u"b1", u"a2", u"a3", u"a4"}));
  // An exhausted lemma leaves its share to the others; a form shared by two lemmas appears once.
  EXPECT_EQ(Expander::MergeByWeight(lemmas, {{u"a1"}, {u"a1", u"b1", u"b2", u"b3"}}, 4),
            (std::vector<std::u16string>{u"a1", u"b1", u"b2", u"b3"}));
  EXPECT_EQ(Expander::MergeByWeight({{u"a", 0}, {u"b", 0}}, {{u"a1", u"a2"}, {u"b1", u"b2"}}, 3),
            (std::vector<std::u16string>{u"a1", u"b1", u"a2"}));
}

}  // namespace
}  // namespace orv::fulltext

#include "core/library/dictionary_db.h"

#include <gmock/gmock.h>
#include <sqlite3.h>
#include <gtest/gtest.h>

#include "testing/dictionary_db_builder.h"
#include "testing/temp_dir.h"

namespace orv::library {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using namespace testing::dictionary_fixture;

std::vector<std::string> Headwords(const std::vector<schema::DictionarySense>& senses) {
  std::vector<std::string> out;
  for (const auto& s : senses) out.push_back(s.Headword);
  return out;
}

class DictionaryDbTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::DictionaryDbBuilder::Standard().Write(path_); }
  testing::TempDir dir_;
  std::string path_ = (dir_ / "Dictionary" / "Dictionary.db").string();
  DictionaryDbQueries q_{path_};
};

TEST_F(DictionaryDbTest, ExactFindsOwnSensesThenThroughTheWrittenFormLink) {
  const auto own = q_.Exact(kLight);
  EXPECT_TRUE(own.WordExists);
  ASSERT_EQ(own.Senses.size(), 2u);
  EXPECT_EQ(own.Senses[0].Nikud, "אוֹר");
  EXPECT_EQ(own.Senses[0].Source, "מילון ראשון");
  EXPECT_EQ(own.Senses[0].SourceId, kSourceFirst);

  // The variant has no senses of its own: those of its base headword, carrying the base headword.
  const auto variant = q_.Exact(kAirVariant);
  EXPECT_TRUE(variant.WordExists);
  EXPECT_THAT(Headwords(variant.Senses), ElementsAre(kAir));

  const auto no_senses = q_.Exact(kPeace);
  EXPECT_TRUE(no_senses.WordExists);
  EXPECT_THAT(no_senses.Senses, IsEmpty());
  EXPECT_FALSE(q_.Exact("אין כזה").WordExists);
  EXPECT_FALSE(q_.Exact("").WordExists);

  // A sense without a source kind: both the name and the id are absent.
  const auto lights = q_.Exact(kLights);
  ASSERT_EQ(lights.Senses.size(), 1u);
  EXPECT_FALSE(lights.Senses[0].Source);
  EXPECT_FALSE(lights.Senses[0].SourceId);
  EXPECT_FALSE(lights.Senses[0].Nikud);

  EXPECT_EQ(q_.Exact(kMany).Senses.size(), 100u);  // 120 exist
}

TEST_F(DictionaryDbTest, PrefixAndContainsKeepTheirOwnSides) {
  EXPECT_THAT(Headwords(q_.Prefix(kLight)), UnorderedElementsAre(kLightLonger, kLights, "אורך"));
  EXPECT_THAT(Headwords(q_.Contains(kLight)), ElementsAre(kLuminary));
  EXPECT_THAT(q_.Prefix(""), IsEmpty());
}

TEST_F(DictionaryDbTest, LinksLeaveOutWrittenFormsAndLinkedWordsFilterByKind) {
  const auto links = q_.Links(kLight);
  ASSERT_EQ(links.size(), 2u);  // ordered by kind name: "נרדף" before "ראה"
  EXPECT_EQ(links[0].Kind, "נרדף");
  EXPECT_EQ(links[0].Word, kBrightness);
  EXPECT_EQ(links[1].Kind, "ראה");
  EXPECT_EQ(links[1].Word, kLuminary);
  EXPECT_THAT(q_.LinkedWords(kLight, DictionaryDbQueries::kSynonymKind), ElementsAre(kBrightness));
  EXPECT_THAT(q_.LinkedWords(kAirVariant, DictionaryDbQueries::kKetivKind), ElementsAre(kAir));
}

TEST_F(DictionaryDbTest, ExistingHeadwordsAcceptMoreCandidatesThanOneStatementTakes) {
  EXPECT_THAT(q_.ExistingHeadwords({kPeace, "לא מילה", kAir}), UnorderedElementsAre(kPeace, kAir));
  // Far past SQLite's parameter limit (32766): queried in chunks, the finds joined.
  std::vector<std::string> many(40000, "לא מילה");
  many[3] = kPeace;
  many[39999] = kAir;
  EXPECT_THAT(q_.ExistingHeadwords(many), UnorderedElementsAre(kPeace, kAir));
  EXPECT_THAT(q_.ExistingHeadwords({}), IsEmpty());
}

TEST_F(DictionaryDbTest, SpellingCandidatesAreTheUnionOfTwoAndThreeLetterPrefixes) {
  // "אוב": two-letter prefix "או" finds every "או..." word; the three-letter one finds none more.
  EXPECT_THAT(q_.SpellingCandidates("אוב"),
              UnorderedElementsAre(kLight, kLightLonger, kLights, kAir, kAirVariant, "אורך"));
  // Each headword once although both queries find it.
  const auto c = q_.SpellingCandidates("אורה");
  EXPECT_EQ(std::count(c.begin(), c.end(), std::string(kLightLonger)), 1);
  EXPECT_THAT(q_.SpellingCandidates("ש"), ElementsAre(kPeace));
}

TEST_F(DictionaryDbTest, AbbreviationSensesTakeTheFirstHeadwordThenTheFirstContainingCandidate) {
  auto m = q_.AbbreviationSenses({"לא מילה", kLightLonger, kLight});
  EXPECT_EQ(m.MatchedCandidate, kLightLonger);
  EXPECT_THAT(Headwords(m.Senses), ElementsAre(kLightLonger));
  // No candidate is a headword with senses: the first one that occurs inside headwords.
  m = q_.AbbreviationSenses({"לא מילה", "מאו"});
  EXPECT_EQ(m.MatchedCandidate, "מאו");
  EXPECT_THAT(Headwords(m.Senses), ElementsAre(kLuminary));
  m = q_.AbbreviationSenses({"לא מילה"});
  EXPECT_FALSE(m.MatchedCandidate);
  EXPECT_THAT(m.Senses, IsEmpty());
  // An empty candidate would match every word inside the second pass; it is skipped.
  EXPECT_FALSE(q_.AbbreviationSenses({""}).MatchedCandidate);
}

TEST_F(DictionaryDbTest, SeforimHeadwordModes) {
  struct Case {
    const char* mode;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {"exact", {kLight, kLight}},
      {"prefix", {kLightLonger, kLights}},  // the term itself is excluded
      {"contains", {kLuminary}},
      {"PREFIX", {kLight, kLight}},  // modes compare exactly: capitals search exact
  };
  for (const auto& c : cases) {
    const auto rows = q_.SeforimHeadwords(kGlossary, kLight, c.mode);
    std::vector<std::string> words;
    for (const auto& r : rows) words.push_back(r.Word);
    EXPECT_EQ(words, c.words) << c.mode;
  }
  const auto exact = q_.SeforimHeadwords(kGlossary, kLight, "exact");
  ASSERT_EQ(exact.size(), 2u);  // ordered by book title, then line
  EXPECT_EQ(exact[0].BookTitle, "ספר הערוך");
  EXPECT_EQ(exact[0].LineIndex, 5);
  EXPECT_EQ(exact[1].BookTitle, "ערוך השלם");
  EXPECT_EQ(exact[0].Source, kGlossary);
  EXPECT_THAT(q_.SeforimHeadwords("", kLight, "exact"), IsEmpty());
}

TEST(DictionaryDb, MissingFileAnswersEmptyAndBlankPathIsRefused) {
  testing::TempDir dir;
  DictionaryDbQueries q((dir / "none.db").string());
  EXPECT_FALSE(q.Exact(kLight).WordExists);
  EXPECT_THAT(q.SpellingCandidates(kLight), IsEmpty());
  EXPECT_THAT(q.ExistingHeadwords({kLight}), IsEmpty());
  try {
    DictionaryDbQueries blank(" ");
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "databasePath is required");
  }
}

TEST(DictionaryDb, DamagedDatabaseErrorsPassOn) {
  testing::TempDir dir;
  testing::DictionaryDbBuilder::Standard().Write(dir / "d.db");
  {
    sqlite3* db = nullptr;
    sqlite3_open((dir / "d.db").c_str(), &db);
    sqlite3_exec(db, "DROP TABLE sense", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  DictionaryDbQueries q((dir / "d.db").string());
  EXPECT_ANY_THROW(q.Exact(kLight));
}

}  // namespace
}  // namespace orv::library

/*
 * Pins the guard's verdicts and exact refusal texts, the two text steps it is built from, and the
 * renaming of placeholders. Most checks are tables of inputs with expected results, so a new rule
 * usually needs only a new row. Everything runs on strings alone; no database is opened.
 */
#include "core/library/sql_statement_guard.h"

#include <gtest/gtest.h>

#include <optional>

namespace orv::library {
namespace {

struct GuardCase {
  const char* sql;
  bool write;
  std::optional<std::string> refusal;  // nothing: admitted
};

TEST(UserAnnotationSqlGuard, AdmitsOrRefusesWithItsExactMessages) {
  // Several rows depend on the order of the checks: a second statement is refused for its
  // semicolon before any forbidden word in it is looked at. In the unterminated literal,
  // everything from the quote on is blanked, so "select" is the only word left and the statement
  // is admitted.
  const GuardCase cases[] = {
      {"SELECT * FROM user_notes WHERE bookId = ?", false, std::nullopt},
      {"SELECT * FROM user_notes;  ;;", false, "only one statement is allowed"},
      {"SELECT * FROM user_notes;;  ", false, std::nullopt},
      {"SELECT 1 FROM user_notes; DELETE FROM user_notes", false, "only one statement is allowed"},
      {"SELECT * FROM user_notes WHERE note = 'a;b'", false, std::nullopt},
      {"SELECT * FROM sqlite_master", false, "'sqlite_master' is not allowed in an annotation statement"},
      {"SELECT * FROM books", false, "table 'books' is not an annotation table"},
      {"SELECT * FROM main.user_notes", false, "table 'main' is not an annotation table"},
      {"DELETE FROM user_notes", false, "statement type 'delete' is not allowed here"},
      {"WITH x AS (SELECT 1) SELECT * FROM x", false, "statement type 'with' is not allowed here"},
      {"SELECT * FROM user_notes", true, "statement type 'select' is not allowed here"},
      {"-- only a comment", false, "empty statement"},
      {"   \n\t", false, "empty statement"},
      {"", true, "empty statement"},
      {"/* c */ ;", false, "empty statement"},
      {"INSERT INTO user_highlights (bookId) VALUES (?)", true, std::nullopt},
      {"UPDATE user_notes SET note = ? WHERE id = ?", true, std::nullopt},
      {"update USER_NOTES set note = 'x'", true, std::nullopt},
      {"UPDATE books SET x = 1", true, "table 'books' is not an annotation table"},
      {"INSERT INTO user_notes SELECT * FROM user_notes JOIN notes ON 1", true,
       "table 'notes' is not an annotation table"},
      {"SELECT * FROM user_notes; ATTACH 'x' AS y", false, "only one statement is allowed"},
      {"SELECT load_extension('x') FROM user_notes", false,
       "'load_extension' is not allowed in an annotation statement"},
      // The last word is never checked and quoted names are blank: the store's authorizer refuses these.
      {"SELECT * FROM \"sqlite_master\"", false, std::nullopt},
      {"SELECT * FROM user_notes, books", false, std::nullopt},
      // Quoted names are blanked, comments dropped: the words that remain decide.
      {"SELECT * FROM user_notes /* ; DROP */", false, std::nullopt},
      {"SELECT * FROM user_notes -- ; drop\n", false, std::nullopt},
      {"SELECT 'unterminated ; FROM books", false, std::nullopt},
      {"SÉLECT * FROM user_notes", false, "statement type 'sélect' is not allowed here"},
  };
  for (const auto& c : cases) {
    // Stays empty when Check returns normally, so one comparison covers both admission and the
    // exact message. An exception of another type is not caught here and fails the test.
    std::optional<std::string> got;
    try {
      UserAnnotationSqlGuard::Check(c.sql, c.write);
    } catch (const UserAnnotationStatementRefused& e) {
      got = e.what();
    }
    EXPECT_EQ(got, c.refusal) << c.sql;
  }
}

TEST(UserAnnotationSqlGuard, StripsLiteralsAndCommentsToTheSameLengthOrLess) {
  // The two quoted parts take six characters and become six spaces; with the space on each side
  // that makes eight between the letters.
  EXPECT_EQ(UserAnnotationSqlGuard::StripLiteralsAndComments("a 'x''y' b"), "a        b");
  EXPECT_EQ(UserAnnotationSqlGuard::StripLiteralsAndComments("a [x]y"), "a    y");
  // The comment shrinks to its line end, so the result is shorter than the input.
  EXPECT_EQ(UserAnnotationSqlGuard::StripLiteralsAndComments("a -- c\nb"), "a \nb");
  EXPECT_EQ(UserAnnotationSqlGuard::StripLiteralsAndComments("a /* c */b"), "a  b");
  EXPECT_EQ(UserAnnotationSqlGuard::StripLiteralsAndComments("a /* c"), "a  ");
  EXPECT_EQ(UserAnnotationSqlGuard::StripLiteralsAndComments("a /*/ b */c"), "a  c");
}

TEST(UserAnnotationSqlGuard, WordsAreLetterDigitUnderscoreRunsLowerCased) {
  // The comma, "?" and "@" only separate words, so "@p0" gives "p0". Hebrew letters count as
  // letters and have no case to lower.
  EXPECT_EQ(UserAnnotationSqlGuard::Words("Select x_1,?@p0 FROM הערות"),
            (std::vector<std::string>{"select", "x_1", "p0", "from", "הערות"}));
}

TEST(SqlPlaceholders, RewritesQuestionMarksOutsideLiteralsAndComments) {
  // The number advances only for a "?" that is replaced: in the fourth row the quoted and
  // bracketed ones are skipped, so the last becomes @p1 and not @p5.
  const std::pair<const char*, const char*> cases[] = {
      {"SELECT 1", "SELECT 1"},
      {"SELECT * FROM user_notes WHERE bookId = ?", "SELECT * FROM user_notes WHERE bookId = @p0"},
      {"? ? ?", "@p0 @p1 @p2"},
      {"'?' ? \"?\" `?` [?] ?", "'?' @p0 \"?\" `?` [?] @p1"},
      {"'it''s ?' ?", "'it''s ?' @p0"},
      {"-- ?\n? /* ? */ ?", "-- ?\n@p0 /* ? */ @p1"},
      {"?12", "@p012"},
      {"'open ? ", "'open ? "},
      {"/* open ?", "/* open ?"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(SqlPlaceholders::ToNamed(in), out) << in;
}

}  // namespace
}  // namespace orv::library

/*
 * Checks the wording of the table-of-contents and link texts by comparing strings, without
 * preparing them on a database. Two hand-made schemas, one with default fields and one with both
 * optional fields set, show how a schema changes a text.
 */
#include <gtest/gtest.h>

#include "core/library/seforim_db_sql_strings.h"

namespace orv::library {
namespace {

using S = SeforimDbSqlStrings;

bool EndsWith(const std::string& text, const std::string& tail) {
  // The size check comes first because the subtraction would wrap around for a text shorter than
  // its tail.
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(SeforimDbTocLinkSqlStrings, SchemaFragmentsAndDirections) {
  SeforimDbSchema plain;
  SeforimDbSchema hiding;
  hiding.HasLinkSuppressedSide = true;
  hiding.DeclaredBaseColumn = "baseProvenance";
  EXPECT_EQ(S::HiddenSideFilter(plain, 0), "");
  // Ending right after the list proves that no hidden-side condition was added.
  EXPECT_TRUE(EndsWith(S::GetCommentaryLinksForSourceLineRange(plain, 2, true), "IN (@p0, @p1)"));
  EXPECT_EQ(S::HiddenSideFilter(hiding, 1),
            "\nAND NOT EXISTS (SELECT 1 FROM link_suppressed_side ss WHERE ss.linkId = l.id AND ss.side = 1)");
  EXPECT_NE(S::GetReverseBooks(hiding, 1).find("MAX(l.baseProvenance) DESC"), std::string::npos);
  EXPECT_NE(S::GetReverseLineData(plain, 1, 1).find("l.isDeclaredBase > 0"), std::string::npos);
  EXPECT_EQ(S::QuotedConnectionTypeNames(),
            "'COMMENTARY', 'SUPER_COMMENTARY', 'TARGUM', 'MIDRASH', 'PARSHANUT', 'DIBUR_HAMATCHIL'");

  // Comparison and sort order must both turn around.
  const auto back = S::GetSectionWithCommentary(false);
  EXPECT_NE(back.find("ln.lineIndex < @lineIndex"), std::string::npos);
  EXPECT_NE(back.find("ORDER BY ln.lineIndex DESC LIMIT 1"), std::string::npos);
  EXPECT_NE(S::GetTocSectionWithCommentary(2, true).find("VALUES (@s0, @e0), (@s1, @e1)"), std::string::npos);
  EXPECT_NE(S::GetEnclosingTocPathForLineRanges(2).find("VALUES (@g0, @f0, @l0), (@g1, @f1, @l1)"),
            std::string::npos);
}

}  // namespace
}  // namespace orv::library

/*
 * Table-driven checks of the two static readers of the enhanced-path grammar. One table runs a
 * single parameter through NextParameter and compares both the result and the position left
 * behind; the other runs whole paths through Path and compares the segments and the number of
 * parameters stored. Both hand in a small equation map, since names resolve to positions in it.
 */
#include "viewer/odt/shapes/odt_enhanced_geometry.h"

#include <gtest/gtest.h>

namespace orv::viewer {
namespace {

using Kind = WordShapeParameterKind;
using Command = WordPathCommand;

TEST(OdtEnhancedGeometry, Parameters) {
  // No f3 here: the first case shows that an unknown equation name still reads, as equation 0,
  // instead of failing.
  const OdtEnhancedGeometry::EquationIndex equations{{"f1", 1}, {"f2", 2}};
  struct Case {
    const char* text;
    std::optional<WordShapeParameter> expected;
    // Where the position must stand afterwards. Separators after a parameter are consumed, so
    // "?f2, 1" ends at 5, on the 1; a failed read leaves the position at 0.
    std::size_t end;
  };
  const Case cases[] = {
      {"?f3", WordShapeParameter{Kind::Equation, 0, true}, 3},
      {"?f2, 1", WordShapeParameter{Kind::Equation, 2, true}, 5},
      {"$1", WordShapeParameter{Kind::Adjustment, 1, true}, 2},
      {"Right", WordShapeParameter{Kind::Right, 0, true}, 5},
      {"RIGHT ", WordShapeParameter{Kind::Right, 0, true}, 6},
      {"logheight", WordShapeParameter{Kind::Other, 0, true}, 9},
      {"1.5e2", WordShapeParameter{Kind::Normal, 150, false}, 5},
      {"-21600", WordShapeParameter{Kind::Normal, -21600, true}, 6},
      {"1e-2-3", WordShapeParameter{Kind::Normal, 0.01, false}, 4},
      {"1-2", std::nullopt, 0},
      {"1.2.3", std::nullopt, 0},
      {"$1.5", std::nullopt, 0},
      {"$-1", std::nullopt, 0},
      {"?", std::nullopt, 0},
      {"(", std::nullopt, 0},
      {"wide", std::nullopt, 0},
      {"99999999999", std::nullopt, 0},
      {"", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    std::size_t i = 0;
    auto p = OdtEnhancedGeometry::NextParameter(c.text, i, equations);
    EXPECT_EQ(p, c.expected) << c.text;
    EXPECT_EQ(i, c.end) << c.text;
  }
}

TEST(OdtEnhancedGeometry, PathCommands) {
  struct Case {
    const char* text;
    const char* type;
    std::vector<WordPathSegment> segments;
    // Counts single values, not points: the two arcs of a B command take eight each, giving 16,
    // however they are split into segments.
    std::size_t parameters;
  };
  const Case cases[] = {
      {"M 0 0 10 0 10 10 Z N",
       nullptr,
       {{Command::MoveTo, 1}, {Command::LineTo, 2}, {Command::CloseSubpath, 0}, {Command::EndSubpath, 0}},
       6},
      // Numbers first read as a move.
      {"0 0 5 5", nullptr, {{Command::MoveTo, 1}, {Command::LineTo, 1}}, 4},
      {"B 0 0 10 10 0 5 5 0 0 0 10 10 5 0 0 5", "mso-spt104", {{Command::Arc, 1}, {Command::ArcTo, 1}}, 16},
      {"V 0 0 10 10 0 5 5 0 0 0 10 10 5 0 0 5", "mso-spt102",
       {{Command::ClockwiseArc, 1}, {Command::ClockwiseArcTo, 1}}, 16},
      {"B 0 0 10 10 0 5 5 0 0 0 10 10 5 0 0 5", "ellipse", {{Command::Arc, 2}}, 16},
      // An unreadable parameter ends the path with what was read.
      {"M 0 0 L 1 1 L 1-2 3 3", nullptr, {{Command::MoveTo, 1}, {Command::LineTo, 1}}, 4},
      // A point after a no-point command stays pending and counts towards the next letter's first group.
      {"M 0 0 Z 1 1 L 2 2", nullptr, {{Command::MoveTo, 1}, {Command::CloseSubpath, 0}, {Command::LineTo, 2}}, 6},
      {"M ?f1 $0 F S H", nullptr,
       {{Command::MoveTo, 1}, {Command::NoFill, 0}, {Command::NoStroke, 0}, {Command::Darken, 0}}, 2},
      {"", nullptr, {}, 0},
  };
  const OdtEnhancedGeometry::EquationIndex equations{{"f1", 1}};
  for (const auto& c : cases) {
    // A null type in the table becomes an absent type, which is different from a named one such as
    // "ellipse".
    auto data = OdtEnhancedGeometry::Path(c.text, c.type ? std::optional<std::string_view>(c.type) : std::nullopt,
                                          equations);
    EXPECT_EQ(data.Segments, c.segments) << c.text;
    EXPECT_EQ(data.Parameters.size(), c.parameters) << c.text;
  }
}

}  // namespace
}  // namespace orv::viewer

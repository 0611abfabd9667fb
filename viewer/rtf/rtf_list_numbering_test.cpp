/*
 * Checks the labels RtfListNumbering gives for list tables built by hand, without parsing RTF.
 * Tables supplies two lists and four overrides, and the tests call Next in sequence, so an
 * expected label depends on the calls made before it.
 */
#include "viewer/rtf/rtf_list_numbering.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/errors.h"
#include "viewer/core/word_list_counter_state.h"

namespace orv::viewer {
namespace {

RtfListLevelDefinition Level(std::int32_t format, std::u16string text, std::vector<std::uint8_t> numbers,
                             std::int32_t start = 1) {
  RtfListLevelDefinition l;
  l.NumberFormat = format;
  l.Text = std::move(text);
  l.Numbers = std::move(numbers);
  l.StartAt = start;
  return l;
}

// Overrides 1 and 2 share list 10, which lets a test see them count together; override 2 starts
// level 0 at 5. Override 4 names list 99, which has no definition, for the missing-list case.
RtfDocumentTables Tables() {
  RtfDocumentTables t;
  RtfListDefinition list;
  list.Id = 10;
  // The length is given because the text begins with U+0000, where a string built from the bare
  // pointer would end.
  list.Levels.push_back(Level(0, std::u16string(u"\u0000.", 2), {1}));
  list.Levels.push_back(Level(4, std::u16string(u"\u0000.\u0001)", 4), {1, 3}, 1));
  list.Levels.push_back(Level(23, u"\uF0B7", {}));
  t.Lists.Set(10, list);
  RtfListDefinition legal;
  legal.Id = 20;
  legal.Levels.push_back(Level(1, u"", {}));
  RtfListLevelDefinition second = Level(0, std::u16string(u"\u0000.\u0001", 3), {1, 3});
  second.Legal = true;
  legal.Levels.push_back(second);
  legal.Levels.push_back(Level(9, std::u16string(u"[\u0002]", 3), {2}));
  t.Lists.Set(20, legal);
  t.Overrides.Set(1, {1, 10, {}});
  t.Overrides.Set(2, {2, 10, {{0, 5}}});
  t.Overrides.Set(3, {3, 20, {}});
  t.Overrides.Set(4, {4, 99, {}});
  return t;
}

TEST(RtfListNumberingTest, CountsRestartsAndStarts) {
  const RtfDocumentTables t = Tables();
  RtfListNumbering n(t);
  EXPECT_EQ(n.Next(1, 0), u"1.");
  EXPECT_EQ(n.Next(1, 0), u"2.");
  EXPECT_EQ(n.Next(1, 1), u"2.a)");
  EXPECT_EQ(n.Next(1, 1), u"2.b)");
  EXPECT_EQ(n.Next(1, 0), u"3.");
  EXPECT_EQ(n.Next(1, 1), u"3.a)");
  EXPECT_EQ(n.Next(1, 2), u"\u2022");
  EXPECT_EQ(n.Next(1, 7), u"\u2022");  // above the last level
  // The override's start applies once; the counter is shared with override 1.
  EXPECT_EQ(n.Next(2, 0), u"5.");
  EXPECT_EQ(n.Next(2, 0), u"6.");
  EXPECT_EQ(n.Next(1, 0), u"7.");
  // Level 0 of list 20 has an empty text, so its label is empty, yet its counter moves; the "2.1"
  // below shows the two paragraphs counted here.
  EXPECT_EQ(n.Next(3, 0), u"");
  EXPECT_EQ(n.Next(3, 0), u"");
  EXPECT_EQ(n.Next(3, 1), u"2.1");  // legal numbering turns the Roman level into decimal
  EXPECT_EQ(n.Next(3, 2), u"[*]");  // format 9 is the footnote symbols, as in binary documents
  EXPECT_EQ(n.Next(4, 0), std::nullopt);
  EXPECT_EQ(n.Next(0, 0), std::nullopt);
  EXPECT_EQ(n.Next(77, 0), std::nullopt);
  ASSERT_NE(n.LevelOf(1, 12), nullptr);
  EXPECT_EQ(n.LevelOf(1, 12)->NumberFormat, 23);
}

TEST(RtfListNumberingTest, NoRestartKeepsTheDeeperCounter) {
  RtfDocumentTables t = Tables();
  t.Lists.Find(10)->Levels[1].NoRestart = true;
  RtfListNumbering n(t);
  // Level 0 is taken as numbered at 1 and level 1 becomes 1. The next call moves level 0 to 2 and
  // leaves level 1 alone, so the last paragraph shows 2 and b.
  n.Next(1, 1);
  n.Next(1, 0);
  // Level 0, shown at its start under the first paragraph, goes on from there.
  EXPECT_EQ(n.Next(1, 1), u"2.b)");
}

TEST(RtfListNumberingTest, CountersStayWithinTheirRangeAtItsEdges) {
  // Start values at the ends of the parameter range: a counter neither wraps nor overflows.
  struct Case {
    std::int32_t level_start;
    std::optional<std::int32_t> override_start;
    std::vector<std::u16string> labels;
  } cases[] = {
      {2147483647, std::nullopt, {u"2147483647.", u"2147483647.", u"2147483647."}},
      {2147483646, std::nullopt, {u"2147483646.", u"2147483647.", u"2147483647."}},
      {-2147483647 - 1, std::nullopt, {u"-2147483647.", u"-2147483646."}},
      {1, 2147483647, {u"2147483647.", u"2147483647."}},
      {1, -2147483647 - 1, {u"-2147483647.", u"-2147483646."}},
  };
  // A start of 2147483647 is stored as 2147483646, shows 2147483647 and stays there. The smallest
  // start cannot be stored one lower, so it is stored as itself and the first label is one above
  // it.
  for (const Case& c : cases) {
    RtfDocumentTables t;
    RtfListDefinition list;
    list.Id = 1;
    list.Levels.push_back(Level(0, std::u16string(u"\u0000.", 2), {1}, c.level_start));
    list.Levels.push_back(Level(0, std::u16string(u"\u0001.", 2), {1}, c.level_start));
    t.Lists.Set(1, list);
    RtfListOverride over{1, 1, {}};
    if (c.override_start) over.StartAts[0] = *c.override_start;
    t.Overrides.Set(1, over);
    RtfListNumbering n(t);
    SCOPED_TRACE(std::to_string(c.level_start) + " " + std::to_string(c.override_start.value_or(0)));
    for (const std::u16string& label : c.labels) {
      EXPECT_EQ(n.Next(1, 0), label);
      // The deeper level restarts at the same edge each time.
      n.Next(1, 1);
    }
  }
}

TEST(RtfListNumberingTest, StateRoundTripsThroughTheSharedForm) {
  const RtfDocumentTables t = Tables();
  RtfListNumbering n(t);
  // Leaves level 0 at 5 with the start of override 2 spent, and the next call brings level 1 to 1.
  // Were the spent start lost in the state, the resumed object would show "5." again where "6." is
  // expected.
  n.Next(2, 0);
  n.Next(1, 1);
  const std::vector<std::uint8_t> state = n.ExportState();
  const WordListCounterState parsed = WordListCounterState::Parse(state);
  // A used level is the pair of override and level, so this is override 2 at level 0.
  EXPECT_EQ(parsed.UsedLevels, (std::set<WordUsedLevel>{{2, 0}}));
  RtfListNumbering resumed(t);
  resumed.ImportState(state);
  EXPECT_EQ(resumed.ExportState(), state);
  EXPECT_EQ(resumed.Next(2, 0), u"6.");
  EXPECT_EQ(resumed.Next(1, 1), u"6.a)");

  WordListCounterState wrong;
  // Three counters where a list needs nine, so that ImportState refuses the state.
  wrong.Counters[10] = {1, 2, 3};
  try {
    resumed.ImportState(WordListCounterState::Serialize(wrong));
    ADD_FAILURE();
  } catch (const base::InvalidDataError& e) {
    EXPECT_STREQ(e.what(), "RTF index: list state has the wrong level count.");
  }
}

TEST(RtfListNumberingTest, Bullets) {
  EXPECT_EQ(RtfListNumbering::BulletOf(u""), u"\u2022");
  // Without a font the two private-use characters both become the standard bullet, while the
  // ordinary x between them stays.
  EXPECT_EQ(RtfListNumbering::BulletOf(u"\uF0B7x\uF0A7"), u"\u2022x\u2022");
}

}  // namespace
}  // namespace orv::viewer

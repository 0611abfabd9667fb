/*
 * Checks counting, restarting, the upper limit and the saved text of WordFieldSequenceCounters.
 * Within a test the expectations share one set of counters and run in order, so moving or removing
 * a line changes the numbers expected after it.
 */
#include "viewer/fields/word_field_sequence_counters.h"

#include <gtest/gtest.h>

#include <vector>

namespace orv::viewer {
namespace {

std::int32_t Seq(WordFieldSequenceCounters& c, std::string_view instruction) {
  return c.Advance(WordFieldInstruction::Parse(instruction));
}

TEST(WordFieldSequenceCountersTest, SequencesRepeatResetAndRestartAtHeadings) {
  WordFieldSequenceCounters c;
  EXPECT_TRUE(c.IsEmpty());
  std::vector<std::int32_t> got;
  // \c repeats the 2, \r 10 sets the number, and the last field goes on from there to 11.
  for (auto i : {"SEQ Figure", "SEQ Figure", "SEQ Figure \\c", "SEQ Figure \\r 10", "SEQ figure"}) got.push_back(Seq(c, i));
  EXPECT_EQ(got, (std::vector<std::int32_t>{1, 2, 2, 10, 11}));  // identifiers ignore case
  EXPECT_FALSE(c.IsEmpty());

  EXPECT_EQ(Seq(c, "SEQ Table \\s 1"), 1);
  // No \s here, yet the level 1 given on the line before still holds.
  EXPECT_EQ(Seq(c, "SEQ Table"), 2);
  // Level 2 is deeper than the restart level 1, so the count goes on to 3. Only the level 1
  // heading below resets it.
  c.Heading(2);
  EXPECT_EQ(Seq(c, "SEQ Table"), 3);
  c.Heading(1);
  EXPECT_EQ(Seq(c, "SEQ Table"), 1);
  EXPECT_EQ(Seq(c, "SEQ Other \\s 2"), 1);
  c.Heading(2);
  EXPECT_EQ(Seq(c, "SEQ Other"), 1);
  // Figure has no restart level, so the headings left it at 11.
  EXPECT_EQ(Seq(c, "SEQ Figure \\r x"), 12);  // an unreadable reset counts on
  EXPECT_EQ(Seq(c, "SEQ"), 1);                 // the sequence without a name
}

TEST(WordFieldSequenceCountersTest, AutoNumbersListNumbersAndTheTopOfTheRange) {
  WordFieldSequenceCounters c;
  EXPECT_EQ(c.AdvanceAutoNumber(), 1);
  EXPECT_EQ(c.AdvanceAutoNumber(), 2);
  std::vector<std::int32_t> got;
  // The number at level 1 clears level 2, which is why the last one is 1 and not 3.
  for (std::int32_t level : {2, 2, 1, 2}) got.push_back(c.AdvanceListNumber(level, std::nullopt));
  EXPECT_EQ(got, (std::vector<std::int32_t>{1, 2, 1, 1}));
  EXPECT_EQ(c.AdvanceListNumber(3, 5), 5);
  EXPECT_EQ(c.AdvanceListNumber(3, std::nullopt), 6);
  EXPECT_EQ(Seq(c, "SEQ Big \\r 2147483646"), 2147483646);
  EXPECT_EQ(Seq(c, "SEQ Big"), 2147483647);
  EXPECT_EQ(Seq(c, "SEQ Big"), 2147483647);  // stays at the top instead of wrapping
  // Too large for 32 bits, so the reset is ignored and the count stays at the top.
  EXPECT_EQ(Seq(c, "SEQ Big \\r 99999999999"), 2147483647);
  EXPECT_EQ(c.AdvanceListNumber(4, 2147483647), 2147483647);
  EXPECT_EQ(c.AdvanceListNumber(4, std::nullopt), 2147483647);
}

TEST(WordFieldSequenceCountersTest, SerializeAndDeserialize) {
  WordFieldSequenceCounters c;
  Seq(c, "SEQ Figure \\s 1");
  Seq(c, "SEQ Figure");
  Seq(c, "SEQ Figure");
  c.AdvanceAutoNumber();
  c.AdvanceAutoNumber();
  const std::string text = c.Serialize();
  // Both orders pass, because the order of entries is not promised.
  EXPECT_TRUE(text == "\x02" "AUTONUM=2\x03" "Figure=3:1" || text == "Figure=3:1\x03\x02" "AUTONUM=2") << text;
  WordFieldSequenceCounters back = WordFieldSequenceCounters::Deserialize(text);
  EXPECT_EQ(back.Serialize(), text);
  EXPECT_EQ(back.AdvanceAutoNumber(), 3);
  // Works only if the restart level came back with the value.
  back.Heading(1);
  EXPECT_EQ(Seq(back, "SEQ figure"), 1);

  // Entries without a key, an equals sign or a readable number are skipped; w keeps its value
  // although its level is unreadable.
  const WordFieldSequenceCounters odd =
      WordFieldSequenceCounters::Deserialize("a=b=4\x03=5\x03novalue\x03x=y:z\x03n=-7:2\x03\x03w=1:q");
  EXPECT_EQ(odd.Value("a=b"), 4);  // the last "=" separates key and value
  EXPECT_EQ(odd.Value("n"), -7);
  EXPECT_EQ(odd.Value("w"), 1);
  EXPECT_EQ(odd.Value("x"), 0);
  EXPECT_EQ(odd.Value(""), 0);
  EXPECT_TRUE(WordFieldSequenceCounters::Deserialize(std::nullopt).IsEmpty());
  EXPECT_TRUE(WordFieldSequenceCounters::Deserialize("").IsEmpty());

  // The copy counts on its own and leaves c at 2.
  WordFieldSequenceCounters clone = c.Clone();
  clone.AdvanceAutoNumber();
  EXPECT_EQ(c.Value(WordFieldSequenceCounters::kAutoNumberKey), 2);
  EXPECT_EQ(clone.Value(WordFieldSequenceCounters::kAutoNumberKey), 3);
}

}  // namespace
}  // namespace orv::viewer

/*
 * Drives RtfFieldTracker without a parser: it begins fields at chosen depths, compares the
 * serialized text, restores it into a second tracker and closes groups by hand.
 */
#include "viewer/rtf/rtf_field_tracker.h"

#include <gtest/gtest.h>

namespace orv::viewer {
namespace {

TEST(RtfFieldTrackerTest, SerializeAndRestore) {
  RtfFieldTracker t(nullptr, true);
  t.Begin(3);
  t.Stack().AppendInstruction(" HYPERLINK \"x\" ");
  t.ResultStart();
  EXPECT_EQ(t.Serialize(), "3:S--: HYPERLINK \"x\" ");
  t.Begin(5);
  t.Lock();
  t.MarkPrivate();
  t.Stack().AppendInstruction("PAGE");
  const std::string text = t.Serialize();
  // The first field is separated (S); the second is still in its instruction (I), locked and
  // private.
  EXPECT_EQ(text, "3:S--: HYPERLINK \"x\" \x01" "5:ILP:PAGE");
  RtfFieldTracker back(nullptr, true);
  back.Restore(text);
  EXPECT_EQ(back.Serialize(), text);
  EXPECT_EQ(back.Depths(), (std::vector<std::int32_t>{3, 5}));
  back.Restore("");
  EXPECT_EQ(back.Serialize(), "");
}

TEST(RtfFieldTrackerTest, RestoreSkipsMalformedEntries) {
  RtfFieldTracker t(nullptr, false);
  // In turn: a depth that is no number, two flags instead of three, an empty depth, and a
  // non-ASCII digit. Only the last entry is well formed.
  t.Restore("x:S--:A\x01" "4:S-:B\x01" ":I--:C\x01" "\xd9\xa1:I--:D\x01" "7:I--:E");
  EXPECT_EQ(t.Serialize(), "7:I--:E");
}

TEST(RtfFieldTrackerTest, FieldsEndWhenTheirGroupsClose) {
  RtfFieldTracker t(nullptr, true);
  t.Begin(1);
  t.Stack().AppendInstruction("SEQ Figure");
  std::vector<std::string> outputs;
  const auto receiver = [&](const WordFieldOutput& o, const std::optional<std::string>&) {
    outputs.push_back(o.Text.value_or(""));
  };
  // Depth 1 is not deeper than 1, so the field survives until the close to 0.
  t.GroupClosed(1, receiver);
  EXPECT_NE(t.Innermost(), nullptr);
  t.GroupClosed(0, receiver);
  EXPECT_EQ(t.Innermost(), nullptr);
  EXPECT_TRUE(t.Shows(u"x"));
  // The counters appear in the state once they count.
  if (!t.Stack().Counters->IsEmpty()) {
    EXPECT_EQ(t.Serialize().front(), 'C');
  }
}

}  // namespace
}  // namespace orv::viewer

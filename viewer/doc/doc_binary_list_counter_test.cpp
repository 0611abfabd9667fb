// List definitions and the list counter over list tables written by the testing/doc builders.
#include "viewer/doc/doc_binary_list_counter.h"

#include <gtest/gtest.h>

#include "base/errors.h"
#include "testing/doc/doc_formatting_writer.h"
#include "viewer/core/word_list_counter_state.h"
#include "viewer/doc/doc_memory_stream.h"

namespace orv::viewer {
namespace {

using testing::DocBytes;
using testing::DocList;
using testing::DocListLevel;
using testing::DocListOverride;

// A level whose text refers to the levels in `refs` (placeholder characters) with `suffix` after each.
DocListLevel Level(std::uint8_t nfc, std::vector<char16_t> refs, std::u16string suffix = u".") {
  DocListLevel level;
  level.nfc = nfc;
  for (char16_t r : refs) {
    level.placeholders.push_back(static_cast<std::uint8_t>(level.text.size() + 1));
    level.text.push_back(r);
    level.text += suffix;
  }
  return level;
}

struct Tables {
  std::unique_ptr<DocMemoryStream> stream;
  DocBinarySpan lst, lfo;
};
Tables Write(const std::vector<DocList>& lists, const std::vector<DocListOverride>& overrides) {
  DocBytes table(4, 0);
  Tables t;
  const DocBytes plf_lst = testing::BuildPlfLst(lists);
  t.lst = {static_cast<std::uint32_t>(table.size()), static_cast<std::uint32_t>(plf_lst.size())};
  testing::Append(table, plf_lst);
  testing::Append(table, testing::BuildListLevels(lists));
  const DocBytes plf_lfo = testing::BuildPlfLfo(overrides);
  t.lfo = {static_cast<std::uint32_t>(table.size()), static_cast<std::uint32_t>(plf_lfo.size())};
  testing::Append(table, plf_lfo);
  t.stream = std::make_unique<DocMemoryStream>(table);
  return t;
}

std::shared_ptr<const DocBinaryListDefinitions> Read(const Tables& t) {
  return DocBinaryListDefinitions::Read(*t.stream, t.lst, t.lfo);
}

// A nine-level list: level k decimal "k." except level 1 lower letter with text "0.1." (legal form when asked).
DocList NineLevels(std::int32_t lsid) {
  DocList list{lsid, false, {}};
  for (int k = 0; k < 9; ++k) {
    std::vector<char16_t> refs;
    for (int j = 0; j <= k; ++j) refs.push_back(static_cast<char16_t>(j));
    list.levels.push_back(Level(0, refs));
  }
  return list;
}

TEST(DocBinaryListCounter, SimpleListAndMarkers) {
  DocList simple{7, true, {Level(0, {0})}};
  DocList bullets{8, true, {Level(23, {})}};
  bullets.levels[0].text = u"\xF0B7";
  DocList dashes{9, true, {Level(23, {})}};
  dashes.levels[0].text = u"-";
  const Tables t = Write({simple, bullets, dashes}, {{7, {}}, {8, {}}, {9, {}}});
  DocBinaryListCounter counter(Read(t));
  EXPECT_EQ(counter.Next(1, 0), "1.");
  EXPECT_EQ(counter.Next(1, 0), "2.");
  EXPECT_EQ(counter.Next(0xFFFF, 0), "3.");  // 0xFFFF stands for override 1
  EXPECT_EQ(counter.Next(DocBinaryListDefinitions::kNoListIlfo, 0), std::nullopt);
  EXPECT_EQ(counter.Next(0, 0), std::nullopt);
  EXPECT_EQ(counter.Next(1, 9), std::nullopt);
  EXPECT_EQ(counter.Next(1, 1), std::nullopt);  // a simple list has one level
  EXPECT_EQ(counter.Next(4, 0), std::nullopt);
  EXPECT_EQ(counter.Next(2, 0), "\u2022");
  EXPECT_EQ(counter.Next(3, 0), "-");
}

TEST(DocBinaryListCounter, FormatsOfLabels) {
  struct Case {
    std::uint8_t nfc;
    std::int32_t value;
    std::string label;
  } cases[] = {{0, 14, "14."},  {1, 14, "XIV."}, {2, 4, "iv."},   {3, 28, "BB."},  {4, 2, "b."},
               {22, 3, "03."},  {45, 15, "טו."}, {47, 2, "ב."},   {255, 5, "."},   {60, 6, "6."}};
  for (const Case& c : cases) {
    DocList list{1, true, {Level(c.nfc, {0})}};
    list.levels[0].start = c.value;
    const Tables t = Write({list}, {{1, {}}});
    DocBinaryListCounter counter(Read(t));
    EXPECT_EQ(counter.Next(1, 0), c.label) << int(c.nfc);
  }
}

TEST(DocBinaryListCounter, RestartsLimitsOverridesAndLegal) {
  DocList list = NineLevels(42);
  list.levels[1] = Level(4, {1}, u")");  // "a)" style
  list.levels[2].no_restart = true;       // limit 0: never restarted by level 0 or 1
  list.levels[2].restart_limit = 0;
  list.levels[3].no_restart = true;  // limit 1: restarted by level 0 only
  list.levels[3].restart_limit = 1;
  list.levels[4] = Level(0, {0, 1});
  list.levels[4].legal = true;  // level 1's letters print as decimal
  list.levels[4].text = {0, u'.', 1};
  list.levels[4].placeholders = {1, 3};
  DocListOverride override1{42, {}};
  DocListOverride start_at{42, {{0, 5, std::nullopt}}};
  const Tables t = Write({list}, {override1, start_at});
  DocBinaryListCounter counter(Read(t));
  EXPECT_EQ(counter.Next(1, 0), "1.");
  EXPECT_EQ(counter.Next(1, 1), "a)");
  EXPECT_EQ(counter.Next(1, 1), "b)");
  EXPECT_EQ(counter.Next(1, 2), "1.b.1.");
  EXPECT_EQ(counter.Next(1, 3), "1.b.1.1.");
  EXPECT_EQ(counter.Next(1, 4), "1.2");
  EXPECT_EQ(counter.Next(1, 0), "2.");
  EXPECT_EQ(counter.Next(1, 1), "a)");
  EXPECT_EQ(counter.Next(1, 2), "2.a.2.");    // not restarted
  EXPECT_EQ(counter.Next(1, 3), "2.a.2.1.");  // restarted by level 0
  // Another override of the same list continues it; its start-at applies once.
  EXPECT_EQ(counter.Next(2, 0), "5.");
  EXPECT_EQ(counter.Next(2, 0), "6.");
  EXPECT_EQ(counter.Next(1, 0), "7.");

  const auto context = counter.ContextOf(1, 2);
  // Level 1 was restarted to 0, which has no letters; level 2 covers the levels it refers to.
  EXPECT_EQ(context, "#42\x01" "2\x02" "7..2.");
  EXPECT_EQ(counter.ContextOf(1, 1), "#42\x01" "0\x02" "7.\x01" "1\x02" ")");
  EXPECT_EQ(counter.ContextOf(DocBinaryListDefinitions::kNoListIlfo, 0), std::nullopt);
}

TEST(DocBinaryListCounter, StateRoundTrip) {
  DocList list = NineLevels(3);
  const Tables t = Write({list}, {{3, {{1, 10, std::nullopt}}}});
  const auto definitions = Read(t);
  DocBinaryListCounter counter(definitions);
  counter.Next(1, 0);
  counter.Next(1, 1);
  const auto state = counter.ExportState();
  DocBinaryListCounter resumed(definitions);
  resumed.ImportState(state);
  EXPECT_EQ(resumed.ExportState(), state);
  EXPECT_EQ(resumed.Next(1, 1), counter.Next(1, 1));
  EXPECT_EQ(resumed.Next(1, 1), "1.12.");

  WordListCounterState wrong;
  wrong.Counters[3] = {1, 2, 3};
  try {
    resumed.ImportState(WordListCounterState::Serialize(wrong));
    ADD_FAILURE();
  } catch (const base::InvalidDataError& e) {
    EXPECT_STREQ(e.what(), ".doc index: list state has the wrong level count.");
  }
}

TEST(DocBinaryListDefinitions, DamagedTablesReadAsEmpty) {
  DocList list = NineLevels(3);
  Tables t = Write({list}, {{3, {}}});
  EXPECT_FALSE(Read(t)->IsEmpty());
  EXPECT_TRUE(DocBinaryListDefinitions::Read(*t.stream, t.lst, {t.lfo.Fc, 3})->IsEmpty());
  // LVL data cut short by the stream's end.
  DocBytes cut = t.stream->Bytes();
  cut.resize(t.lst.Fc + t.lst.Lcb + 40);
  DocMemoryStream short_stream(cut);
  EXPECT_TRUE(DocBinaryListDefinitions::Read(short_stream, t.lst, {0, 8})->IsEmpty());
  // A replacement level in an override.
  DocListLevel roman = Level(1, {0});
  Tables replaced = Write({list}, {{3, {{0, 4, roman}}}});
  DocBinaryListCounter counter(Read(replaced));
  EXPECT_EQ(counter.Next(1, 0), "I.");  // the replacement drops the start-at
}

}  // namespace
}  // namespace orv::viewer

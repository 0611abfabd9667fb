/*
 * Checks the word table from three sides: single lookups by name, agreement with the whole
 * generated list, and the hash and replacement rules on their own. The last test runs the
 * generator script to see that the generated sources match their input.
 */
#include "viewer/rtf/rtf_control_words.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "viewer/rtf/rtf_control_word_list.h"

namespace orv::viewer {
namespace {

TEST(RtfControlWordsTest, LooksUpWordsCaseSensitively) {
  const struct {
    const char* name;
    RtfWord word;
  } cases[] = {
      {"par", RtfWord::Paragraph},
      {"Par", RtfWord::Unknown},
      {"bkmkstart", RtfWord::BookmarkStart},
      {"ulthd", RtfWord::UnderlineDotted},
      {"ulthdashdd", RtfWord::UnderlineDashed},
      {"moMathPara", RtfWord::MathGroup},
      {"mmathPr", RtfWord::SkippedDestination},
      {"mlimLow", RtfWord::SkippedDestination},
      {"mlimlow", RtfWord::SkippedDestination},
      {"fonttbl", RtfWord::FontTable},
      {"rtf", RtfWord::Rtf},
      {"lbr", RtfWord::LineBreakClear},
      {"", RtfWord::Unknown},
      {"listoverridestartatx", RtfWord::Unknown},
      // A 32-letter prefix of a longer name is not a word.
      {"abcdefghijklmnopqrstuvwxyzabcdef", RtfWord::Unknown},
  };
  for (const auto& c : cases) EXPECT_EQ(RtfControlWords::Lookup(c.name), c.word) << c.name;
}

TEST(RtfControlWordsTest, HoldsEveryWordOfTheList) {
  int skipped = 0;
  int others = 0;
  for (const RtfControlWordEntry& e : RtfControlWordList()) {
    (e.meaning == RtfWord::SkippedDestination ? skipped : others)++;
    EXPECT_EQ(RtfControlWords::Lookup(e.word), e.meaning) << e.word;
  }
  // The list loop counts entries while Count gives distinct names. As 261 + 280 = 541, no name
  // occurs twice, since adding a name again would not raise the size.
  EXPECT_EQ(skipped, 261);
  EXPECT_EQ(others, 280);
  EXPECT_EQ(RtfControlWords::Count(), 541);
  EXPECT_EQ(kRtfWordCount, 255);
  EXPECT_EQ(static_cast<int>(RtfWord::LineBreakClear), 211);
}

TEST(RtfControlWordsTest, HashIsFnv1aFoldedBy15Bits) {
  std::uint32_t h = 2166136261u;
  for (char c : std::string("par")) h = (h ^ static_cast<std::uint8_t>(c)) * 16777619u;
  EXPECT_EQ(RtfControlWords::Hash("par"), h ^ (h >> 15));
  // An empty name skips the loop, so the start value itself is folded.
  EXPECT_EQ(RtfControlWords::Hash(""), 2166136261u ^ (2166136261u >> 15));
}

TEST(RtfControlWordsTest, AddReplacesAndProbesLinearly) {
  RtfControlWords table;
  table.Add("b", RtfWord::Bold);
  // The second Add meets its own key in the home slot, so it overwrites the value and leaves the
  // size at 1.
  table.Add("b", RtfWord::Italic);
  EXPECT_EQ(table.Size(), 1);
  EXPECT_EQ(table.Find("b"), RtfWord::Italic);
  EXPECT_EQ(table.Find("i"), RtfWord::Unknown);
}

TEST(RtfControlWordsTest, GeneratedSourcesAreCurrent) {
  // Joining stderr to stdout lets the failure message show what the script reported.
  const std::string command = std::string(ORV_RTF_PYTHON) + " " + ORV_SOURCE_DIR +
                              "/tools/gen_rtf_control_words.py " + ORV_SOURCE_DIR + " --check 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[256];
  while (fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  // The pipe is read to its end first; pclose then waits for the command and gives 0 only for a
  // clean exit.
  EXPECT_EQ(pclose(pipe), 0) << output;
}

}  // namespace
}  // namespace orv::viewer

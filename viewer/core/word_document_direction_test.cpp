/*
 * Pins down the direction vote: how a majority, a tie and an empty body come out, which characters
 * count as text, and how blocks are grouped into runs for sampling. The inputs are small literal
 * lists, so the expected values can be worked out by hand.
 */
#include "viewer/core/word_document_direction.h"

#include <gtest/gtest.h>

namespace orv::viewer {
namespace {

TEST(WordDocumentDirectionVoteTest, MostParagraphsDecideAndTheStatedDirectionWithoutAny) {
  const auto result = [](std::initializer_list<bool> paragraphs, bool stated) {
    WordDocumentDirectionVote vote;
    for (const bool rtl : paragraphs) vote.Add(rtl);
    return vote.Result(stated);
  };
  EXPECT_TRUE(result({true, true, false}, false));
  // One of three is right to left: 2 * 1 < 3, so the stated direction is overruled.
  EXPECT_FALSE(result({false, false, true}, true));
  EXPECT_TRUE(result({false, true}, false));  // as many of each
  EXPECT_TRUE(result({}, true));
  EXPECT_FALSE(result({}, false));

  // After the first paragraphs, later ones change nothing.
  WordDocumentDirectionVote vote;
  for (int i = 0; i < WordDocumentDirectionVote::kParagraphs; ++i) vote.Add(false);
  EXPECT_TRUE(vote.IsDecided());
  for (int i = 0; i < 100; ++i) vote.Add(true);
  // The 16 left-to-right votes stand alone; had the other 100 counted, 200 >= 116 would have
  // turned the result.
  EXPECT_FALSE(vote.Result(true));
}

TEST(WordDocumentDirectionVoteTest, TextIsAnythingButWhiteSpaceControlsAndMarks) {
  EXPECT_FALSE(WordDocumentDirectionVote::HasText(std::string_view("")));
  // U+00A0 and U+2003 are white space, while U+200B and U+200F are format characters.
  EXPECT_FALSE(WordDocumentDirectionVote::HasText(std::string_view(" \t\r\n\u00A0\u200B\u200F\u2003")));
  EXPECT_FALSE(WordDocumentDirectionVote::HasText(std::u16string_view(u"\x07\x0D \u200E")));
  EXPECT_TRUE(WordDocumentDirectionVote::HasText(std::string_view(" \u05D0")));
  // The control character and the space are passed over; the digit decides.
  EXPECT_TRUE(WordDocumentDirectionVote::HasText(std::u16string_view(u"\x13 1")));
  EXPECT_TRUE(WordDocumentDirectionVote::HasText(std::string_view(".")));
}

TEST(WordDocumentDirectionVoteTest, SampleRunsSkipHugeBlocksAndStopAtTheBudget) {
  using Runs = std::vector<std::pair<std::int32_t, std::int32_t>>;
  const std::vector<std::int64_t> sizes = {10, WordDocumentDirectionVote::kBlockBytes + 1, 20, 30,
                                           WordDocumentDirectionVote::kBlockBytes + 1};
  // Blocks 1 and 4 are one byte over the limit, which splits the rest into block 0 and blocks 2 to
  // 3.
  EXPECT_EQ(WordDocumentDirectionVote::SampleRuns(5, [&](std::int32_t b) { return sizes[b]; }),
            (Runs{{0, 1}, {2, 2}}));
  EXPECT_EQ(WordDocumentDirectionVote::SampleRuns(0, [](std::int32_t) { return 1; }), Runs{});
  // Blocks of the largest size: as many as the budget holds.
  const auto full = WordDocumentDirectionVote::SampleRuns(
      1000, [](std::int32_t) { return WordDocumentDirectionVote::kBlockBytes; });
  // A block of exactly kBlockBytes is still accepted, and 1048576 / 65536 gives a single run of
  // 16.
  EXPECT_EQ(full, (Runs{{0, WordDocumentDirectionVote::kSampleBytes / WordDocumentDirectionVote::kBlockBytes}}));
}

}  // namespace
}  // namespace orv::viewer

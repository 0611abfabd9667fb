#include "viewer/core/word_label_pool.h"

#include <gtest/gtest.h>

#include "base/errors.h"

#include <string>

namespace orv::viewer {
namespace {

TEST(WordLabelPoolTest, KeepsEachLabelsTextsAndTagAndSharesOnlyWithTheOneBefore) {
  WordLabelPool pool(2);
  EXPECT_EQ(pool.Add({"1.", "ctx a"}, 3), 0);
  EXPECT_EQ(pool.Add({"1.", "ctx a"}, 3), 0);  // equal to the one before
  EXPECT_EQ(pool.Add({"1.", "ctx a"}, 4), 1);  // another tag
  EXPECT_EQ(pool.Add({"1.", "ctx b"}, 4), 2);
  EXPECT_EQ(pool.Add({"", ""}, 0), 3);
  EXPECT_EQ(pool.Add({"1.", "ctx a"}, 3), 4);  // equal to an older one: an entry of its own
  ASSERT_EQ(pool.size(), 5u);
  EXPECT_EQ(pool.Text(2), "1.");
  EXPECT_EQ(pool.Text(2, 1), "ctx b");
  EXPECT_EQ(pool.Text(3, 1), "");
  EXPECT_EQ(pool.Tag(1), 4u);
  EXPECT_THROW(pool.Add({"one text"}), base::ArgumentError);

  pool.Truncate(2);
  ASSERT_EQ(pool.size(), 2u);
  EXPECT_EQ(pool.Add({"2.", "ctx c"}), 2);
  EXPECT_EQ(pool.Text(2, 1), "ctx c");
  EXPECT_EQ(pool.Text(1, 1), "ctx a");
}

TEST(WordLabelPoolTest, FromTheFirstLabelPastTheBoundOnNoneIsKept) {
  WordLabelPool pool(1, 10);
  EXPECT_EQ(pool.Add({"123456"}), 0);
  EXPECT_EQ(pool.Add({"123456"}), 0);  // shared: costs nothing
  EXPECT_EQ(pool.Add({"12"}), 1);
  EXPECT_FALSE(pool.Full());
  EXPECT_EQ(pool.Add({"123"}), -1);
  EXPECT_TRUE(pool.Full());
  EXPECT_EQ(pool.Add({"1"}), -1);   // would fit, but the blocks after the first refused one have no label
  EXPECT_EQ(pool.Add({"12"}), -1);  // even one equal to the last kept
  pool.Truncate(1);
  EXPECT_FALSE(pool.Full());
  EXPECT_EQ(pool.Add({"abcd"}), 1);  // the dropped texts' room is free again
}

}  // namespace
}  // namespace orv::viewer
